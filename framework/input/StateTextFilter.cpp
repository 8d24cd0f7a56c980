#include "framework/input/StateTextFilter.h"

#include "framework/input/XmlParsing.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace lumidra
{
namespace
{
/** A character JUCE's parser takes into a name. Beyond ASCII its answer depends on the C
    library's locale, so names are ASCII here. */
constexpr bool isNameCharSlow (int c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == '-' || c == '.' || c == ':';
}

struct NameCharTable
{
    bool isNameChar[256] {};

    constexpr NameCharTable()
    {
        for (int c = 0; c < 256; ++c)
            isNameChar[c] = isNameCharSlow (c);
    }
};

constexpr NameCharTable nameChars;

bool isNameChar (char c) noexcept
{
    return nameChars.isNameChar[(unsigned char) c];
}

char lowerAscii (char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase (std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii (a[i]) != lowerAscii (b[i]))
            return false;

    return true;
}

/** The reference whose '&' is at `pos`, as the shared reader resolves it. */
bool readReference (const char* text, size_t size, size_t& pos, char32_t& character) noexcept
{
    return readXmlReference ({ text, size }, pos, character);
}

struct StartTag
{
    size_t start = 0, end = 0;      // from its '<' to past its '>'
    std::string_view name;
    std::string_view id;            // the first "id" attribute's value as written
    bool hasId = false, idHasReference = false, closesItself = false;
};

/** A forward scan over the text. Every read returns false, rather than guess, at anything outside
    the subset the filter reads. */
class Scanner : private XmlTextCursor
{
public:
    enum class Item
    {
        other,      // text, a reference, a comment, a CDATA section
        startTag,
        endTag
    };

    Scanner (const char* t, size_t n, int maximumDepth) : XmlTextCursor { t, n }, depthLimit (maximumDepth)
    {
        openElements.reserve ((size_t) std::max (1, maximumDepth) + 1);
    }

    size_t position() const noexcept               { return pos; }
    bool atEnd() const noexcept                    { return pos >= size; }
    using XmlTextCursor::peek;
    using XmlTextCursor::startsWith;
    using XmlTextCursor::skipBlanks;

    /** Moves past the next `end`, searched from `from` characters on; false when there is none. */
    bool skipPast (size_t from, std::string_view end) noexcept
    {
        pos += from;
        const auto found = std::string_view (text + pos, size - pos).find (end);

        if (found == std::string_view::npos)
            return false;

        pos += found + end.size();
        return true;
    }

    /** Blanks, processing instructions (the declaration among them) and comments before the
        root. */
    bool skipProlog() noexcept
    {
        for (;;)
        {
            skipBlanks();

            if (startsWith ("<?"))
            {
                if (! skipPast (2, "?>"))
                    return false;
            }
            else if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    /** A start tag from its '<': name="value" or name='value' pairs, then '>' or "/>". */
    bool readStartTag (StartTag& tag) noexcept
    {
        tag = {};
        tag.start = pos++;
        tag.name = readName();

        if (tag.name.empty())
            return false;

        for (;;)
        {
            skipBlanks();

            if (startsWith ("/>"))
            {
                pos += 2;
                tag.closesItself = true;
                break;
            }

            if (peek() == '>')
            {
                ++pos;
                break;
            }

            const auto name = readName();

            if (name.empty())
                return false;

            skipBlanks();

            if (peek() != '=')
                return false;

            ++pos;
            skipBlanks();

            std::string_view value;
            bool hasReference = false;

            if (! readQuoted (value, hasReference))
                return false;

            if (name == "id" && ! tag.hasId)
            {
                tag.hasId = true;
                tag.id = value;
                tag.idHasReference = hasReference;
            }
        }

        tag.end = pos;
        return true;
    }

    /** One item of an element's content. */
    bool readItem (Item& item, StartTag& tag, std::string_view& endName) noexcept
    {
        item = Item::other;

        if (atEnd())
            return false;

        if (text[pos] == '&')
        {
            char32_t c;
            return readReference (text, size, pos, c);
        }

        if (text[pos] != '<')
        {
            while (pos < size && text[pos] != '<' && text[pos] != '&')
                ++pos;

            return true;
        }

        if (startsWith ("<!--"))
            return skipPast (4, "-->");

        if (startsWith ("<![CDATA["))
            return skipPast (9, "]]>");

        if (startsWith ("</"))
        {
            pos += 2;
            endName = readName();

            if (endName.empty() || peek() != '>')
                return false;

            ++pos;
            item = Item::endTag;
            return true;
        }

        if (! isNameChar (peek (1)))
            return false;

        item = Item::startTag;
        return readStartTag (tag);
    }

    /** The content of the element at `level` whose start tag was just read, past its end tag. */
    bool skipContent (std::string_view name, int level) noexcept
    {
        openElements.clear();
        openElements.push_back (name);

        Item item;
        StartTag tag;
        std::string_view endName;

        while (! openElements.empty())
        {
            if (! readItem (item, tag, endName))
                return false;

            if (item == Item::endTag)
            {
                if (endName != openElements.back())
                    return false;

                openElements.pop_back();
            }
            else if (item == Item::startTag)
            {
                // Counted as the parser counts: an element without content is a level too.
                if (level + (int) openElements.size() > depthLimit)
                    return false;

                if (! tag.closesItself)
                    openElements.push_back (tag.name);
            }
        }

        return true;
    }

private:
    int depthLimit;
    std::vector<std::string_view> openElements;

    std::string_view readName() noexcept
    {
        const auto start = pos;

        while (pos < size && isNameChar (text[pos]))
            ++pos;

        return { text + start, pos - start };
    }

    /** A quoted value from its quote; `raw` gets the text between the quotes. */
    bool readQuoted (std::string_view& raw, bool& hasReference) noexcept
    {
        if (peek() != '"' && peek() != '\'')
            return false;

        const auto quote = text[pos];
        const auto start = ++pos;

        for (;;)
        {
            while (pos < size && text[pos] != quote && text[pos] != '&')
                ++pos;

            if (pos >= size)
                return false;

            if (text[pos] == quote)
                break;

            char32_t c;

            if (! readReference (text, size, pos, c))
                return false;

            hasReference = true;
        }

        raw = { text + start, pos - start };
        ++pos;
        return true;
    }
};

/** The value of an attribute as the parser gives it, into `buffer`, from its text as written.
    Past `longest` bytes it stops: the result then matches no id. */
bool resolveReferences (std::string_view raw, std::string& buffer, size_t longest)
{
    buffer.clear();

    for (size_t i = 0; i < raw.size() && buffer.size() <= longest;)
    {
        if (raw[i] == '&')
        {
            char32_t c = 0;

            if (! readReference (raw.data(), raw.size(), i, c))
                return false;

            appendUtf8 (buffer, c);
        }
        else
        {
            buffer += raw[i++];
        }
    }

    return true;
}
} // namespace

StateTextFilter::StateTextFilter (std::string parameterTagToUse, std::vector<std::string> parameterIds,
                                  std::string singleTagToUse, int maximumDepthToUse)
    : parameterTag (std::move (parameterTagToUse)),
      singleTag (std::move (singleTagToUse)),
      ids (std::move (parameterIds)),
      maximumDepth (maximumDepthToUse)
{
    std::sort (ids.begin(), ids.end());
    ids.erase (std::unique (ids.begin(), ids.end()), ids.end());

    for (const auto& id : ids)
        longestId = std::max (longestId, id.size());
}

int StateTextFilter::findId (std::string_view id) const noexcept
{
    const auto found = std::lower_bound (ids.begin(), ids.end(), id,
                                         [] (const std::string& a, std::string_view b) { return std::string_view (a) < b; });

    return found != ids.end() && *found == id ? (int) (found - ids.begin()) : -1;
}

std::optional<std::string> StateTextFilter::filter (const char* text, size_t size) const
{
    // Text the shared guard refuses goes to it whole, to be refused there. A zero byte would end
    // the parser's text early; a byte-order mark is left to the guard's reader.
    if (text == nullptr || size == 0 || size > (size_t) INT_MAX || maximumDepth < 2
        || std::memchr (text, 0, size) != nullptr
        || (size >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
        || ! isWellFormedUtf8 (text, size)
        || findUnsafeXmlConstructInBytes (text, size, maximumDepth) != nullptr)
        return {};

    Scanner scanner (text, size, maximumDepth);

    if (! scanner.skipProlog() || scanner.peek() != '<' || ! isNameChar (scanner.peek (1)))
        return {};

    StartTag root;

    if (! scanner.readStartTag (root) || root.closesItself)
        return {};

    std::string kept (text + root.start, root.end - root.start);
    std::vector<bool> idSeen (ids.size(), false);
    bool singleKept = false;
    std::string resolvedId;

    for (;;)
    {
        Scanner::Item item;
        StartTag tag;
        std::string_view endName;

        if (! scanner.readItem (item, tag, endName))
            return {};

        if (item == Scanner::Item::endTag)
        {
            if (endName != root.name)
                return {};

            break;
        }

        if (item != Scanner::Item::startTag)
            continue;

        if (tag.name == parameterTag)
        {
            if (tag.idHasReference && ! resolveReferences (tag.id, resolvedId, longestId))
                return {};

            const auto index = tag.hasId ? findId (tag.idHasReference ? std::string_view (resolvedId) : tag.id) : -1;

            // Kept without its content, which no restore reads.
            if (index >= 0 && ! idSeen[(size_t) index])
            {
                idSeen[(size_t) index] = true;
                kept.append (text + tag.start, tag.end - tag.start);

                if (! tag.closesItself)
                    kept.append ("</").append (parameterTag).append (">");
            }

            if (! tag.closesItself && ! scanner.skipContent (tag.name, 2))
                return {};
        }
        else if (! singleKept && equalsIgnoringAsciiCase (tag.name, singleTag))
        {
            // Kept without its content too: a restore reads its attributes only.
            singleKept = true;
            kept.append (text + tag.start, tag.end - tag.start);

            if (! tag.closesItself)
            {
                kept.append ("</").append (tag.name).append (">");

                if (! scanner.skipContent (tag.name, 2))
                    return {};
            }
        }
        else if (! tag.closesItself && ! scanner.skipContent (tag.name, 2))
        {
            return {};
        }
    }

    // The guard takes nothing after the root's end tag but blanks and comments; only blanks here.
    scanner.skipBlanks();

    if (! scanner.atEnd())
        return {};

    kept.append ("</").append (root.name).append (">");
    return kept;
}

} // namespace lumidra
