/*
 * Draws a parameter's text and label as a knob-like draggable value, with an EditableParamValue
 * child that takes over for typing. Changes to the parameter, the font or the size only set
 * layoutDirty and repaint, and paint rebuilds the glyphs before drawing them in the colour of the
 * current state. A double-click shows the field and gives it the focus. Once the focus leaves the
 * component and its children, the field hides and the drawn text returns.
 */
#include "ui/DraggableParamValue.h"

#include "ui/ParameterChange.h"

#include <cmath>

DraggableParamValue::DraggableParamValue()
    : TarmelSlider (juce::Slider::RotaryHorizontalVerticalDrag)
{
    // Both fonts start out equal, so the label follows the value font until it is set apart.
    font = editor.getFont();
    labelFont = font;

    editor.applyColour (juce::TextEditor::textColourId, juce::Colour (0xF2FFFFFF));
    editor.applyColour (juce::TextEditor::highlightColourId, juce::Colour (0xFF44C7FF));
    editor.applyColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xFF000000));
    editor.applyColour (juce::CaretComponent::caretColourId, juce::Colour (0xFF44C7FF));
    editor.setIndents (0, 0);
    editor.setJustification (juce::Justification::centred);
    // Added hidden: paint draws nothing while the field is visible, so the field and the drawn
    // text never show together.
    addChildComponent (editor, -1);
}

DraggableParamValue::~DraggableParamValue()
{
    stopListening();
}

bool DraggableParamValue::sameFont (const juce::Font& a, const juce::Font& b)
{
    return a.getTypefaceName() == b.getTypefaceName()
        && a.getTypefaceStyle() == b.getTypefaceStyle()
        && lumidra::ui::isSameValue (a.getHeight(), b.getHeight())
        && lumidra::ui::isSameValue (a.getHorizontalScale(), b.getHorizontalScale())
        && lumidra::ui::isSameValue (a.getExtraKerningFactor(), b.getExtraKerningFactor());
}

void DraggableParamValue::setParameter (juce::RangedAudioParameter* parameterToUse, TargetedUndoManagerReference* referenceToUse)
{
    TarmelSlider::setParameter (parameterToUse, referenceToUse);
    editor.bind (parameterToUse, referenceToUse);
}

void DraggableParamValue::refreshFromParameter()
{
    layoutDirty = true;
    repaint();
}

void DraggableParamValue::setFont (const juce::Font& newFont)
{
    // Checked before the font changes: a label font equal to the old value font follows the new
    // one, while one set apart keeps its own.
    if (sameFont (labelFont, font))
        labelFont = newFont;

    font = newFont;
    editor.setFont (newFont);
    layoutDirty = true;
    repaint();
}

void DraggableParamValue::resized()
{
    editor.setBounds (0, 0, getWidth() + 2, getHeight());
    layoutDirty = true;
    repaint();
}

void DraggableParamValue::mouseDoubleClick (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;

    editor.setVisible (true);
    editor.grabKeyboardFocus();
    editor.selectAll();
}

void DraggableParamValue::focusOfChildComponentChanged (juce::Component::FocusChangeType)
{
    // True includes children, so focus moving into the field keeps it open; only focus leaving the
    // whole component hides it.
    if (! hasKeyboardFocus (true))
        editor.setVisible (false);
}

void DraggableParamValue::mouseEnter (const juce::MouseEvent& event)
{
    TarmelSlider::mouseEnter (event);
    repaint();
}

void DraggableParamValue::mouseExit (const juce::MouseEvent& event)
{
    TarmelSlider::mouseExit (event);
    repaint();
}

void DraggableParamValue::layOutText()
{
    layoutDirty = false;
    glyphs.clear();

    const auto text = parameter->getText (parameter->getValue(), 1000);
    juce::String label;

    if (showLabel)
        label << (spaceBeforeLabel ? " " : "") << parameter->getLabel();

    constexpr float unlimited = 1.0e10f;

    // With one font, value and label are a single run; otherwise the label run starts at the right
    // edge of the value's box, whitespace included.
    if (sameFont (labelFont, font))
    {
        glyphs.addCurtailedLineOfText (font, text + label, 0.0f, 0.0f, unlimited, false);
    }
    else
    {
        glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, unlimited, false);
        const auto valueRight = glyphs.getBoundingBox (0, -1, true).getRight();
        glyphs.addCurtailedLineOfText (labelFont, label, valueRight, 0.0f, unlimited, false);
    }

    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), 0.0f, 0.0f, (float) getWidth(), (float) getHeight(), justification);

    if (glyphs.getNumGlyphs() == 0)
        return;

    // Whole-pixel baseline, so the digits do not blur.
    const auto baseline = glyphs.getGlyph (0).getBaselineY();
    const auto top = glyphs.getBoundingBox (0, -1, true).getY();
    // Rounds the top-to-baseline distance, then the baseline. With top 3.4 and baseline 14.9, 11.5
    // rounds to 12 and 15.4 to 15, so every glyph moves down 0.1.
    const auto snapped = (float) std::round (top + std::round (baseline - top));
    const auto shift = snapped - baseline;

    if (! lumidra::ui::isSameValue (shift, 0.0f))
        glyphs.moveRangeOfGlyphs (0, -1, 0.0f, shift);
}

void DraggableParamValue::paint (juce::Graphics& g)
{
    if (parameter == nullptr || editor.isVisible())
        return;

    // Disabled wins over pressed, and pressed over hovering; the index picks one of stateColours.
    int stateIndex = normalState;

    if (! isEnabled())
        stateIndex = disabledState;
    else if (isMouseButtonDown (false))
        stateIndex = downState;
    else if (isMouseOver (false))
        stateIndex = overState;

    if (layoutDirty)
        layOutText();

    g.setColour (stateColours[stateIndex]);
    glyphs.draw (g);
}
