#pragma once

#include <juce_core/juce_core.h>

#include <charconv>
#include <limits>
#include <string>

/** Reads the number at the start of a text the way JUCE's String::getDoubleValue does (leading
    white space and a sign, then a decimal number, "inf" or "nan"; 0 when no number starts the
    text), without its undefined behaviour on exponents too long for an int. Used on text that
    comes from outside (host state, presets) before JUCE converts it. Out-of-range magnitudes give
    an infinity or 0. */
inline double readLeadingNumber (const juce::String& text)
{
    const std::string utf8 = text.toStdString();
    const char* p = utf8.data();
    const char* const end = p + utf8.size();

    while (p < end && juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) (unsigned char) *p))
        ++p;

    bool negative = false;

    if (p < end && (*p == '+' || *p == '-'))
    {
        negative = *p == '-';
        ++p;
    }

    if (p == end || *p == '+' || *p == '-')
        return 0.0;

    double value = 0.0;
    const auto [stop, error] = std::from_chars (p, end, value, std::chars_format::general);

    if (error == std::errc::invalid_argument)
        return 0.0;

    if (error == std::errc::result_out_of_range)
    {
        // Too large or too small for a double: the sign of the exponent tells which.
        const std::string number (p, stop);
        const auto e = number.find_first_of ("eE");
        const bool tiny = e != std::string::npos && e + 1 < number.size() && number[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }

    return negative ? -value : value;
}

/** The shortest text that reads back as exactly the same double ("0.5", "1e+300"). */
inline juce::String numberToShortestText (double value)
{
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}
