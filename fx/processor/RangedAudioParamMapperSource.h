#pragma once

#include "fx/processor/ParamMapperSource.h"

namespace qzfx
{

/** A source over one plug-in parameter: its id is the parameter's ID and its value the
    parameter's normalised value. Listeners hear every change of the parameter on the thread that
    made it, before the change returns. */
class RangedAudioParamMapperSource : public ParamMapperSource,
                                     private juce::AudioProcessorParameter::Listener
{
public:
    explicit RangedAudioParamMapperSource (juce::RangedAudioParameter* parameter);
    ~RangedAudioParamMapperSource() override;

    float getValue() const override;
    juce::AudioProcessorParameter* getParameter() const override;
    juce::String getText (float value) const override;
    juce::String getLabel() const override;

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    juce::RangedAudioParameter* const parameter;
};

} // namespace qzfx
