#include "fx/PercentText.h"

#include <cmath>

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
    return text.getFloatValue() / 100.0f;
}

juce::String gainToCompactDecibelText (float gain, int)
{
    if (gain == 0.0f)
        return "-";

    // A negative or NaN gain reads as the floor.
    const float db = gain > 0.0f ? std::max (20.0f * std::log10 (gain), -100.0f) : -100.0f;

    float shown = std::abs (db);
    int sign = db < 0.0f ? -1 : 1;

    if (std::abs (db * 100.0f) < 1.0f)
    {
        shown = 0.0f;
        sign = 0;
    }

    auto text = juce::String (shown, 2);

    // Cut, not rounded: keep three characters, without a dangling decimal point.
    if (text.containsChar ('.') && text.length() > 3)
        text = text.substring (0, 3);

    if (text.endsWithChar ('.'))
        text = text.dropLastCharacters (1);

    if (sign < 0)
        return "-" + text;

    if (sign > 0)
        return "+" + text;

    return text;
}
