/*
 * Overrides LookAndFeel_V4 drawing for scroll bars, text-field boxes and focus outlines, and takes
 * the slider thumb radius and slider area from TarmelSlider when the slider is one. The background
 * fill and the outline both use textEditorBox, so they trace the same inset rounded box. The focus
 * outline's properties use focusOutlineArea to shrink the outline to a SpriteButton's image. Other
 * sliders and components fall back to V4's values or to their full bounds.
 */
#include "ui/TarmelLookAndFeel.h"

#include "ui/SpriteButton.h"
#include "ui/TarmelSlider.h"

TarmelLookAndFeel::TarmelLookAndFeel()
{
    // The toolkit's colour ids are registered on the look and feel, so components that use it can
    // look them up with findColour.
    setColour (meterBarColourId, juce::Colour (0xFFA5DEFF));
    setColour (handleSliderTrackColourId, juce::Colour (0xFFEEDFF2));
}

void TarmelLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                                       bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                       bool isMouseOver, bool isMouseDown)
{
    // The thumb is a 4-pixel bar centred across the track; e.g. a vertical bar 12 wide at x 0 puts
    // the thumb at x 4, from 0 + (12 - 4) / 2.
    constexpr float thickness = 4.0f;

    const auto thumb = isScrollbarVertical
        ? juce::Rectangle<float> ((float) x + ((float) width - thickness) / 2.0f, (float) thumbStartPosition, thickness, (float) thumbSize)
        : juce::Rectangle<float> ((float) thumbStartPosition, (float) y + ((float) height - thickness) / 2.0f, (float) thumbSize, thickness);

    // Hover or press raises the opacity from 0x99 to 0xD9 of 255, which replaces the colour's own
    // alpha.
    const auto alpha = (juce::uint8) ((isMouseOver || isMouseDown) ? 0xD9 : 0x99);
    g.setColour (scrollbar.findColour (juce::ScrollBar::thumbColourId).withAlpha (alpha));
    g.fillRoundedRectangle (thumb, 2.0f);
}

juce::Rectangle<int> TarmelLookAndFeel::focusOutlineArea (juce::Component& component)
{
    if (auto* button = dynamic_cast<SpriteButton*> (&component))
    {
        // The image area is the bounds less spriteInset; an inset that leaves an empty rectangle
        // falls through to the whole component.
        const auto image = button->spriteInset.subtractedFrom (button->getLocalBounds());

        if (! image.isEmpty())
            return image;
    }

    return component.getLocalBounds();
}

std::unique_ptr<juce::FocusOutline> TarmelLookAndFeel::createFocusOutlineForComponent (juce::Component&)
{
    // JUCE's outline, drawn round focusOutlineArea in place of the whole component.
    struct Properties : public juce::FocusOutline::OutlineWindowProperties
    {
        juce::Rectangle<int> getOutlineBounds (juce::Component& c) override
        {
            // The area is converted to global coordinates, because the outline window is placed by
            // them.
            return c.localAreaToGlobal (focusOutlineArea (c));
        }

        void drawOutline (juce::Graphics& g, int width, int height) override
        {
            g.setColour (juce::Colours::yellow.withAlpha (0.6f));
            g.drawRoundedRectangle ({ (float) width, (float) height }, 3.0f, 3.0f);
        }
    };

    return std::make_unique<juce::FocusOutline> (std::make_unique<Properties>());
}

juce::Rectangle<float> TarmelLookAndFeel::textEditorBox (int width, int height)
{
    // The box is inset half a pixel so a 1-pixel stroke lands on whole pixels, and jmax keeps a 0
    // width or height from giving a negative size; e.g. 100 x 20 gives (0.5, 0.5, 99, 19).
    return { 0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0) };
}

void TarmelLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const auto colour = editor.findColour (juce::TextEditor::backgroundColourId);

    // A transparent background draws nothing, leaving whatever lies beneath.
    if (colour.isTransparent())
        return;

    g.setColour (colour);
    g.fillRoundedRectangle (textEditorBox (width, height), 4.0f);
}

void TarmelLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const auto colour = editor.findColour (juce::TextEditor::outlineColourId);

    if (colour.isTransparent())
        return;

    g.setColour (colour);
    g.drawRoundedRectangle (textEditorBox (width, height), 4.0f, 1.0f);
}

int TarmelLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    // Only a TarmelSlider supplies its own radius; other sliders keep V4's.
    if (auto* tarmel = dynamic_cast<TarmelSlider*> (&slider))
        return tarmel->getThumbRadius();

    return juce::LookAndFeel_V4::getSliderThumbRadius (slider);
}

juce::Slider::SliderLayout TarmelLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    auto layout = juce::LookAndFeel_V4::getSliderLayout (slider);

    // V4's layout is kept, text-box bounds included, and only the slider area is replaced.
    if (auto* tarmel = dynamic_cast<TarmelSlider*> (&slider))
        layout.sliderBounds = tarmel->getSliderArea();

    return layout;
}
