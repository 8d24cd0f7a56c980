#include "ui/EditableParamValue.h"

#include "framework/undo/TargetedUndoManagerReference.h"
#include "ui/FontCache.h"
#include "ui/ParameterChange.h"

#include <cmath>
#include <limits>

EditableParamValue::EditableParamValue()
{
    setBorder ({ 0, 0, 0, 0 });
    setJustification (juce::Justification::centredTop);
    // A click selects the whole text, ready to be typed over.
    setSelectAllWhenFocused (true);
    // JUCE's caret blinks on a timer of its own from its field's creation on, focused or not:
    // an editor's dozens of fields woke the message thread about 100 times a second. The caret
    // exists only while the field has the keyboard focus, the only time it shows.
    setCaretVisible (false);

    applyColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    applyColour (juce::TextEditor::textColourId, juce::Colour (0xFFA3A6B5));
    applyColour (juce::TextEditor::highlightColourId, juce::Colour (0xFF4A4D61));
    applyColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xFFA3A6B5));
    applyColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
    applyColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x00000000));
    applyColour (juce::TextEditor::shadowColourId, juce::Colour (0x00000000));
    applyColour (juce::CaretComponent::caretColourId, juce::Colour (0xFF4A4D61));

    setFont (FontCache::getInstance()->getFont (2, 11.0f).withExtraKerningFactor (0.07f));
    updateAlpha();
}

EditableParamValue::~EditableParamValue()
{
    if (parameter != nullptr)
        parameter->removeListener (this);
}

void EditableParamValue::bind (juce::RangedAudioParameter* parameterToUse, TargetedUndoManagerReference* referenceToUse)
{
    if (parameter != nullptr)
        parameter->removeListener (this);

    parameter = parameterToUse;
    undoManagerReference = referenceToUse;

    if (parameter != nullptr)
        parameter->addListener (this);

    updateText();
}

void EditableParamValue::updateText()
{
    juce::String text;

    if (parameter != nullptr)
    {
        text = parameter->getCurrentValueAsText();

        if (showLabel)
            text << (spaceBeforeLabel ? " " : "") << parameter->getLabel();
    }

    shownText = text;
    setText (text, true);
}

void EditableParamValue::commitText()
{
    if (parameter == nullptr)
        return;

    const auto typed = getText();

    // Untouched since the last refresh: the parameter's own (rounded) text, nothing typed.
    if (typed == shownText)
        return;

    // Text that is no number the parameter reads ("quiet", "nan") gives its current value or, from
    // a parameter of JUCE's own, NaN: either way nothing changes and nothing is recorded.
    const auto newValue = valueForTypedText (typed);

    if (std::isfinite (newValue) && ! lumidra::ui::isSameValue (newValue, parameter->getValue()))
        lumidra::ui::changeParameter (*parameter, newValue, undoManagerReference,
                                      "EditableParamValue change " + parameter->getName (1000));

    // What the parameter holds now, whether the text was taken, refused or changed nothing.
    updateText();
}

float EditableParamValue::valueForTypedText (const juce::String& typed) const
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);

    if (choice == nullptr)
        return parameter->getValueForText (typed);

    // JUCE reads a name that is no choice as the first choice: only a choice's name (any case,
    // with or without the label) is taken.
    auto name = typed.trim();
    const auto label = parameter->getLabel();

    if (label.isNotEmpty() && name.endsWithIgnoreCase (label))
        name = name.dropLastCharacters (label.length()).trimEnd();

    const auto index = choice->choices.indexOf (name, true);
    return index < 0 ? std::numeric_limits<float>::quiet_NaN() : choice->convertTo0to1 ((float) index);
}

void EditableParamValue::applyColour (int colourId, juce::Colour colour)
{
    setColour (colourId, colour);
    setText ({}, true);
    updateText();
}

void EditableParamValue::setStateAlpha (int stateIndex, float alpha)
{
    if (! juce::isPositiveAndBelow (stateIndex, 4))
        return;

    stateAlpha[stateIndex] = alpha;

    if (stateIndex == state)
        setAlpha (alpha);
}

void EditableParamValue::updateAlpha()
{
    if (! isEnabled())
        state = disabledState;
    else if (hasKeyboardFocus (false))
        state = focusedState;
    else if (isMouseOver (false))
        state = overState;
    else
        state = normalState;

    setAlpha (stateAlpha[state]);
}

void EditableParamValue::parameterValueChanged (int, float)
{
    parameterRefresh.request();
}

void EditableParamValue::mouseEnter (const juce::MouseEvent& event)
{
    juce::TextEditor::mouseEnter (event);
    updateAlpha();
}

void EditableParamValue::mouseExit (const juce::MouseEvent& event)
{
    juce::TextEditor::mouseExit (event);
    updateAlpha();
}

void EditableParamValue::focusGained (juce::Component::FocusChangeType cause)
{
    setCaretVisible (true);
    juce::TextEditor::focusGained (cause);
    updateAlpha();
}

void EditableParamValue::enablementChanged()
{
    juce::TextEditor::enablementChanged();
    updateAlpha();
}

void EditableParamValue::focusLost (juce::Component::FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    setCaretVisible (false);
    updateAlpha();
    commitText();
    giveAwayKeyboardFocus();
}

void EditableParamValue::returnPressed()
{
    commitText();
    giveAwayKeyboardFocus();
}

void EditableParamValue::escapePressed()
{
    // Drops what was typed: the refreshed text makes the loss of focus commit nothing.
    updateText();
    giveAwayKeyboardFocus();
}
