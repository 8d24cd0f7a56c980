#include "fx/processor/ValueText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace qzfx
{

float readNumberText (const juce::String& text, std::initializer_list<TextUnit> units)
{
    const auto trimmed = text.trim();
    const std::string utf8 = trimmed.toStdString();
    const char* p = utf8.data();
    const char* const end = p + utf8.size();
    const char* const numberStart = p;

    if (p < end && (*p == '+' || *p == '-'))
        ++p;

    // Digits or a point must follow the sign: from_chars alone would take "inf" and "nan".
    if (p == end || ! (juce::CharacterFunctions::isDigit (*p) || *p == '.'))
        return std::numeric_limits<float>::quiet_NaN();

    // from_chars takes no leading "+"; the sign is put back below.
    double number = 0.0;
    const auto [stop, error] = std::from_chars (p, end, number, std::chars_format::general);

    if (error != std::errc() || ! std::isfinite (number))
        return std::numeric_limits<float>::quiet_NaN();

    if (*numberStart == '-')
        number = -number;

    const auto unit = juce::String::fromUTF8 (stop, (int) (end - stop)).trim();

    if (unit.isEmpty())
        return (float) number;

    for (const auto& u : units)
        if (unit.equalsIgnoreCase (u.name))
            return (float) (number * u.factor);

    return std::numeric_limits<float>::quiet_NaN();
}

juce::String gainToOneDecimalDecibelText (float gain, int)
{
    const auto minusInfinity = "-inf";

    // A negative or NaN gain reads as silence too.
    if (! (gain > 0.0f))
        return minusInfinity;

    // Rounded first, so that what is shown is what decides the sign and the floor.
    const auto tenths = std::round (200.0 * std::log10 ((double) gain));

    if (tenths <= -1000.0)
        return minusInfinity;

    if (tenths == 0.0)
        return "0.0";

    return (tenths > 0.0 ? "+" : "") + juce::String (tenths / 10.0, 1);
}

juce::String frequencyToHertzText (float value, int)
{
    return juce::String (juce::roundToInt (value));
}

float textToSeconds (const juce::String& text)
{
    return readNumberText (text, { { "s", 1.0 }, { "sec", 1.0 }, { "ms", 0.001 } });
}

float textToMilliseconds (const juce::String& text)
{
    return readNumberText (text, { { "ms", 1.0 }, { "s", 1000.0 }, { "sec", 1000.0 } });
}

} // namespace qzfx
