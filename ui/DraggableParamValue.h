#pragma once

#include "ui/EditableParamValue.h"
#include "ui/TarmelSlider.h"

/** The value printed under a knob: a slider dragged like a knob that draws only the parameter's
    text and label; a double-click opens the embedded field over it for typing (the double-click
    does not reset the value; an Alt-click still does). */
class DraggableParamValue : public TarmelSlider
{
public:
    enum State { normalState = 0, overState = 1, downState = 2, disabledState = 3 };

    DraggableParamValue();
    ~DraggableParamValue() override;

    void setParameter (juce::RangedAudioParameter* parameterToUse, TargetedUndoManagerReference* referenceToUse) override;
    void refreshFromParameter() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void focusOfChildComponentChanged (juce::Component::FocusChangeType) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** Sets the value font; the label font follows as long as it was the same. */
    void setFont (const juce::Font& newFont);

    juce::Font font;
    juce::Font labelFont;
    juce::Justification justification { juce::Justification::centred };
    bool showLabel = true;
    bool spaceBeforeLabel = false;
    juce::GlyphArrangement glyphs;
    bool layoutDirty = true;
    juce::Colour stateColours[4] { juce::Colour (0x99FFFFFF), juce::Colour (0xCCFFFFFF),
                                   juce::Colour (0xF2FFFFFF), juce::Colour (0x66FFFFFF) };
    EditableParamValue editor;

    /** Same typeface name, style, height, horizontal scale and kerning. */
    static bool sameFont (const juce::Font& a, const juce::Font& b);

private:
    void layOutText();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DraggableParamValue)
};
