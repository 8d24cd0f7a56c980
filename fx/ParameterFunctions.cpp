#include "fx/ParameterFunctions.h"

#include "fx/DspParameter.h"

#include <charconv>
#include <cmath>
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

juce::AudioParameterFloat* makeLogRangeParameter (const juce::ParameterID& id, const juce::String& name,
                                                  const juce::AudioParameterFloatAttributes& attributes,
                                                  float min, float max, float defaultValue)
{
    juce::NormalisableRange<float> range;

    if (min < 1.0f && 1.0f < max)
    {
        // Skewed so that 1.0 (unity, 0 dB) sits at mid travel; single precision on purpose.
        const auto skew = -0.6931472f / std::log ((1.0f - min) / (max - min));
        range = juce::NormalisableRange<float> (min, max, 0.0f, skew);
    }
    else
    {
        range = makeLogRange (juce::jmax (min, 0.00001f), max);
    }

    return new qzfx::DspParameter<juce::AudioParameterFloat> (id, name, range, defaultValue, attributes);
}

juce::AudioParameterFloatAttributes makeDecibelAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withLabel ("dB")
        .withStringFromValueFunction ([] (float value, int length) { return gainToDecibelText (value, length); })
        .withValueFromStringFunction ([] (const juce::String& text) { return decibelTextToGain (text); });
}

juce::String gainToDecibelText (float gain, int)
{
    if (gain == 0.0f)
        return "-";

    double d = -100.0;

    if (gain > 0.0f)
        d = juce::jmax (-100.0, 20.0 * std::log10 ((double) gain));

    if (std::abs (d) * 100.0 < 1.0)
        d = 0.0;

    return (d > 0.0 ? "+" : "") + juce::String (d, 2);
}

float decibelTextToGain (const juce::String& text)
{
    const auto t = text.trim();

    // The texts for silence: "-", "-inf" in any case and a minus followed by the infinity sign.
    if (t == "-" || t.startsWithIgnoreCase ("-inf") || t.startsWith (juce::String::fromUTF8 ("-\xe2\x88\x9e")))
        return 0.0f;

    const auto d = readNumberText (t, { { "dB", 1.0 } });

    if (std::isnan (d))
        return d;

    if (! (d > -100.0f))
        return 0.0f;

    return std::pow (10.0f, d * 0.05f);
}

float logRangeFrom0To1 (float start, float end, float proportion)
{
    // The ends exactly, not what exp (log (x)) rounds them to.
    if (proportion <= 0.0f)
        return start;
    if (proportion >= 1.0f)
        return end;

    return std::exp (std::log (start) + proportion * (std::log (end) - std::log (start)));
}

float logRangeTo0To1 (float start, float end, float value)
{
    return (std::log (value) - std::log (start)) / (std::log (end) - std::log (start));
}

juce::NormalisableRange<float> makeLogRange (float start, float end)
{
    return { start, end, logRangeFrom0To1, logRangeTo0To1 };
}

juce::String formatTwoDecimals (float value, int)
{
    return juce::String (value, 2);
}

juce::String formatThreeDecimals (float value, int)
{
    return juce::String (value, 3);
}

juce::String formatSignedThreeDecimals (float value, int)
{
    if (std::abs (value) * 1000.0f < 1.0f)
        value = 0.0f;

    return (value > 0.0f ? "+" : "") + juce::String (value, 3);
}

juce::String formatInteger (float value, int)
{
    // nearbyint in the default rounding mode rounds halves to even.
    return juce::String ((juce::int64) std::nearbyint ((double) value));
}

juce::String percentValueToText (float value, int)
{
    const float percent = value * 100.0f;

    // Converting a non-finite or huge value to an integer is undefined; show it as it is.
    if (! (std::abs (percent) < 1.0e15f))
        return juce::String (percent);
    // nearbyint rounds halves to even in the default rounding mode.
    const auto rounded = (long long) std::nearbyint (percent);
    return juce::String (rounded);
}

float percentTextToValue (const juce::String& text)
{
    return readNumberText (text, { { "%", 1.0 } }) / 100.0f;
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

juce::String frequencyToText (float value, int)
{
    const auto r = juce::roundToInt (value);

    if (r > 999)
        return juce::String ((double) r / 1000.0, 1) + "k";

    return juce::String (r);
}

juce::String frequencyToHertzText (float value, int)
{
    return juce::String (juce::roundToInt (value));
}

float textToFrequency (const juce::String& text)
{
    return readNumberText (text, { { "Hz", 1.0 }, { "k", 1000.0 }, { "kHz", 1000.0 } });
}

float textToSeconds (const juce::String& text)
{
    return readNumberText (text, { { "s", 1.0 }, { "sec", 1.0 }, { "ms", 0.001 } });
}

float textToMilliseconds (const juce::String& text)
{
    return readNumberText (text, { { "ms", 1.0 }, { "s", 1000.0 }, { "sec", 1000.0 } });
}

juce::String decibelsToText (float value, int)
{
    if (std::abs (value) * 100.0f < 1.0f)
        value = 0.0f;

    return (value > 0.0f ? "+" : "") + juce::String (value, 2);
}

juce::String decibelLabel (float decibels)
{
    if (decibels <= -100.0f)
        return juce::String (juce::CharPointer_UTF8 ("-\xe2\x88\x9e")) + " dB";

    return (decibels >= 0.0f ? "+" : "") + juce::String (decibels, 1) + " dB";
}

} // namespace qzfx
