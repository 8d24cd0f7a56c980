#include "framework/XmlParsing.h"

#include <gtest/gtest.h>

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
