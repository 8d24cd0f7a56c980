#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editors' look and feel: JUCE's V4 with thin rounded scroll-bar thumbs, rounded text-field
    boxes, slider thumb and slider area taken from TarmelSlider, focus outlines round what a
    component shows (a sprite button's image, not the larger area it takes clicks in), and the
    toolkit's own colours. Message thread only. */
class TarmelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Colour identifiers of the toolkit (not JUCE's). */
    enum ColourIds
    {
        meterBarColourId = 0x4001000,
        handleSliderTrackColourId = 0x4002000
    };

    TarmelLookAndFeel();

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    int getSliderThumbRadius (juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;
    std::unique_ptr<juce::FocusOutline> createFocusOutlineForComponent (juce::Component&) override;

    /** The part of a component, in its own coordinates, that its focus outline surrounds: a
        sprite button's image (its bounds less spriteInset), otherwise the whole component. */
    static juce::Rectangle<int> focusOutlineArea (juce::Component& component);

    /** The box both text-field operations draw. */
    static juce::Rectangle<float> textEditorBox (int width, int height);
};
