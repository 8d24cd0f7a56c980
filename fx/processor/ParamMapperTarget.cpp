/*
 * Forwards each ParamMapperTarget call to the wrapped RangedAudioParameter, with a neutral result
 * (empty text, 0, or a unit range) when the pointer is null. setValue writes the parameter and
 * then notifies its listeners with the same value on the calling thread.
 */
#include "fx/processor/ParamMapperTarget.h"

namespace qzfx
{

RangedAudioParamMapperTarget::RangedAudioParamMapperTarget (juce::RangedAudioParameter* p)
    : parameter (p)
{
    jassert (parameter != nullptr);
}

juce::String RangedAudioParamMapperTarget::getText (float v) const
{
    return parameter != nullptr ? parameter->getText (v, 1000) : juce::String();
}

float RangedAudioParamMapperTarget::getValueForText (const juce::String& text) const
{
    return parameter != nullptr ? parameter->getValueForText (text) : 0.0f;
}

juce::String RangedAudioParamMapperTarget::getLabel() const
{
    return parameter != nullptr ? parameter->getLabel() : juce::String();
}

const juce::NormalisableRange<float>& RangedAudioParamMapperTarget::getNormalisableRange() const
{
    // Static so that the returned reference stays valid after the call; a default
    // NormalisableRange spans 0 to 1.
    static const juce::NormalisableRange<float> unitRange;
    return parameter != nullptr ? parameter->getNormalisableRange() : unitRange;
}

float RangedAudioParamMapperTarget::getValue() const
{
    return parameter != nullptr ? parameter->getValue() : 0.0f;
}

void RangedAudioParamMapperTarget::setValue (float v)
{
    if (parameter == nullptr)
        return;

    parameter->setValue (v);
    parameter->sendValueChangedMessageToListeners (v);
}

bool RangedAudioParamMapperTarget::isBoolean() const
{
    return dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
}

} // namespace qzfx
