#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumidra
{

/** Cuts a state document's text down to what a restore keeps, before any parser sees it, so that
    a state padded with elements nobody reads costs time and memory in proportion to what is kept,
    not to what was sent.

    One pass over the text keeps the root's start tag, the first child element named
    `parameterTag` (exact) for each of the given ids (its first "id" attribute, character
    references resolved), and the first child element named `singleTag` (ignoring ASCII case),
    both without their content, and the root's end tag. Everything else at the root's first level
    (other parameters, unknown elements with whatever they hold, text, comments, CDATA) and
    whatever comes before the root (declaration, comments) is dropped. Parsing the result gives
    the root and the kept children's attributes exactly as parsing the whole text would.

    The filter reads only a strict subset of what lumidra::parseXmlBytes accepts: well-formed
    UTF-8 that the shared guard finds safe, ASCII names, attributes as name="value" or 'value',
    end tags that repeat their start tag's name, the five predefined entities and character
    references to Unicode scalar values, no nesting deeper than the limit, nothing but blanks after
    the root. On any other text it returns nothing and the caller parses the whole text, so the
    parser's own verdict (often a refusal) stands.

    Immutable once made: filter() may run on any thread, on several at once. */
class StateTextFilter
{
public:
    StateTextFilter (std::string parameterTag, std::vector<std::string> parameterIds, std::string singleTag,
                     int maximumDepth);

    /** The filtered document as UTF-8 text, or nothing when the text must be parsed whole. */
    std::optional<std::string> filter (const char* text, size_t size) const;

private:
    std::string parameterTag, singleTag;
    std::vector<std::string> ids;   // sorted, without duplicates
    size_t longestId = 0;
    int maximumDepth;

    /** The index of `id` in ids, or -1. */
    int findId (std::string_view id) const noexcept;
};

} // namespace lumidra
