/*
 * Writes a plain value, a choice index or a switch state into a JUCE parameter through its
 * normalised 0 to 1 value. Each path returns early when the parameter is null or already holds the
 * value. A write stores the value and then notifies the parameter's listeners directly.
 */
#include "delay/processor/ParameterWrites.h"

#include "fx/core/ApproximatelyEqual.h"

#include <cmath>

namespace
{
void setNormalisedIfDifferent (juce::AudioProcessorParameter& parameter, float normalised)
{
    if (qzfx::approximatelyEqual (parameter.getValue(), normalised))
        return;

    parameter.setValue (normalised);
    parameter.sendValueChangedMessageToListeners (normalised);
}
} // namespace

void setParameterPlainValue (juce::AudioParameterFloat* parameter, float plainValue)
{
    if (parameter == nullptr)
        return;

    // A value that is not a number has no place in a range: nothing is written.
    if (std::isnan (plainValue))
        return;

    const auto& range = parameter->getNormalisableRange();
    // The value is clamped to [start, end] before it is normalised: for a range of 0 to 10, 12
    // writes 10 and -3 writes 0.
    const auto clamped = plainValue < range.start ? range.start : std::min (range.end, plainValue);
    setNormalisedIfDifferent (*parameter, range.convertTo0to1 (clamped));
}

void setParameterChoiceIndex (juce::AudioParameterChoice* parameter, int index)
{
    if (parameter == nullptr || parameter->getIndex() == index)
        return;

    setNormalisedIfDifferent (*parameter, parameter->convertTo0to1 ((float) index));
}

void setParameterSwitch (juce::AudioParameterBool* parameter, bool on)
{
    if (parameter == nullptr || parameter->get() == on)
        return;

    juce::AudioProcessorParameter& base = *parameter;
    const auto value = on ? 1.0f : 0.0f;
    base.setValue (value);
    base.sendValueChangedMessageToListeners (value);
}
