#pragma once

#include <juce_core/juce_core.h>

/** Text conversions of the front-panel parameters shown in percent (value 0..1 shown as 0..100)
    and of the linear gain parameters shown in compact decibels. The length arguments exist for
    JUCE's parameter attributes and are ignored. */

/** The value times 100, rounded to the nearest integer (halves to even), without a unit:
    0.4 gives "40", -0.255 gives "-26". */
juce::String percentValueToText (float value, int maximumLength = 0);

/** The text's leading number divided by 100 ("12.5" gives 0.125; no number gives 0). */
float percentTextToValue (const juce::String& text);

/** A linear gain as decibels cut to at most three characters: 1.0 gives "0.0", 2.0 "+6.0",
    0.001 "-60", 3.981072 "+12"; a gain of 0 gives "-". */
juce::String gainToCompactDecibelText (float gain, int maximumLength = 0);
