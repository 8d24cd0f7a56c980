/*
 * Mirrors the front-panel pre-delay parameter onto the pre-delay node's own delay-time parameter
 * when the former changes, clamping into the node's range and skipping writes that would not
 * change the normalised value.
 */
#include "verb/ReverbModule.h"

#include "fx/ApproximatelyEqual.h"
#include "fx/DelayLine.h"

void ReverbModule::parameterValueChanged (int parameterIndex, float)
{
    if (preDelayParam == nullptr || preDelay == nullptr || preDelay->delayTime == nullptr
        || parameterIndex != preDelayParam->getParameterIndex())
        return;

    juce::RangedAudioParameter* target = preDelay->delayTime;
    const auto& range = target->getNormalisableRange();
    const auto normalised = range.convertTo0to1 (juce::jlimit (range.start, range.end, preDelayParam->get()));

    if (! qzfx::approximatelyEqual (target->getValue(), normalised))
        target->setValueNotifyingHost (normalised);
}
