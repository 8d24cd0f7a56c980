#include "framework/input/XmlParsing.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <memory>
#include <thread>

TEST (XmlParsing, RefusesBytesThatAreNotUtf8)
{
    const char valid[] = "\xEF\xBB\xBF<Doc name=\"caf\xC3\xA9\"/>";
    auto parsed = lumidra::parseXmlBytes (valid, sizeof (valid) - 1);
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getStringAttribute ("name"), juce::String (juce::CharPointer_UTF8 ("caf\xC3\xA9")));

    // A lead byte without its continuation at the end; stray 0xFF bytes inside a declaration
    // (found by fuzzing: JUCE's parser read past the end of that text).
    const char truncated[] = "<Doc name=\"caf\xC3";
    const char stray[] = "<?xml version=\"1.0\" encoding=\"U\xFF\xFF\xFF\xFFTF-8\"?><Doc/>";
    EXPECT_EQ (lumidra::parseXmlBytes (truncated, sizeof (truncated) - 1), nullptr);
    EXPECT_EQ (lumidra::parseXmlBytes (stray, sizeof (stray) - 1), nullptr);
    EXPECT_EQ (lumidra::parseXmlBytes (nullptr, 10), nullptr);
    EXPECT_EQ (lumidra::parseXmlBytes ("plain text", 10), nullptr);

    // Overlong forms (JUCE's own check lets them through; "\xC0\x80" decodes as the end of the text).
    const char overlong[] = "<Doc name=\"a\xC0\x80" "b\"/>";
    EXPECT_EQ (lumidra::parseXmlBytes (overlong, sizeof (overlong) - 1), nullptr);
    juce::String error;
    EXPECT_EQ (lumidra::parseXmlBytes (overlong, sizeof (overlong) - 1, &error), nullptr);
    EXPECT_EQ (error, "not valid UTF-8 text");
}

TEST (XmlParsing, NestingIsBounded)
{
    const auto nested = [] (int depth, const char* inner)
    {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<e>";
        text += inner;
        for (int i = 0; i < depth; ++i)
            text += "</e>";
        return juce::String (text);
    };

    // Empty elements and closed siblings do not add up.
    juce::String siblings ("<root>");
    for (int i = 0; i < 1000; ++i)
        siblings << "<a x=\"1\"/><b></b>";
    siblings << "</root>";

    EXPECT_NE (lumidra::parseXmlSafely (nested (lumidra::maxElementDepth - 1, "<leaf/>")), nullptr);
    EXPECT_EQ (lumidra::parseXmlSafely (nested (lumidra::maxElementDepth + 1, "")), nullptr);
    EXPECT_EQ (lumidra::parseXmlSafely (nested (100000, "")), nullptr);
    // A caller may ask for less (host states: 64).
    EXPECT_NE (lumidra::parseXmlSafely (nested (64, ""), nullptr, 64), nullptr);
    EXPECT_EQ (lumidra::parseXmlSafely (nested (65, ""), nullptr, 64), nullptr);

    // Quoted values are read as the parser reads them: a "/>" inside one does not close the tag.
    std::string quoted;
    for (int i = 0; i < lumidra::maxElementDepth + 1; ++i)
        quoted += "<a b='/>'>";
    EXPECT_EQ (lumidra::parseXmlSafely (juce::String (quoted)), nullptr);
    EXPECT_NE (lumidra::parseXmlSafely (siblings), nullptr);
}

TEST (XmlParsing, RefusesWhatJuceCannotParseSafely)
{
    struct Case { const char* text; bool parses; };
    const Case cases[] = {
        { "<?xml version=\"1.0\"?><a><b/></a>", true },
        { "<?xml version=\"1.0\"?>\n<?style x?>\n<!-- note --><a>text<!-- c -->more</a>", true },
        { "<a><?x?>b</a>", false },          // JUCE 7.0.5 loops for ever on this one
        { "<??><s><??>n", false },
        { "<a attr=\"1\"/><?x?>", false },
        { "<a>&#x41;&#65;&amp;</a>", true },
        { "<a>&#x3", false },                // JUCE steps over the end of the text here
        { "<a>&#x123456789;</a>", false },
        { "<a>&#x;</a>", false },
        { "<a b=\"&#x3", false },            // and inside a value
        { "<a b=\"&lt;&GT;&#1234;\">&Apos;&#x10FFFF;</a>", true },
        // An undeclared entity or a decimal reference is read on to the next ';', here inside what
        // looked like a comment: JUCE 7.0.5 then loops for ever.
        { "<a>&x<!--;<?p?>b--></a>", false },
        { "<a>&#1<!--;<?p?>b--></a>", false },
        { "<a b=\"&x\"/><!--;\"><?p?>c--></a>", false },
        { "<a>x & y</a>", false },
        { "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false },
        { "<a><![CDATA[<b>]]></a>", true },
        // One guard for states, presets and archives: cut-off roots, text after the root and
        // errors JUCE reports but reads past are refused too; a trailing comment is not.
        { "<Tarmel plugin", false },         // JUCE reads this as an empty root
        { "<Tarmel><PARAM id=\"a\"/>", false },
        { "<a/>trailing", false },
        { "<a><b></a>", false },
        { "<a><b/></a>\n<!-- end -->\n", true },
        // After an attribute name without '=' JUCE reads the CDATA section as markup, and the
        // processing instruction in it then loops it for ever; so does every other way of
        // reaching a processing instruction inside the root.
        { "<a><x b<![CDATA[<?p?>c]]></a>", false },
        { "<a><x b<!--<?p?>c--></a>", false },
        { "<a><x b='1'c<?p?>c</x></a>", false },
        { "<a>< x/><?p?>c</a>", false },
        { "<a><x b=\"1\"<?p?>c/></a>", false },
        { "<a><![CDATA[x]]><?p?>c</a>", false },
        { "<a><x b/></a>", false },
        { "<a><x b=1/></a>", false },
        { "<a><x b=\"1\"c=\"2\"/></a>", false },
        { "<a/><?p?>", false },
        // References that are no characters: JUCE makes an overlong zero of "&#x4000000;", which
        // ends the text early in a comparison ("Lumidra Verb&#x4000000;Other" equals "Lumidra
        // Verb") and makes trimStart read past the end.
        { "<a b=\"Lumidra Verb&#x4000000;Other\"/>", false },
        { "<a>&#0;</a>", false },
        { "<a>&#x0;</a>", false },
        { "<a b=\"&#xD800;\"/>", false },
        { "<a>&#57343;</a>", false },
        { "<a>&#x110000;</a>", false },
        { "<a>&#1114112;</a>", false },
        { "<a>&#xFFFFFFFF;</a>", false },
        { "<a>&#x1;&#xD7FF;&#xE000;&#1114111;</a>", true },
    };

    for (const auto& c : cases)
    {
        // Parsed on a detached thread, so that a regression shows as a failure, not a hung suite.
        auto promise = std::make_shared<std::promise<bool>>();
        auto result = promise->get_future();
        std::thread ([promise, text = juce::String (c.text)] { promise->set_value (lumidra::parseXmlSafely (text) != nullptr); }).detach();
        ASSERT_EQ (result.wait_for (std::chrono::seconds (10)), std::future_status::ready) << c.text;
        EXPECT_EQ (result.get(), c.parses) << c.text;
    }
}

namespace
{
/** What JUCE's parser makes of a text it reads safely, duplicate attributes dropped after the first
    (what every getter of JUCE's tree reads). */
std::unique_ptr<juce::XmlElement> parseWithJuce (const std::string& text)
{
    juce::XmlDocument document (juce::String::createStringFromData (text.data(), (int) text.size()));
    auto element = document.getDocumentElement();

    if (element == nullptr || document.getLastParseError().isNotEmpty())
        return {};

    std::function<void (juce::XmlElement&)> dropDuplicates = [&] (juce::XmlElement& e)
    {
        juce::StringArray names, values;

        for (int i = 0; i < e.getNumAttributes(); ++i)
            if (! names.contains (e.getAttributeName (i)))
                names.add (e.getAttributeName (i)), values.add (e.getAttributeValue (i));

        e.removeAllAttributes();

        for (int i = 0; i < names.size(); ++i)
            e.setAttribute (juce::Identifier (names[i]), values[i]);

        for (auto* child : e.getChildIterator())
            dropDuplicates (*child);
    };

    dropDuplicates (*element);
    return element;
}

std::string readFile (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return { static_cast<const char*> (data.getData()), data.getSize() };
}
} // namespace

TEST (XmlParsing, ReadsTheTreeJuceReads)
{
    // Text runs as JUCE makes them (leading white space kept, comments left out, "\r\n" read as
    // "\n", white space alone dropped), CDATA sections as text of their own, references resolved,
    // letter case of the entities ignored, duplicate attributes read as their first.
    const char* documents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n<Root a=\"1\" b='two'>\n  <Child x=\"&lt;&amp;&gt;&quot;&apos;\"/>\n</Root>\n",
        "<a>  lead <!-- c --> and trail \r\n next\rline  <b/>\n \t <!-- only space -->\n</a>",
        "<a><![CDATA[ <raw> & ]]> after <![CDATA[]]><![CDATA[  ]]></a>",
        "<a>&#65;&#x42;&#x10FFFF;&AMP;&Lt; &#32;<b/>&#32;&#9;</a>",
        "<a b=\"line\r\nbreak\ttab &#10;\" c='\"' d=\"'<'\"/>",
        "<a b=\"1\" b=\"2\" c=\"3\"/>",
        "<a\n b = \"1\"\n/>",
        "<a><b><c>deep</c></b >text<d/></a  >",
        "\xef\xbb\xbf<a>caf\xc3\xa9 \xf0\x9f\x8e\xb5</a>",
    };

    for (const auto* document : documents)
    {
        const std::string text (document);
        auto ours = lumidra::parseXmlBytes (text.data(), text.size());
        auto theirs = parseWithJuce (text);
        ASSERT_NE (ours, nullptr) << document;
        ASSERT_NE (theirs, nullptr) << document;
        EXPECT_TRUE (ours->isEquivalentTo (theirs.get(), false))
            << document << "\nours:   " << ours->toString() << "\nJUCE's: " << theirs->toString();
    }

    // Every document of the repository, as the plug-ins embed them.
    const auto sources = juce::File (LUMIDRA_SOURCE_DIR);
    int read = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (sources, true, "*.xml", juce::File::findFiles))
    {
        if (entry.getFile().getFullPathName().contains ("/build/"))
            continue;

        // Test documents that are broken on purpose are no documents of ours.
        const auto text = readFile (entry.getFile());
        auto theirs = parseWithJuce (text);
        auto ours = lumidra::parseXmlBytes (text.data(), text.size());

        if (theirs == nullptr || entry.getFile().getFullPathName().containsIgnoreCase ("broken")
            || entry.getFile().getFileName() == "Unparsable.xml")
            continue;

        ASSERT_NE (ours, nullptr) << entry.getFile().getFullPathName();
        EXPECT_TRUE (ours->isEquivalentTo (theirs.get(), false)) << entry.getFile().getFullPathName();
        ++read;
    }

    EXPECT_GT (read, 20);
}

TEST (XmlParsing, CostIsBoundedByTheText)
{
    // Element after element, comment after comment after the root, attribute after attribute:
    // JUCE's lists are walked once per entry, so a reader that appends through them takes
    // quadratic time. The counts here are read at once; beyond its bound an element is refused.
    std::string children ("<a>"), comments ("<a/>"), attributes ("<a");

    for (int i = 0; i < 100000; ++i)
        children += "<c/>", comments += "<!---->";

    children += "</a>";

    for (int i = 0; i < lumidra::maxAttributesPerElement; ++i)
        attributes += " n" + std::to_string (i) + "=\"\"";

    auto parsedChildren = lumidra::parseXmlBytes (children.data(), children.size());
    ASSERT_NE (parsedChildren, nullptr);
    EXPECT_EQ (parsedChildren->getNumChildElements(), 100000);
    EXPECT_EQ (parsedChildren->getChildElement (99999)->getTagName(), "c");
    EXPECT_NE (lumidra::parseXmlBytes (comments.data(), comments.size()), nullptr);

    auto parsedAttributes = lumidra::parseXmlBytes ((attributes + "/>").data(), attributes.size() + 2);
    ASSERT_NE (parsedAttributes, nullptr);
    EXPECT_EQ (parsedAttributes->getNumAttributes(), lumidra::maxAttributesPerElement);

    attributes += " one=\"more\"/>";
    juce::String error;
    EXPECT_EQ (lumidra::parseXmlBytes (attributes.data(), attributes.size(), &error), nullptr);
    EXPECT_EQ (error, "too many attributes");
}

TEST (XmlParsing, CheckAndReadGiveOneVerdict)
{
    // StateTextFilter checks a text without reading it into a tree: the same reader decides.
    for (const std::string text : { "<a><x b<![CDATA[<?p?>c]]></a>", "<a>&#x4000000;</a>", "<a/><!-- -->", "\xef\xbb\xbf<a/>",
                                    "<a><b></a></b>", "<a/>" })
    {
        const auto* problem = lumidra::findUnsafeXmlConstructInBytes (text.data(), text.size());
        EXPECT_EQ (problem == nullptr, lumidra::parseXmlBytes (text.data(), text.size()) != nullptr) << text;
    }
}
