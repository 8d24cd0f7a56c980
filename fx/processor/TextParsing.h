#pragma once

#include <juce_core/juce_core.h>

#include <limits>

namespace qzfx
{

/** Reads an integer as C's atoi does: leading white space, an optional sign and decimal digits;
    reading stops at the first other character; 0 without a leading number ("7abc" gives 7, "x"
    and "true" give 0). Saturates instead of overflowing. */
inline int parseLeadingInteger (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();

    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    juce::int64 value = 0;
    constexpr juce::int64 limit = (juce::int64) std::numeric_limits<int>::max() + 1;

    while (*p >= '0' && *p <= '9')
    {
        value = juce::jmin (limit, value * 10 + (juce::int64) (*p - '0'));
        ++p;
    }

    if (negative)
        value = -value;

    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(),
                               value);
}

} // namespace qzfx
