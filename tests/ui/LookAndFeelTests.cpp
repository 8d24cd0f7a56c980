// The editors' look and feel: its own colours, text-field boxes, scroll-bar thumbs and the
// slider geometry it takes from TarmelSlider.

#include "UiTestSupport.h"

#include "ui/TarmelLookAndFeel.h"
#include "ui/TarmelSlider.h"

#include <gtest/gtest.h>

using namespace lumidra::test;

TEST (TarmelLookAndFeel, CarriesTheToolkitColours)
{
    TarmelLookAndFeel lf;
    // Both colours must be registered on the look and feel itself, with no component involved.
    EXPECT_EQ (lf.findColour (0x4001000).getARGB(), 0xFFA5DEFFu);
    EXPECT_EQ (lf.findColour (0x4002000).getARGB(), 0xFFEEDFF2u);
}

TEST (TarmelLookAndFeel, TextFieldBoxesFollowTheirColours)
{
    TarmelLookAndFeel lf;
    juce::TextEditor editor;
    editor.setSize (40, 20);

    // Draws into a fresh transparent 40 x 20 image with only these two calls, so every pixel comes
    // from them.
    const auto draw = [&]
    {
        juce::Image image (juce::Image::ARGB, 40, 20, true);
        juce::Graphics g (image);
        lf.fillTextEditorBackground (g, 40, 20, editor);
        lf.drawTextEditorOutline (g, 40, 20, editor);
        return image;
    };

    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    // With both colours transparent nothing is drawn: all 800 pixels stay transparent.
    EXPECT_EQ (countPixels (draw(), juce::Colours::transparentBlack), 40 * 20);

    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::red);
    auto filled = draw();
    EXPECT_EQ (filled.getPixelAt (20, 10), juce::Colours::red);
    // The box has rounded corners, so even with a red fill the corner pixel is mostly uncovered.
    EXPECT_LT (filled.getPixelAt (0, 0).getAlpha(), 0x80) << "rounded corner";

    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::blue);
    auto outlined = draw();
    // An outline alone leaves the centre empty but marks the top edge.
    EXPECT_EQ (outlined.getPixelAt (20, 10).getAlpha(), 0);
    EXPECT_GT (outlined.getPixelAt (20, 0).getAlpha(), 0);
}

TEST (TarmelLookAndFeel, ScrollBarsAreAThinThumbOnly)
{
    TarmelLookAndFeel lf;
    juce::ScrollBar bar (true);
    bar.setColour (juce::ScrollBar::thumbColourId, juce::Colours::white);

    for (bool over : { false, true })
    {
        juce::Image image (juce::Image::ARGB, 10, 100, true);
        {
            juce::Graphics g (image);
            // Thumb start 20 and size 40 put the thumb from y 20 to 60, and over is passed as the
            // mouse-over flag.
            lf.drawScrollbar (g, bar, 0, 0, 10, 100, true, 20, 40, over, false);
        }

        // Columns 3 to 6 from y 20 to 60, at alpha 0x99 (0xD9 under the mouse); nothing else.
        EXPECT_EQ (image.getPixelAt (4, 40).getAlpha(), over ? 0xD9 : 0x99);
        // The thumb is drawn evenly across its four columns.
        EXPECT_EQ (image.getPixelAt (3, 40).getAlpha(), image.getPixelAt (6, 40).getAlpha());
        EXPECT_EQ (image.getPixelAt (2, 40).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (7, 40).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (4, 10).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (4, 70).getAlpha(), 0);
    }
}

TEST (TarmelLookAndFeel, SliderGeometryComesFromTarmelSliders)
{
    struct Handle : public TarmelSlider
    {
        // The overrides fix the geometry, so the look and feel's answers can be traced to
        // TarmelSlider's methods.
        Handle() : TarmelSlider (juce::Slider::LinearHorizontal) {}
        void paint (juce::Graphics&) override {}
        int getThumbRadius() override                       { return 7; }
        juce::Rectangle<int> getSliderArea() override       { return { 3, 4, 50, 6 }; }
    } handle;
    juce::Slider plain (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);

    TarmelLookAndFeel lf;
    handle.setSize (100, 30);
    plain.setSize (100, 30);

    EXPECT_EQ (lf.getSliderThumbRadius (handle), 7);
    EXPECT_EQ (lf.getSliderLayout (handle).sliderBounds, juce::Rectangle<int> (3, 4, 50, 6));
    // A plain juce::Slider gets the same answers as from LookAndFeel_V4.
    EXPECT_EQ (lf.getSliderThumbRadius (plain), juce::LookAndFeel_V4().getSliderThumbRadius (plain));
    EXPECT_EQ (lf.getSliderLayout (plain).sliderBounds, juce::LookAndFeel_V4().getSliderLayout (plain).sliderBounds);
}
