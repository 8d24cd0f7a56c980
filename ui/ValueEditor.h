#pragma once

#include "ui/ComponentWithControlParameter.h"
#include "ui/EditableParamValue.h"

/** The pop-up value box a knob can own: a background image with a field inside, faded in when
    the knob is pressed and faded out 1.5 s after it is released or after focus leaves the box. */
class ValueEditor : public juce::Component,
                    public juce::Timer,
                    public ComponentWithControlParameter
{
public:
    static constexpr int fadeMs = 100;

    ValueEditor();
    ~ValueEditor() override;

    juce::RangedAudioParameter* getControlParameter() override   { return editor.parameter; }
    void timerCallback() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void focusOfChildComponentChanged (juce::Component::FocusChangeType) override;

    /** Stops the hide timer; fades in when hidden. */
    void show();

    juce::String imageName;
    EditableParamValue editor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueEditor)
};
