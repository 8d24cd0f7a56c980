#include "ui/EditableParamValue.h"

#include "framework/TargetedUndoManagerReference.h"
#include "ui/FontCache.h"
#include "ui/ParameterChange.h"

#include <cmath>

EditableParamValue::EditableParamValue()
{
    setBorder ({ 0, 0, 0, 0 });
    setJustification (juce::Justification::centredTop);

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

    // "nan", "inf" or an overflowing number: refused, and the parameter's text shown again.
    // "-inf" and other texts the parameter reads as its minimum (silence, in decibels) stay valid.
    const auto number = typed.trim().getDoubleValue();

    if (std::isnan (number) || number == std::numeric_limits<double>::infinity())
    {
        updateText();
        return;
    }

    const auto newValue = parameter->getValueForText (typed);

    if (! std::isfinite (newValue))
    {
        updateText();
        return;
    }

    if (lumidra::ui::isSameValue (newValue, parameter->getValue()))
        return;

    lumidra::ui::changeParameter (*parameter, newValue, undoManagerReference,
                                  "EditableParamValue change " + parameter->getName (1000));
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
    updateAlpha();
    commitText();
    giveAwayKeyboardFocus();
}

void EditableParamValue::returnPressed()
{
    commitText();
    giveAwayKeyboardFocus();
}
