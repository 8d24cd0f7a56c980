#pragma once

#include "ui/ComponentWithControlParameter.h"
#include "ui/ParameterRefresh.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class TargetedUndoManagerReference;

/** A text field bound to a parameter: shows its text and label, and applies a typed value
    (Return or leaving the field) as one undoable transaction "EditableParamValue change " + name.
    Only text the user changed since the field last showed the parameter is applied, so Return
    followed by the loss of focus commits once, and the parameter's rounded text never replaces
    the typed value. The parameter's text-to-value function reads the text (units included);
    text it cannot read changes nothing. After every commit the field shows the parameter's text
    again. A click selects the whole text; Escape drops the typed text. Its alpha follows its
    state: 0 normal, 1 mouse over, 2 keyboard focus, 3 disabled.

    Message thread only, except parameterValueChanged (any thread). */
class EditableParamValue : public juce::TextEditor,
                           public juce::AudioProcessorParameter::Listener,
                           public ComponentWithControlParameter
{
public:
    enum State { normalState = 0, overState = 1, focusedState = 2, disabledState = 3 };

    EditableParamValue();
    ~EditableParamValue() override;

    juce::RangedAudioParameter* getControlParameter() override   { return parameter; }
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void focusGained (juce::Component::FocusChangeType) override;
    void focusLost (juce::Component::FocusChangeType) override;
    void enablementChanged() override;
    void returnPressed() override;
    /** Escape drops the typed text and leaves the field. */
    void escapePressed() override;

    void bind (juce::RangedAudioParameter* parameterToUse, TargetedUndoManagerReference* referenceToUse);
    void updateText();
    /** Applies the text when it differs from what updateText last showed. */
    void commitText();
    /** Sets a colour and re-sets the text, so that it applies to all of it. */
    void applyColour (int colourId, juce::Colour colour);
    void setStateAlpha (int stateIndex, float alpha);
    void updateAlpha();

    juce::RangedAudioParameter* parameter = nullptr;
    TargetedUndoManagerReference* undoManagerReference = nullptr;
    float stateAlpha[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
    juce::int32 state = normalState;
    bool showLabel = true;
    bool spaceBeforeLabel = false;

private:
    /** The normalised value the parameter reads from typed text; NaN or its current value when it
        reads none. */
    float valueForTypedText (const juce::String& typed) const;

    /** The text updateText last set: what the field shows of the parameter, not typed. */
    juce::String shownText;
    ParameterRefresh parameterRefresh { [this] { updateText(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditableParamValue)
};
