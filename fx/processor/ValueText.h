#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>

/** The value texts of the front-panel parameters as people and hosts type and read them: numbers
    with the units a parameter knows, and texts that read back as plain numbers. Any thread. */
namespace qzfx
{

/** A unit a typed value may carry, and the factor it puts on the number ("ms" in seconds: 0.001). */
struct TextUnit
{
    const char* name;
    double factor;
};

/** Reads a value as a person or a host types it: a decimal number (sign, digits, point,
    exponent) alone, or followed by one of the units (any case, a space between or not), which
    scales it. Any other text ("quiet", "nan", "inf", "12 apples", "") gives NaN, which the
    parameters take as "not a value" (DspFloatParameter), so that text that is not a number never
    sets a parameter to 0. */
float readNumberText (const juce::String& text, std::initializer_list<TextUnit> units = {});

/** A linear gain as decibels with one decimal, "+" in front of positive values: 1.0 gives "0.0",
    2.0 "+6.0", 3.981072 "+12.0", 0.2371374 "-12.5"; a gain of 0, below 0 or at or below -100 dB
    gives "-inf" (what it reads back as). Hosts and a plain number parse read every one of these
    texts back (strtod gives minus infinity for silence). */
juce::String gainToOneDecimalDecibelText (float gain, int maximumLength = 0);

/** A frequency rounded to whole hertz, without a multiplier ("1500"): a text hosts read back. */
juce::String frequencyToHertzText (float value, int maximumLength = 0);

/** Reads seconds back, or milliseconds with "ms" ("1.5", "1.5 s", "1500 ms"); NaN when it is not
    a number. */
float textToSeconds (const juce::String& text);

/** Reads milliseconds back, or seconds with "s" ("20", "20 ms", "0.02 s"); NaN when it is not a
    number. */
float textToMilliseconds (const juce::String& text);

} // namespace qzfx
