#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

/** The one reader of every document that comes from outside the code (host state, preset files,
    quick-load indexes, settings, embedded archives and resources). It builds JUCE's elements
    itself: JUCE 7.0.5's XmlDocument has faults no guard in front of it reads exactly as it does
    (text that is not well-formed UTF-8 makes it read past the end; a processing instruction
    followed by text inside an element, or reached after a reference it reads on to the next ';',
    makes it loop for ever; document types expand without bound; every level is one more
    recursion; a document cut off inside its root comes back as what was read so far).

    What it reads: well-formed UTF-8 (a byte-order mark allowed) without zero bytes; before the
    root white space, comments and processing instructions (the declaration); one root with
    elements, attributes as name="value" or 'value' after white space, text, comments, CDATA
    sections, the five predefined entities (any letter case, as JUCE) and character references to
    Unicode scalar values; end tags that repeat their start tag's name; after the root white space
    and comments. No document type, no processing instruction inside the root, no element nested
    deeper than the limit, no more than maxAttributesPerElement attributes on one element.
    Anything else is refused (null). The tree is the one JUCE's parser makes of the same text,
    except that of attributes sharing a name only the first is kept (JUCE keeps both and every
    getter reads the first). Time and memory are linear in the text. None of our documents holds
    anything it refuses.
    The checks (findUnsafe...) and the parses are one reader run with and without building the
    tree, kept in one file so that what is checked and what is read can never differ; the UTF-8
    and reference helpers beside it are that reader's, exported for the state text filter's scanner.
    Any thread. */
namespace lumidra
{

/** Element nesting that documents may not exceed unless a caller asks for less. */
constexpr int maxElementDepth = 256;

/** Attributes one element may carry; ours carry at most 7. JUCE appends an attribute by walking
    the element's list, so without a bound a crafted element would take quadratic time. */
constexpr int maxAttributesPerElement = 128;

/** Parses a whole document; null when it does not parse or holds one of the constructs above.
    When given, `error` receives the reason. */
std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text, juce::String* error = nullptr,
                                                  int maximumDepth = maxElementDepth);

/** The same over UTF-8 bytes (a byte-order mark is allowed); null when they are not well-formed
    UTF-8. */
std::unique_ptr<juce::XmlElement> parseXmlBytes (const void* data, size_t size, juce::String* error = nullptr,
                                                 int maximumDepth = maxElementDepth);

/** Why the reader refuses the text, or null when it reads it. */
const char* findUnsafeXmlConstruct (const juce::String& text, int maximumDepth = maxElementDepth);

/** The same over UTF-8 bytes, without making a string of them. */
const char* findUnsafeXmlConstructInBytes (const char* text, size_t size, int maximumDepth = maxElementDepth) noexcept;

/** Reads the reference whose '&' is at `pos` as the reader resolves it (the five predefined
    entities in any letter case, as JUCE; character references to Unicode scalar values, at most 8
    hexadecimal or 12 decimal digits) and moves past it. Anything else is refused (false, `pos`
    unchanged, `problem` set when given): JUCE would read it on to the next ';', expand it from a
    document type, or make text of it that is no character ("&#x4000000;" as an overlong zero). */
bool readXmlReference (std::string_view text, size_t& pos, char32_t& character, const char** problem = nullptr) noexcept;

/** A read position in a text and the reads both of our XML scanners make (this reader's and
    StateTextFilter's). */
struct XmlTextCursor
{
    const char* text;
    size_t size;
    size_t pos = 0;

    char peek (size_t ahead = 0) const noexcept    { return pos + ahead < size ? text[pos + ahead] : 0; }

    bool startsWith (std::string_view s) const noexcept
    {
        return size - pos >= s.size() && std::memcmp (text + pos, s.data(), s.size()) == 0;
    }

    /** Past white space between the parts of a tag and around the root. */
    void skipBlanks() noexcept
    {
        while (pos < size && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
            ++pos;
    }
};

/** Appends a Unicode scalar value as UTF-8. */
void appendUtf8 (std::string& out, char32_t character);

/** Well-formed UTF-8 as RFC 3629 defines it. JUCE's own check lets overlong forms through, and its
    strings decode an overlong zero ("\xc0\x80") as the end of the text while counting bytes past
    it, which reads beyond the string. */
bool isWellFormedUtf8 (const void* data, size_t size) noexcept;

} // namespace lumidra
