#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Parameter factories and the value-to-text and text-to-value functions that processors give
    their parameters. The value-to-text functions ignore their length argument. */
namespace qzfx
{

/** A float parameter over min..max. When min < 1 < max the range is skewed so that 1.0 sits at
    mid travel; otherwise it is logarithmic from max (min, 0.00001) to max. The caller owns the
    result (normally through addParameter). */
juce::AudioParameterFloat* makeLogRangeParameter (const juce::ParameterID& id, const juce::String& name,
                                                  const juce::AudioParameterFloatAttributes& attributes,
                                                  float min, float max, float defaultValue);

/** Label "dB" with gainToDecibelText / decibelTextToGain, for linear gain parameters. */
juce::AudioParameterFloatAttributes makeDecibelAttributes();

/** A linear gain as decibels with two decimals ("+6.02", "0.00", "-6.02"), floored at -100 dB;
    "-" for a gain of 0. */
juce::String gainToDecibelText (float gain, int maximumLength = 0);

/** Reads decibels back as a linear gain. "-", texts beginning with "-inf" (any case), a minus
    followed by the infinity sign, and values at or below -100 dB give 0; any other text is read as
    a number of decibels (leading "+" accepted; no number reads as 0 dB). */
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

} // namespace qzfx
