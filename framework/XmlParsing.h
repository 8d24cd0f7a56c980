#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** XML parsing that stays clear of faults of JUCE 7.0.5's XmlDocument, found by fuzzing:
    - text that is not valid UTF-8 makes its parser read past the end of the text;
    - a hexadecimal character reference cut off by the end of the text ("<a>&#x3") makes it step
      over the terminating zero and read on;
    - a processing instruction ("<?...?>") followed by text inside an element makes it loop for
      ever ("<a><?x?>b</a>");
    - entities of a document type declaration expand without bound, and every element level is one
      more recursion of the parser.
    Documents with a processing instruction after the root has begun, a "<!" declaration other
    than a comment or CDATA, an unterminated hexadecimal reference or elements nested deeper than
    maxElementDepth are refused (null) instead; none of ours has any of them. Use these for
    documents read from files, hosts or archives. */
namespace lumidra
{

/** Element nesting that documents may not exceed. */
constexpr int maxElementDepth = 256;

/** Parses a whole document; null when it does not parse or holds one of the constructs above. */
std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text);

/** The same over UTF-8 bytes (a byte-order mark is allowed); null when they are not valid UTF-8. */
std::unique_ptr<juce::XmlElement> parseXmlBytes (const void* data, size_t size);

/** The construct of the text that JUCE's parser cannot take safely, or null when there is none. */
const char* findUnsafeXmlConstruct (const juce::String& text);

} // namespace lumidra
