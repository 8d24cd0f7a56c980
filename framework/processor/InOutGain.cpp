/*
 * Builds the two front-panel gain parameters and keeps each node's gain parameter in step with
 * them. A change notification finds the matching parameter and node by index, reads the
 * parameter's current value, fits it to the node's own range, and sets the node only when the
 * normalised value actually differs.
 */
#include "framework/processor/InOutGain.h"

#include "fx/core/ApproximatelyEqual.h"
#include "fx/nodes/Gain.h"
#include "fx/processor/ParameterFunctions.h"

juce::AudioParameterFloat* InOutGain::makeGainParameter (const juce::String& parameterId,
                                                         const juce::String& parameterName,
                                                         ValueToText valueToText)
{
    // The caller's value-to-text function replaces the one from the decibel attributes.
    auto attributes = qzfx::makeDecibelAttributes().withStringFromValueFunction (std::move (valueToText));
    return qzfx::makeLogRangeParameter (juce::ParameterID { parameterId, 1 }, parameterName,
                                        attributes, 0.0f, maximumGain, 1.0f);
}

void InOutGain::parameterValueChanged (int parameterIndex, float)
{
    juce::AudioParameterFloat* source = nullptr;
    qzfx::Gain* node = nullptr;

    // Matching is by parameter index. A parameter not yet created is skipped by the null check, so
    // the call falls through to the early return.
    if (inputGainParam != nullptr && parameterIndex == inputGainParam->getParameterIndex())
    {
        source = inputGainParam;
        node = inputGain;
    }
    else if (outputGainParam != nullptr && parameterIndex == outputGainParam->getParameterIndex())
    {
        source = outputGainParam;
        node = outputGain;
    }

    // Before the graph is built there is no node to drive; the build pushes the values later.
    if (source == nullptr || node == nullptr)
        return;

    // The source value is clamped into the node's range before normalising. For example, if the
    // node's range ended at 2.0, a source of 3.981072 would be set as 2.0, normalised 1.0.
    juce::RangedAudioParameter* target = node->gainParameter;
    const auto& range = target->getNormalisableRange();
    const auto gain = juce::jlimit (range.start, range.end, source->get());
    const auto normalised = range.convertTo0to1 (gain);

    // Skipping an equal value avoids notifying the host and the node's listeners again for no
    // change.
    if (qzfx::approximatelyEqual (target->getValue(), normalised))
        return;

    target->setValueNotifyingHost (normalised);
}
