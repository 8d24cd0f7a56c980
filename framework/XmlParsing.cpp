/*
 * Checks XML text byte by byte before JUCE's parser sees it, then parses it and checks how it
 * ends. findUnsafeConstruct walks the raw UTF-8 once, tracking element depth and whether the root
 * has opened, and refuses references other than the five predefined entities or well-formed
 * character references, markup declarations, processing instructions inside the root and nesting
 * beyond the limit. parseXmlSafely runs that scan, then parses from a string and requires the text
 * to close its root. parseXmlBytes first bounds the size and checks the bytes are well-formed
 * UTF-8.
 */
#include "framework/XmlParsing.h"

#include <cctype>
#include <cstring>
#include <limits>

namespace lumidra
{
namespace
{
// Reads at most `length` bytes of text, so text need not be zero-terminated; an empty prefix
// always matches.
bool startsWith (const char* text, size_t length, const char* prefix) noexcept
{
    for (size_t i = 0; prefix[i] != 0; ++i)
        if (i >= length || text[i] != prefix[i])
            return false;

    return true;
}

// Returns `length` when the needle is absent; callers add the needle's length to that, so the scan
// position passes the end and the scan stops. Example: length 10, no "?>" gives i = 12.
size_t findFrom (const char* text, size_t length, size_t start, const char* needle) noexcept
{
    for (size_t i = start; i < length; ++i)
        if (startsWith (text + i, length - i, needle))
            return i;

    return length;
}

// Filled at compile time; every byte from 0x80 up counts, so multi-byte UTF-8 names pass whole.
struct NameByteTable
{
    bool isNameByte[256] {};

    constexpr NameByteTable()
    {
        for (int c = 0; c < 256; ++c)
            isNameByte[c] = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                         || c == '_' || c == '-' || c == ':' || c == '.';
    }
};

constexpr NameByteTable nameBytes;

bool isNameByte (char c) noexcept
{
    return nameBytes.isNameByte[(unsigned char) c];
}

bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isHexDigit (char c) noexcept
{
    return std::isxdigit ((unsigned char) c) != 0;
}

// Only the text side is lowercased, so prefixes must be given in lower case; "&AMP;" matches
// "amp;".
bool startsWithIgnoringCase (const char* text, size_t length, const char* prefix) noexcept
{
    for (size_t i = 0; prefix[i] != 0; ++i)
        if (i >= length || std::tolower ((unsigned char) text[i]) != prefix[i])
            return false;

    return true;
}

/** Checks the reference whose '&' is at `i` and moves past it. The parser reads any other
    reference on to the next ';' (an undeclared entity, a decimal one) and then goes on from there,
    in the middle of what this scan took for a comment, a CDATA section or a value: what it finds
    there has escaped every check (a processing instruction then text loops it for ever). */
const char* checkReference (const char* text, size_t length, size_t& i) noexcept
{
    // `i` is at the '&', so `rest` starts just after it and `restLength` cannot underflow.
    const auto* rest = text + i + 1;
    const auto restLength = length - i - 1;

    for (const auto* entity : { "amp;", "quot;", "apos;", "lt;", "gt;" })
    {
        if (startsWithIgnoringCase (rest, restLength, entity))
        {
            i += 1 + std::strlen (entity);
            return nullptr;
        }
    }

    // Any name that is neither predefined nor numeric is refused, since no entity can be declared
    // here.
    if (restLength == 0 || rest[0] != '#')
        return "reference to an undeclared entity";

    // JUCE reads at most 8 hex digits, 12 decimal characters, and needs the ';' to stop inside
    // the text.
    const auto hexadecimal = restLength > 1 && (rest[1] == 'x' || rest[1] == 'X');
    // The digit loop may read one digit past the maximum, so an overlong run shows as digits >
    // maximumDigits. Example: "&#x41;" stops at j = 4 on ';' with 2 digits, and i advances by 6,
    // just past the ';'.
    const size_t first = hexadecimal ? 2 : 1;
    const size_t maximumDigits = hexadecimal ? 8 : 12;
    auto j = first;

    while (j < restLength && j - first <= maximumDigits
           && (hexadecimal ? isHexDigit (rest[j]) : std::isdigit ((unsigned char) rest[j]) != 0))
        ++j;

    const auto digits = j - first;

    // A reference cut off by the end of the text has no ';' and is refused too.
    if (j >= restLength || rest[j] != ';' || digits == 0 || digits > maximumDigits)
        return hexadecimal ? "malformed hexadecimal character reference" : "malformed decimal character reference";

    i += 1 + j + 1;
    return nullptr;
}

/** Reads a start tag from its '<' the way the parser does (the name, then name="value" pairs;
    anything else ends the tag there) and returns the position after it. References in values
    are checked as in text. */
size_t skipStartTag (const char* text, size_t length, size_t i, bool& closesItself, const char*& problem) noexcept
{
    closesItself = false;
    problem = nullptr;
    auto j = i + 1;

    // The tag name is read first; attributes follow as name, optional blanks, '=', blanks and a
    // quoted value.
    while (j < length && isNameByte (text[j]))
        ++j;

    for (;;)
    {
        while (j < length && isBlank (text[j]))
            ++j;

        // The text ended inside the tag; the caller's loop ends and the parser and root check
        // decide.
        if (j >= length)
            return j;

        if (text[j] == '/' && j + 1 < length && text[j + 1] == '>')
        {
            closesItself = true;
            return j + 2;
        }

        if (text[j] == '>')
            return j + 1;

        // Any other byte ends the tag where the parser would stop, and scanning resumes there as
        // text.
        if (! isNameByte (text[j]))
            return j;

        while (j < length && isNameByte (text[j]))
            ++j;

        while (j < length && isBlank (text[j]))
            ++j;

        if (j >= length || text[j] != '=')
            return j;

        ++j;

        while (j < length && isBlank (text[j]))
            ++j;

        if (j >= length || (text[j] != '"' && text[j] != '\''))
            return j;

        const auto quote = text[j];
        ++j;

        // References inside a value are checked; on a problem `j` is left at the reference.
        while (j < length && text[j] != quote)
        {
            if (text[j] == '&')
            {
                if ((problem = checkReference (text, length, j)) != nullptr)
                    return j;
            }
            else
            {
                ++j;
            }
        }

        // Steps over the closing quote; for an unclosed value this makes j = length + 1, which
        // still ends the caller's loop.
        ++j;
    }
}

const char* findUnsafeConstruct (const char* text, size_t length, int maximumDepth) noexcept
{
    bool insideRoot = false;
    int depth = 0;
    size_t i = 0;

    while (i < length)
    {
        const auto c = text[i];

        // On success checkReference has already moved `i` past the reference.
        if (c == '&')
        {
            if (const auto* problem = checkReference (text, length, i))
                return problem;

            continue;
        }

        if (c != '<')
        {
            ++i;

            // Skips a run of text up to the next markup or reference.
            while (i < length && text[i] != '<' && text[i] != '&')
                ++i;

            continue;
        }

        const auto rest = length - i;

        if (startsWith (text + i, rest, "<?"))
        {
            // A processing instruction is allowed before the root, such as an XML declaration, but
            // not once the root has opened.
            if (insideRoot)
                return "processing instruction inside the document";

            i = findFrom (text, length, i + 2, "?>") + 2;
        }
        else if (startsWith (text + i, rest, "<!--"))
        {
            i = findFrom (text, length, i + 4, "-->") + 3;
        }
        else if (startsWith (text + i, rest, "<![CDATA["))
        {
            i = findFrom (text, length, i + 9, "]]>") + 3;
        }
        else if (startsWith (text + i, rest, "<!"))
        {
            // Any other "<!" form, such as a DOCTYPE, is refused outright.
            return "markup declaration";
        }
        else if (startsWith (text + i, rest, "</"))
        {
            // Surplus end tags may drive depth below zero; only the upper limit is enforced.
            --depth;
            i = findFrom (text, length, i, ">") + 1;
        }
        else
        {
            // The first tag that is neither a declaration, a comment nor a DTD opens the root.
            insideRoot = true;

            // Depth is raised before the tag is read, so a self-closing tag counts too. With a
            // limit of 2, "<a><b><c/>" is refused at c.
            if (++depth > maximumDepth)
                return "elements nested too deeply";

            bool closesItself = false;
            const char* problem = nullptr;
            i = skipStartTag (text, length, i, closesItself, problem);

            if (problem != nullptr)
                return problem;

            if (closesItself)
                --depth;
        }
    }

    return nullptr;
}

/** Whether the text ends with the end of its root (its end tag, or "/>" for a root without
    children), trailing comments and white space aside. */
bool endsWithTheRoot (const juce::String& text, const juce::XmlElement& root)
{
    // Trailing comments are stripped one at a time. Example: "<a/> <!-- x -->" leaves "<a/>",
    // accepted if a has no children.
    auto ending = text.trimEnd();

    while (ending.endsWith ("-->"))
    {
        const auto start = ending.lastIndexOf ("<!--");

        // A "-->" with no opening "<!--" before it is refused.
        if (start < 0)
            return false;

        ending = ending.substring (0, start).trimEnd();
    }

    return ending.endsWith ("</" + root.getTagName() + ">")
        || (ending.endsWith ("/>") && root.getNumChildElements() == 0);
}

std::unique_ptr<juce::XmlElement> refuse (juce::String* error, const juce::String& reason)
{
    if (error != nullptr)
        *error = reason;

    return {};
}
} // namespace

const char* findUnsafeXmlConstruct (const juce::String& text, int maximumDepth)
{
    // The length comes from strlen, so the scan covers the text up to its terminator.
    const auto* utf8 = text.toRawUTF8();
    return findUnsafeConstruct (utf8, std::strlen (utf8), maximumDepth);
}

const char* findUnsafeXmlConstructInBytes (const char* text, size_t size, int maximumDepth) noexcept
{
    return findUnsafeConstruct (text, size, maximumDepth);
}

std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text, juce::String* error, int maximumDepth)
{
    // The scan runs first so the parser only ever sees depth, references and declarations that
    // passed it.
    if (const auto* problem = findUnsafeXmlConstruct (text, maximumDepth))
        return refuse (error, problem);

    // From a string, never a file: the parser opens no other file.
    juce::XmlDocument document (text);
    auto element = document.getDocumentElement();

    // A parse error refuses the text even when an element came back.
    if (const auto parseError = document.getLastParseError(); parseError.isNotEmpty())
        return refuse (error, parseError);

    if (element == nullptr)
        return refuse (error, "no XML element found");

    // The parser can return an empty root for a start tag cut off at the end of the text;
    // requiring the close refuses that.
    if (! endsWithTheRoot (text, *element))
        return refuse (error, "unexpected end of input");

    return element;
}

std::unique_ptr<juce::XmlElement> parseXmlBytes (const void* data, size_t size, juce::String* error, int maximumDepth)
{
    // The upper bound keeps the size within the int that createStringFromData takes.
    if (data == nullptr || size == 0 || size > (size_t) std::numeric_limits<int>::max())
        return refuse (error, "no text");

    // Checked before any string is made, so decoding never meets a malformed sequence.
    if (! isWellFormedUtf8 (data, size))
        return refuse (error, "not valid UTF-8 text");

    return parseXmlSafely (juce::String::createStringFromData (data, (int) size), error, maximumDepth);
}

// Lead bytes C2–DF take one continuation byte, E0–EF two and F0–F4 three; E0 and F0 raise the
// second byte's floor against overlong forms, ED caps it against surrogates and F4 caps it at
// U+10FFFF. C0, C1, F5 up and stray continuation bytes are refused.
bool isWellFormedUtf8 (const void* data, size_t size) noexcept
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    size_t i = 0;

    const auto continuation = [&] (size_t at, juce::uint8 low = 0x80, juce::uint8 high = 0xbf)
    {
        return at < size && bytes[at] >= low && bytes[at] <= high;
    };

    while (i < size)
    {
        const auto c = bytes[i];

        if (c < 0x80)
        {
            ++i;

            // Runs of ASCII, eight bytes at a time.
            for (juce::uint64 eight = 0; i + 8 <= size; i += 8)
            {
                // memcpy reads eight bytes without alignment; the mask tests each byte's high bit,
                // and on a hit the loop stops so the outer loop handles that byte singly, as it
                // does the last few bytes.
                std::memcpy (&eight, bytes + i, 8);

                if ((eight & 0x8080808080808080ull) != 0)
                    break;
            }
        }
        else if (c >= 0xc2 && c <= 0xdf)
        {
            if (! continuation (i + 1))
                return false;

            i += 2;
        }
        else if (c >= 0xe0 && c <= 0xef)
        {
            const auto low = c == 0xe0 ? (juce::uint8) 0xa0 : (juce::uint8) 0x80;
            const auto high = c == 0xed ? (juce::uint8) 0x9f : (juce::uint8) 0xbf;

            if (! (continuation (i + 1, low, high) && continuation (i + 2)))
                return false;

            i += 3;
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            const auto low = c == 0xf0 ? (juce::uint8) 0x90 : (juce::uint8) 0x80;
            const auto high = c == 0xf4 ? (juce::uint8) 0x8f : (juce::uint8) 0xbf;

            if (! (continuation (i + 1, low, high) && continuation (i + 2) && continuation (i + 3)))
                return false;

            i += 4;
        }
        else
        {
            return false;
        }
    }

    return true;
}

} // namespace lumidra
