#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qzfx
{

/** The write side of parameter mapping: what a ConfigurableParamMapper drives. Values are
    normalised (0 to 1). */
class ParamMapperTarget
{
public:
    virtual ~ParamMapperTarget() = default;

    virtual juce::String getText (float normalisedValue) const = 0;
    /** The normalised value for a display text ("1.7k", "-6.00"). */
    virtual float getValueForText (const juce::String& text) const = 0;
    virtual juce::String getLabel() const = 0;
    virtual const juce::NormalisableRange<float>& getNormalisableRange() const = 0;
    virtual float getValue() const = 0;
    virtual void setValue (float normalisedValue) = 0;
    virtual bool isBoolean() const = 0;
};

/** A target over one processor parameter. setValue tells the parameter's listeners at once, on
    the calling thread; the host is not told. */
class RangedAudioParamMapperTarget : public ParamMapperTarget
{
public:
    /** The parameter is not owned and must outlive the target. */
    explicit RangedAudioParamMapperTarget (juce::RangedAudioParameter* parameter);

    juce::String getText (float normalisedValue) const override;
    float getValueForText (const juce::String& text) const override;
    juce::String getLabel() const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override;
    float getValue() const override;
    void setValue (float normalisedValue) override;
    bool isBoolean() const override;

    juce::RangedAudioParameter* getParameter() const noexcept   { return parameter; }

private:
    juce::RangedAudioParameter* const parameter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RangedAudioParamMapperTarget)
};

} // namespace qzfx
