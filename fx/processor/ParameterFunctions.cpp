/*
 * Builds float parameters and supplies the value-to-text and text-to-value pairs that parameters
 * are given. The text readers go through readNumberText with a table of accepted units and their
 * factors, so "1.7k" and "1700 Hz" both give 1700. Near-zero displays are snapped to 0 before
 * formatting, so that tiny values never show a sign.
 */
#include "fx/processor/ParameterFunctions.h"

#include "fx/processor/DspFloatParameter.h"
#include "fx/processor/ValueText.h"

#include <cmath>

namespace qzfx
{

juce::AudioParameterFloat* makeLogRangeParameter (const juce::ParameterID& id, const juce::String& name,
                                                  const juce::AudioParameterFloatAttributes& attributes,
                                                  float min, float max, float defaultValue)
{
    juce::NormalisableRange<float> range;

    // Example: min 0 and max 4 give a span ratio of 0.25 and a skew of 0.5, so at travel 0.5
    // NormalisableRange gives 4 × 0.5^(1/0.5) = 1.
    if (min < 1.0f && 1.0f < max)
    {
        // Skewed so that 1.0 (unity, 0 dB) sits at mid travel; single precision on purpose.
        const auto skew = -0.6931472f / std::log ((1.0f - min) / (max - min));
        range = juce::NormalisableRange<float> (min, max, 0.0f, skew);
    }
    else
    {
        // The logarithm is undefined at 0 and below, so the start is clamped to 0.00001.
        range = makeLogRange (juce::jmax (min, 0.00001f), max);
    }

    return new qzfx::DspFloatParameter (id, name, range, defaultValue, attributes);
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

    // The display snaps magnitudes below 0.01 dB to 0 so that a gain a hair off unity reads "0.00"
    // rather than a signed zero.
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

    // NaN is passed through so that callers can tell an unreadable text from silence.
    if (std::isnan (d))
        return d;

    // Also maps -100 dB and below to silence, matching the -100 floor of gainToDecibelText.
    // Example: "-120" gives 0.
    if (! (d > -100.0f))
        return 0.0f;

    // Example: "-6.02" gives 10^(-0.301), about 0.5.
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
    // No clamping: values outside start..end give proportions outside 0..1, and a value of 0 or
    // below is outside the logarithm's domain.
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

// Example: 2.5 gives "2" and 3.5 gives "4".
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

juce::String frequencyToText (float value, int)
{
    // Rounding happens before the threshold test, so 999.6 becomes 1000 and shows "1.0k", while
    // 1499.6 shows "1.5k".
    const auto r = juce::roundToInt (value);

    if (r > 999)
        return juce::String ((double) r / 1000.0, 1) + "k";

    return juce::String (r);
}

float textToFrequency (const juce::String& text)
{
    return readNumberText (text, { { "Hz", 1.0 }, { "k", 1000.0 }, { "kHz", 1000.0 } });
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
