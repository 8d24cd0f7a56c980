// libFuzzer target: the shared XML reader against JUCE's own parser, differentially.
//
// The first input byte chooses the form: odd, the rest is the text as it is; even, each further
// byte picks a piece of a small grammar (tags, attributes with and without values, CDATA sections,
// processing instructions, comments, references of every kind, text), so that the fuzzer builds
// the mixtures that make JUCE's parser read a text differently from a scan in front of it.
//
// The reader's check and its read must agree; a text it reads must be one JUCE's parser reads too
// (run on it as the reference, bounded by the reader's verdict: JUCE's parser only ever sees what
// the reader accepted, and a loop in it is a finding by libFuzzer's timeout) to the same tree.

#include "framework/input/XmlParsing.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
const char* const pieces[] = {
    "<a", "<x", "<Tarmel", "<PARAM", ">", "/>", "</a>", "</x>", "</Tarmel>", "</PARAM>", " b", " id", "=", "\"v\"",
    "'1'", "\"", "'", " ", "\n", "\r\n", "\t", "<![CDATA[", "]]>", "<?p?>", "<?xml version=\"1.0\"?>", "<?", "?>",
    "<!--", "-->", "<!-- c -->", "<!DOCTYPE a>", "<!", "&amp;", "&AMP;", "&lt;", "&#65;", "&#x41;", "&#0;",
    "&#x4000000;", "&#xD800;", "&#x110000;", "&#x10FFFF;", "&#1;", "&", "&x;", ";", "#", "text", "c", "<", "/", "\xc3\xa9",
    "\xef\xbb\xbf", "<a>", "<x b=\"1\">", "<x b<![CDATA[<?p?>c]]>", "&#x3", "&#",
};

std::string fromGrammar (const std::uint8_t* data, std::size_t size)
{
    std::string text;

    for (std::size_t i = 0; i < size; ++i)
        text += pieces[data[i] % (sizeof (pieces) / sizeof (pieces[0]))];

    return text;
}

/** JUCE's tree with duplicate attributes reduced to the first, as the reader keeps them. */
void keepFirstAttributes (juce::XmlElement& element)
{
    juce::StringArray names, values;

    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        if (! names.contains (element.getAttributeName (i)))
        {
            names.add (element.getAttributeName (i));
            values.add (element.getAttributeValue (i));
        }
    }

    element.removeAllAttributes();

    for (int i = 0; i < names.size(); ++i)
        element.setAttribute (juce::Identifier (names[i]), values[i]);

    for (auto* child : element.getChildIterator())
        keepFirstAttributes (*child);
}

[[noreturn]] void finding (const char* what, const std::string& text)
{
    std::fprintf (stderr, "%s\n--- text (%zu bytes) ---\n%s\n---\n", what, text.size(), text.c_str());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > (1 << 16))
        return 0;

    const auto text = (data[0] & 1) != 0 ? std::string (reinterpret_cast<const char*> (data) + 1, size - 1)
                                         : fromGrammar (data + 1, size - 1);

    juce::String error;
    const auto read = lumidra::parseXmlBytes (text.data(), text.size(), &error);
    const auto* problem = lumidra::findUnsafeXmlConstructInBytes (text.data(), text.size());

    if ((read != nullptr) != (problem == nullptr))
        finding ("the reader's check and its read disagree", text);

    if (read == nullptr)
        return 0;

    // The reference: JUCE's parser, on text the reader took (the bytes as a string, as JUCE reads a
    // file: without a byte-order mark).
    juce::XmlDocument document (juce::String::createStringFromData (text.data(), (int) text.size()));
    auto reference = document.getDocumentElement();

    if (reference == nullptr || document.getLastParseError().isNotEmpty())
        finding ("the reader took a text JUCE's parser refuses", text);

    keepFirstAttributes (*reference);

    if (! read->isEquivalentTo (reference.get(), false))
    {
        std::fprintf (stderr, "reader: %s\nJUCE:   %s\n", read->toString().toRawUTF8(), reference->toString().toRawUTF8());
        finding ("the reader's tree differs from JUCE's", text);
    }

    return 0;
}
