#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The one guard in front of JUCE 7.0.5's XmlDocument for every document that comes from outside
    the code (host state, preset files, quick-load indexes, embedded archives and resources). Its
    parser has faults, found by fuzzing:
    - text that is not well-formed UTF-8 (overlong forms included) makes it read past the end;
    - a hexadecimal character reference cut off by the end of the text ("<a>&#x3") makes it step
      over the terminating zero and read on;
    - a processing instruction ("<?...?>") followed by text inside an element makes it loop for
      ever ("<a><?x?>b</a>");
    - it reads an undeclared entity or a decimal reference on to the next ';' and goes on from
      there, maybe inside what a scan took for a comment or a value ("<a>&x<!--;<?p?>b--></a>"
      loops it for ever);
    - entities of a document type declaration expand without bound, and every element level is one
      more recursion of the parser (and of XmlElement's copy and destruction);
    - it accepts a document cut off inside its root (even inside the root's start tag, as an empty
      root) and returns what it read so far.
    So documents with a processing instruction after the root has begun, a "<!" declaration other
    than a comment or CDATA, a reference (in text or in a value) other than to a predefined entity
    or a well-formed one to a character, elements nested deeper than the limit (counted the way the
    parser reads start tags), text after the root's end other than comments, or any error JUCE's
    parser reports are refused (null); none of ours has any of them.
    Any thread. */
namespace lumidra
{

/** Element nesting that documents may not exceed unless a caller asks for less. */
constexpr int maxElementDepth = 256;

/** Parses a whole document; null when it does not parse or holds one of the constructs above.
    When given, `error` receives the reason. */
std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text, juce::String* error = nullptr,
                                                  int maximumDepth = maxElementDepth);

/** The same over UTF-8 bytes (a byte-order mark is allowed); null when they are not well-formed
    UTF-8. */
std::unique_ptr<juce::XmlElement> parseXmlBytes (const void* data, size_t size, juce::String* error = nullptr,
                                                 int maximumDepth = maxElementDepth);

/** The construct of the text that JUCE's parser cannot take safely, or null when there is none. */
const char* findUnsafeXmlConstruct (const juce::String& text, int maximumDepth = maxElementDepth);

/** The same over UTF-8 bytes, without making a string of them. */
const char* findUnsafeXmlConstructInBytes (const char* text, size_t size, int maximumDepth = maxElementDepth) noexcept;

/** Well-formed UTF-8 as RFC 3629 defines it. JUCE's own check lets overlong forms through, and its
    strings decode an overlong zero ("\xc0\x80") as the end of the text while counting bytes past
    it, which reads beyond the string. */
bool isWellFormedUtf8 (const void* data, size_t size) noexcept;

} // namespace lumidra
