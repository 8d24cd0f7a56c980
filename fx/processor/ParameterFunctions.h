#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <limits>

/** Parameter factories and the value-to-text and text-to-value functions that processors and
    plug-ins give their parameters: the one home of these texts. The value-to-text functions
    ignore their length argument. Any thread. */
namespace qzfx
{

/** A float parameter over min..max. When min < 1 < max the range is skewed so that 1.0 sits at
    mid travel; otherwise it is logarithmic from max (min, 0.00001) to max. The caller owns the
    result (normally through addParameter). */
juce::AudioParameterFloat* makeLogRangeParameter (const juce::ParameterID& id, const juce::String& name,
                                                  const juce::AudioParameterFloatAttributes& attributes,
                                                  float min, float max, float defaultValue);

/** A gain as a node applies it: 1 exactly where the parameter's float mapping rounds 0 dB to
    a neighbour of 1 (mid travel reads back as 0.99999994), so that a unity setting leaves the
    samples as they are and costs no multiply. Any thread. */
inline float unityIfRounded (float gain) noexcept
{
    return std::abs (gain - 1.0f) <= 2.0f * std::numeric_limits<float>::epsilon() ? 1.0f : gain;
}

/** Label "dB" with gainToDecibelText / decibelTextToGain, for linear gain parameters. */
juce::AudioParameterFloatAttributes makeDecibelAttributes();

/** A linear gain as decibels with two decimals ("+6.02", "0.00", "-6.02"), floored at -100 dB;
    "-" for a gain of 0. */
juce::String gainToDecibelText (float gain, int maximumLength = 0);

/** Reads decibels back as a linear gain. "-", texts beginning with "-inf" (any case), a minus
    followed by the infinity sign, and values at or below -100 dB give 0; any other text is read
    by readNumberText as decibels ("+6", "-6dB", "-6.0 dB"): NaN when it is not a number. */
float decibelTextToGain (const juce::String& text);

/** exp (log (start) + proportion * (log (end) - log (start))); exactly start at proportion 0 or
    below and exactly end at 1 or above. */
float logRangeFrom0To1 (float start, float end, float proportion);
/** (log (value) - log (start)) / (log (end) - log (start)). */
float logRangeTo0To1 (float start, float end, float value);
/** A logarithmic range from start to end (both above 0) with the two functions above. */
juce::NormalisableRange<float> makeLogRange (float start, float end);

juce::String formatTwoDecimals (float value, int maximumLength = 0);
juce::String formatThreeDecimals (float value, int maximumLength = 0);
/** Three decimals with "+" in front of positive values; magnitudes below 0.001 give "0.000". */
juce::String formatSignedThreeDecimals (float value, int maximumLength = 0);
/** Rounded to the nearest integer, halves to even. */
juce::String formatInteger (float value, int maximumLength = 0);

/** The value times 100, rounded to the nearest integer (halves to even), without a unit:
    0.4 gives "40", -0.255 gives "-26" (front-panel parameters shown in percent). */
juce::String percentValueToText (float value, int maximumLength = 0);
/** The number divided by 100 ("12.5" and "12.5 %" give 0.125); NaN when it is not a number. */
float percentTextToValue (const juce::String& text);

/** A frequency in Hz rounded to whole hertz, with "k" and one decimal from 1000 Hz ("1.5k"). */
juce::String frequencyToText (float value, int maximumLength = 0);
/** Reads a frequency back: hertz, or kilohertz with "k" or "kHz" ("1.7k", "2 kHz", "250 Hz");
    NaN when it is not a number. */
float textToFrequency (const juce::String& text);
/** Decibels with two decimals and "+" in front of positive values; magnitudes below 0.01 give
    "0.00". */
juce::String decibelsToText (float value, int maximumLength = 0);
/** A level label of the processor views: one decimal, "+" from 0 dB, " dB" after it, and "-∞ dB"
    at or below -100 dB. */
juce::String decibelLabel (float decibels);

} // namespace qzfx
