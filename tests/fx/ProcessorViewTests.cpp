/*
 * Paints the compressor and volume meter views offscreen and checks their size, layout, transfer
 * curve and colours, plus a parameter change made off the message thread. The helpers paint a
 * component into an image, search an area of it for a colour within a tolerance, and list a path's
 * points. Each test builds its own node, gets its view from createView, and feeds it a block
 * through render or processBlock before painting.
 */
#include "fx/meters/VolumeMeter.h"
#include "fx/meters/VolumeMeterEditor.h"
#include "fx/nodes/Compressor.h"
#include "fx/nodes/CompressorView.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace lumidra::test;

namespace
{
juce::Image paintIntoImage (juce::Component& c)
{
    // The image matches the component's size and starts cleared to transparent.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

bool hasColourNear (const juce::Image& image, juce::Colour colour, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // Each of red, green and blue must lie within 39 of the target, and alpha is ignored.
            // Pink (255, 192, 203) therefore matches (230, 170, 220).
            if (std::abs (p.getRed() - colour.getRed()) < 40 && std::abs (p.getGreen() - colour.getGreen()) < 40
                && std::abs (p.getBlue() - colour.getBlue()) < 40)
                return true;
        }
    return false;
}

std::vector<juce::Point<float>> pathPoints (const juce::Path& path)
{
    std::vector<juce::Point<float>> points;
    // Only each element's first point is kept, which for a path of lines is one point per vertex.
    for (juce::Path::Iterator it (path); it.next();)
        points.push_back ({ it.x1, it.y1 });
    return points;
}
} // namespace

TEST (CompressorView, DrawsTheCurveOfTheLastProcessedBlock)
{
    qzfx::Compressor compressor;
    auto view = compressor.createView();
    auto* cv = dynamic_cast<qzfx::CompressorView*> (view.get());
    ASSERT_NE (cv, nullptr);
    EXPECT_EQ (cv->getWidth(), 250);
    EXPECT_EQ (cv->getHeight(), 250);

    // Nothing processed yet: the unity line (no reduction, makeup 0 dB).
    auto curve = cv->createTransferCurve (250);
    const auto flat = pathPoints (curve);
    ASSERT_EQ (flat.size(), 250u);
    for (const auto& p : flat)
        EXPECT_NEAR (p.y, 250.0f - p.x, 0.05f);

    *compressor.threshold = -40.0f;
    *compressor.ratio = 10.0f;
    // Processing one silent block is enough for the curve to take up the new threshold and ratio.
    juce::AudioBuffer<float> block (4, 64);
    block.clear();
    render (compressor, block);

    // Above the threshold the curve lies below the unity line.
    curve = cv->createTransferCurve (250);
    const auto bounds = curve.getBounds();
    EXPECT_GT (bounds.getY(), 20.0f); // the top of the display (+12 dB) is never reached

    const auto image = paintIntoImage (*cv);
    EXPECT_TRUE (hasColourNear (image, juce::Colours::pink, image.getBounds()));
    // The threshold of -40 dB is a gain of 0.01. Its marker is looked for in a 3-pixel-wide strip
    // at the top, centred on the x that the view's displayRange gives that gain.
    const auto thresholdX = juce::roundToInt (cv->displayRange.convertTo0to1 (0.01f) * 250.0f);
    EXPECT_TRUE (hasColourNear (image, juce::Colours::yellowgreen, { thresholdX - 1, 0, 3, 8 }));
}

TEST (CompressorView, ParameterChangesOffTheMessageThreadArePostedSafely)
{
    qzfx::Compressor compressor;
    auto view = compressor.createView();
    // The change is made on another thread and joined at once. The view is then reset before the
    // message loop runs, so whatever the change posted must arrive after the view is gone.
    std::thread ([&] { *compressor.gain = 3.0f; }).join();
    view.reset(); // deleted before the posted repaint arrives
    // Running the message loop delivers anything still pending; reaching SUCCEED means nothing
    // crashed.
    runMessageLoopFor (50);
    SUCCEED();
}

TEST (VolumeMeterEditor, TwoBarsWithAGapAndMarkersEverySixDecibels)
{
    qzfx::VolumeMeter meter (0);
    // Time stands still: the bars show the block's level however long the paint takes to come.
    meter.setClock ([]() noexcept -> juce::uint32 { return 1000; });
    meter.prepareToPlay (48000.0, 256);
    auto view = meter.createView();
    auto* editor = dynamic_cast<qzfx::VolumeMeterEditor*> (view.get());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 200);
    EXPECT_EQ (editor->getHeight(), 55);
    // The 55-pixel height is two 25-pixel bars with a 5-pixel gap.
    EXPECT_EQ (editor->getLeftBar().getBounds(), juce::Rectangle<int> (0, 0, 200, 25));
    EXPECT_EQ (editor->getRightBar().getBounds(), juce::Rectangle<int> (0, 30, 200, 25));

    // Markers run every 6 dB from -48 to -6.
    const juce::Array<int> expected { -48, -42, -36, -30, -24, -18, -12, -6 };
    EXPECT_EQ (editor->getLeftBar().getMarkerDecibels(), expected);

    // A level of 0.1 fills 60 % of the bar.
    *meter.attack = 0.0f;
    juce::AudioBuffer<float> level (2, 64);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (level.getWritePointer (ch), 0.1f, 64);
    juce::MidiBuffer midi;
    meter.processBlock (level, midi);

    const auto image = paintIntoImage (*editor);
    // 60 % of 200 pixels ends the fill at x = 120. So x = 100 lies in the green fill and x = 140
    // in the black beyond it.
    EXPECT_TRUE (hasColourNear (image, juce::Colours::darkgreen, { 100, 2, 1, 1 }));
    EXPECT_TRUE (hasColourNear (image, juce::Colours::black, { 140, 2, 1, 1 }));
    // Row 32 falls inside the right bar, which spans y = 30 to 55.
    EXPECT_TRUE (hasColourNear (image, juce::Colours::darkgreen, { 100, 32, 1, 1 }));
}

TEST (VolumeMeterEditor, InvalidRangeIsShownInsteadOfALevel)
{
    qzfx::VolumeMeter meter (0);
    *meter.min = 2.0f; // above the maximum
    auto view = meter.createView();
    auto* editor = dynamic_cast<qzfx::VolumeMeterEditor*> (view.get());
    ASSERT_NE (editor, nullptr);

    const auto image = paintIntoImage (*editor);
    // The dark red background and white text replace the level display.
    EXPECT_TRUE (hasColourNear (image, juce::Colours::darkred, { 1, 1, 1, 1 }));
    EXPECT_TRUE (hasColourNear (image, juce::Colours::white, { 0, 0, 200, 25 })); // "Invalid parameter values!"

    // Resizing keeps the two-bar layout.
    editor->setSize (300, 101);
    // At 101 pixels high, each bar is (101 - 5) / 2 = 48 pixels, and the right one starts at 48 +
    // 5 = 53.
    EXPECT_EQ (editor->getLeftBar().getBounds(), juce::Rectangle<int> (0, 0, 300, 48));
    EXPECT_EQ (editor->getRightBar().getBounds(), juce::Rectangle<int> (0, 53, 300, 48));
}
