#include "framework/input/XmlParsing.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace lumidra
{
namespace
{
struct NameByteTable
{
    bool isNameByte[256] {};

    constexpr NameByteTable()
    {
        for (int c = 0; c < 128; ++c)
            isNameByte[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                         || c == '_' || c == '-' || c == ':' || c == '.';
    }
};

constexpr NameByteTable nameBytes;

/** Names are ASCII: beyond it JUCE's idea of a name character depends on the C library's locale. */
bool isNameByte (char c) noexcept
{
    return nameBytes.isNameByte[(unsigned char) c];
}

/** White space between the parts of a tag and around the root. */
bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/** What JUCE counts as white space when it decides whether a run of text is kept. */
bool isSpaceForText (char32_t c) noexcept
{
    return c == ' ' || (c >= 9 && c <= 13);
}

char lowerAscii (char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c;
}

int digitValue (char c, bool hexadecimal) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';

    if (hexadecimal && lowerAscii (c) >= 'a' && lowerAscii (c) <= 'f')
        return lowerAscii (c) - 'a' + 10;

    return -1;
}

juce::String toJuceString (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

/** The one reader of outside documents: a strict subset of XML 1.0 without a document type, read
    in one pass over well-formed UTF-8, building JUCE's elements directly. It reads a document
    to the tree JUCE's XmlDocument makes of it (text runs, comments and CDATA sections as JUCE
    turns them into text elements, references as JUCE resolves them); where JUCE would guess,
    loop or read on, it refuses. Without a tree to build it only checks, for callers that read
    the text themselves (StateTextFilter).

    Elements are collected per level and linked to their parent when it ends (JUCE's public calls
    append a child or an attribute by walking the list), so time is linear in the text; the
    number of attributes on one element is bounded for the same reason. */
class StrictReader : private XmlTextCursor
{
public:
    StrictReader (const char* t, size_t n, int maximumDepth, bool buildTree)
        : XmlTextCursor { t, n }, depthLimit (maximumDepth), build (buildTree)
    {
    }

    const char* problem = nullptr;

    std::unique_ptr<juce::XmlElement> read()
    {
        if (size == 0)
            return fail ("no XML element found");

        if (std::memchr (text, 0, size) != nullptr)
            return fail ("zero byte in the text");

        if (! skipMiscellaneous (true))
            return {};

        if (startsWith ("<!"))
            return fail ("markup declaration");

        if (peek() != '<' || ! isNameByte (peek (1)))
            return fail ("no XML element found");

        if (! readElements())
            return {};

        if (! skipMiscellaneous (false))
            return {};

        if (pos < size)
            return fail (startsWith ("<?") ? "processing instruction inside the document" : "text after the root element");

        return std::move (root);
    }

private:
    struct Open
    {
        std::string_view name;
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    int depthLimit;
    bool build;
    std::vector<Open> open;
    std::unique_ptr<juce::XmlElement> root;
    std::string run, value;

    std::nullptr_t fail (const char* reason) noexcept
    {
        if (problem == nullptr)
            problem = reason;

        return nullptr;
    }

    /** Moves past the next `end`, searched from `from` bytes on. */
    bool skipPast (size_t from, std::string_view end, const char* unterminated) noexcept
    {
        const auto found = std::string_view (text + pos + from, size - pos - from).find (end);

        if (found == std::string_view::npos)
            return fail (unterminated), false;

        pos += from + found + end.size();
        return true;
    }

    /** White space and comments around the root; before it also processing instructions (the
        declaration among them). */
    bool skipMiscellaneous (bool beforeRoot) noexcept
    {
        for (;;)
        {
            skipBlanks();

            if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->", "unterminated comment"))
                    return false;
            }
            else if (beforeRoot && startsWith ("<?"))
            {
                if (! skipPast (2, "?>", "unterminated processing instruction"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    std::string_view readName() noexcept
    {
        const auto start = pos;

        while (pos < size && isNameByte (text[pos]))
            ++pos;

        return { text + start, pos - start };
    }

    bool readReference (char32_t& character) noexcept
    {
        const char* reason = nullptr;

        if (readXmlReference ({ text, size }, pos, character, &reason))
            return true;

        return fail (reason), false;
    }

    /** A quoted value from its quote into `value`, references resolved, the rest as written. */
    bool readValue() noexcept
    {
        const auto quote = peek();

        if (quote != '"' && quote != '\'')
            return fail ("attribute without a quoted value"), false;

        ++pos;
        value.clear();

        for (;;)
        {
            const auto start = pos;

            while (pos < size && text[pos] != quote && text[pos] != '&')
                ++pos;

            if (build)
                value.append (text + start, pos - start);

            if (pos >= size)
                return fail ("unexpected end of input"), false;

            if (text[pos] == quote)
            {
                ++pos;
                return true;
            }

            char32_t c = 0;

            if (! readReference (c))
                return false;

            if (build)
                appendUtf8 (value, c);
        }
    }

    /** A start tag from its '<': the name, name="value" or name='value' pairs, '>' or "/>". */
    bool readStartTag() noexcept
    {
        ++pos;
        const auto name = readName();

        if (name.empty())
            return fail ("tag name missing"), false;

        if ((int) open.size() + 1 > depthLimit)
            return fail ("elements nested too deeply"), false;

        Open element;
        element.name = name;

        if (build)
            element.element = std::make_unique<juce::XmlElement> (toJuceString (name));

        int attributes = 0;

        for (;;)
        {
            const auto blankBefore = pos < size && isBlank (text[pos]);
            skipBlanks();

            if (startsWith ("/>"))
            {
                pos += 2;
                open.push_back (std::move (element));
                return closeElement();
            }

            if (peek() == '>')
            {
                ++pos;
                open.push_back (std::move (element));
                return true;
            }

            if (! blankBefore || ! isNameByte (peek()))
                return fail ("malformed start tag"), false;

            const auto attributeName = readName();
            skipBlanks();

            if (peek() != '=')
                return fail ("expected '=' after an attribute name"), false;

            ++pos;
            skipBlanks();

            if (! readValue())
                return false;

            if (++attributes > maxAttributesPerElement)
                return fail ("too many attributes"), false;

            // The first of attributes that share a name counts, as every getter reads it.
            if (build)
            {
                const juce::Identifier identifier (toJuceString (attributeName));

                if (! element.element->hasAttribute (identifier.toString()))
                    element.element->setAttribute (identifier, toJuceString (value));
            }
        }
    }

    /** Links the innermost open element's children to it and it to its parent. */
    bool closeElement()
    {
        auto finished = std::move (open.back());
        open.pop_back();

        if (build)
        {
            for (auto child = finished.children.rbegin(); child != finished.children.rend(); ++child)
                finished.element->prependChildElement (child->release());

            if (open.empty())
                root = std::move (finished.element);
            else
                open.back().children.push_back (std::move (finished.element));
        }

        return true;
    }

    void addText (std::string_view content)
    {
        if (build)
            open.back().children.emplace_back (juce::XmlElement::createTextElement (toJuceString (content)));
    }

    /** Text, references and comments up to the next other markup, as one text element when it
        holds anything but white space (as JUCE reads it: "\r\n" and "\r" as "\n"). */
    bool readTextRun()
    {
        run.clear();
        bool significant = false;

        while (pos < size)
        {
            const auto c = text[pos];

            if (c == '<')
            {
                if (! startsWith ("<!--"))
                    break;

                if (! skipPast (4, "-->", "unterminated comment"))
                    return false;
            }
            else if (c == '&')
            {
                char32_t character = 0;

                if (! readReference (character))
                    return false;

                significant = significant || ! isSpaceForText (character);

                if (build)
                    appendUtf8 (run, character);
            }
            else
            {
                for (; pos < size && text[pos] != '<' && text[pos] != '&'; ++pos)
                {
                    auto byte = text[pos];

                    if (byte == '\r')
                    {
                        if (peek (1) == '\n')
                            continue;

                        byte = '\n';
                    }

                    significant = significant || ! isSpaceForText ((unsigned char) byte);

                    if (build)
                        run += byte;
                }
            }
        }

        if (significant)
            addText (run);

        return true;
    }

    bool readElements()
    {
        if (! readStartTag())
            return false;

        while (! open.empty())
        {
            if (pos >= size)
                return fail ("unexpected end of input"), false;

            if (text[pos] != '<' || startsWith ("<!--"))
            {
                if (! readTextRun())
                    return false;

                continue;
            }

            if (startsWith ("<![CDATA["))
            {
                const auto start = pos + 9;

                if (! skipPast (9, "]]>", "unterminated CDATA section"))
                    return false;

                addText ({ text + start, pos - 3 - start });
            }
            else if (startsWith ("</"))
            {
                pos += 2;
                const auto name = readName();
                skipBlanks();

                if (peek() != '>' || name != open.back().name)
                    return fail ("end tag does not match its start tag"), false;

                ++pos;
                closeElement();
            }
            else if (startsWith ("<?"))
            {
                return fail ("processing instruction inside the document"), false;
            }
            else if (startsWith ("<!"))
            {
                return fail ("markup declaration"), false;
            }
            else if (! readStartTag())
            {
                return false;
            }
        }

        return true;
    }
};

std::unique_ptr<juce::XmlElement> refuse (juce::String* error, const juce::String& reason)
{
    if (error != nullptr)
        *error = reason;

    return {};
}

/** The text without a UTF-8 byte-order mark. */
std::string_view withoutByteOrderMark (const char* text, size_t size) noexcept
{
    if (size >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
        return { text + 3, size - 3 };

    return { text, size };
}

std::unique_ptr<juce::XmlElement> readDocument (std::string_view text, juce::String* error, int maximumDepth)
{
    if (! isWellFormedUtf8 (text.data(), text.size()))
        return refuse (error, "not valid UTF-8 text");

    StrictReader reader (text.data(), text.size(), maximumDepth, true);

    try
    {
        auto element = reader.read();

        if (element == nullptr)
            return refuse (error, reader.problem != nullptr ? reader.problem : "no XML element found");

        return element;
    }
    catch (const std::bad_alloc&)
    {
        return refuse (error, "out of memory");
    }
}

const char* findUnsafeConstruct (const char* text, size_t size, int maximumDepth) noexcept
{
    const auto body = withoutByteOrderMark (text, size);

    if (! isWellFormedUtf8 (body.data(), body.size()))
        return "not valid UTF-8 text";

    try
    {
        StrictReader reader (body.data(), body.size(), maximumDepth, false);
        reader.read();
        return reader.problem;
    }
    catch (const std::bad_alloc&)
    {
        return "out of memory";
    }
}
} // namespace

const char* findUnsafeXmlConstruct (const juce::String& text, int maximumDepth)
{
    const auto* utf8 = text.toRawUTF8();
    return findUnsafeConstruct (utf8, std::strlen (utf8), maximumDepth);
}

const char* findUnsafeXmlConstructInBytes (const char* text, size_t size, int maximumDepth) noexcept
{
    if (text == nullptr)
        return "no text";

    return findUnsafeConstruct (text, size, maximumDepth);
}

std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text, juce::String* error, int maximumDepth)
{
    const auto* utf8 = text.toRawUTF8();
    return readDocument ({ utf8, std::strlen (utf8) }, error, maximumDepth);
}

std::unique_ptr<juce::XmlElement> parseXmlBytes (const void* data, size_t size, juce::String* error, int maximumDepth)
{
    if (data == nullptr || size == 0 || size > (size_t) std::numeric_limits<int>::max())
        return refuse (error, "no text");

    return readDocument (withoutByteOrderMark (static_cast<const char*> (data), size), error, maximumDepth);
}
bool readXmlReference (std::string_view text, size_t& pos, char32_t& character, const char** problem) noexcept
{
    const auto refuse = [problem] (const char* reason)
    {
        if (problem != nullptr)
            *problem = reason;

        return false;
    };

    const auto rest = text.substr (pos + 1);

    struct Named
    {
        std::string_view name;
        char character;
    };

    static constexpr Named named[] = { { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' },
                                       { "lt;", '<' }, { "gt;", '>' } };

    for (const auto& entity : named)
    {
        if (rest.size() < entity.name.size())
            continue;

        bool equal = true;

        for (size_t i = 0; i < entity.name.size() && equal; ++i)
            equal = lowerAscii (rest[i]) == entity.name[i];

        if (equal)
        {
            pos += 1 + entity.name.size();
            character = (char32_t) entity.character;
            return true;
        }
    }

    if (rest.empty() || rest[0] != '#')
        return refuse ("reference to an undeclared entity");

    const auto hexadecimal = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
    const auto malformed = hexadecimal ? "malformed hexadecimal character reference" : "malformed decimal character reference";
    const size_t first = hexadecimal ? 2 : 1;
    const size_t maximumDigits = hexadecimal ? 8 : 12;   // JUCE's limits
    std::uint64_t code = 0;
    auto i = first;

    for (; i < rest.size() && rest[i] != ';'; ++i)
    {
        const auto digit = digitValue (rest[i], hexadecimal);

        if (digit < 0 || i - first >= maximumDigits)
            return refuse (malformed);

        code = code * (hexadecimal ? 16u : 10u) + (std::uint64_t) digit;
    }

    if (i >= rest.size() || i == first)
        return refuse (malformed);

    if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return refuse ("character reference to no character");

    pos += 1 + i + 1;
    character = (char32_t) code;
    return true;
}

void appendUtf8 (std::string& out, char32_t c)
{
    if (c < 0x80)
    {
        out += (char) c;
    }
    else if (c < 0x800)
    {
        out += (char) (0xc0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xe0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3f));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
}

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
