#pragma once

#include "ui/SpriteButton.h"

/** A sprite button standing for one value of a parameter: lit while the parameter has that value;
    a click on the unlit button sets it as one undoable transaction "Button change " + name inside
    a host gesture. A click on the lit button changes and records nothing.

    Message thread only, except parameterValueChanged (any thread). */
class SpriteParamRadioButton : public SpriteButton,
                               public juce::AudioProcessorParameter::Listener,
                               public ComponentWithControlParameter
{
public:
    SpriteParamRadioButton() = default;
    ~SpriteParamRadioButton() override;

    /** Binds the button (null unbinds) to the value radioValue, in the parameter's plain units
        (a choice index for a choice parameter). The reference must not be null with a parameter. */
    virtual void attach (juce::RangedAudioParameter* parameterToUse, TargetedUndoManagerReference* referenceToUse, float radioValueToUse);
    juce::RangedAudioParameter* getControlParameter() override   { return parameter; }
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void clicked() override;
    using juce::Button::clicked;

    /** Whether the parameter's plain value is this button's value. */
    bool parameterHasRadioValue() const;

    TargetedUndoManagerReference* undoManagerReference = nullptr;
    juce::RangedAudioParameter* parameter = nullptr;
    float radioValue = 0.0f;

private:
    void followParameter();

    ParameterRefresh parameterRefresh { [this] { followParameter(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteParamRadioButton)
};
