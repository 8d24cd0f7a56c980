// The waveshaper's inspection view: the transfer curve over a -1.5 to +1.5 square, its grid
// labels, the square centred in a wider view, and repaints only on the message thread.

#include "delay/nodes/Waveshaper.h"
#include "delay/nodes/WaveshaperView.h"
#include "fx/processor/ParameterFunctions.h"
#include "support/TestSupport.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using lumidra::test::snapshot;

namespace
{
const auto pink = juce::Colour (0xFFFFC0CB);

std::unique_ptr<qzfx::WaveshaperView> makeView (qzfx::Waveshaper& node)
{
    auto view = node.createView();
    auto* typed = dynamic_cast<qzfx::WaveshaperView*> (view.get());
    EXPECT_NE (typed, nullptr);
    view.release();
    return std::unique_ptr<qzfx::WaveshaperView> (typed);
}

/** The curve's y at each pixel column. */
std::vector<float> curveYs (const qzfx::WaveshaperView& view, int side)
{
    std::vector<float> ys;
    const auto curve = view.createTransferCurve (side);
    juce::Path::Iterator it (curve);
    while (it.next())
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            ys.push_back (it.y1);
        else
            ADD_FAILURE() << "element " << (int) it.elementType;
    }
    return ys;
}

void setPlain (juce::RangedAudioParameter& p, float value)    { p.setValueNotifyingHost (p.convertTo0to1 (value)); }
} // namespace

TEST (WaveshaperView, NodeMakesA200SquareViewThatFollowsItsParameters)
{
    qzfx::Waveshaper node;
    auto view = makeView (node);
    EXPECT_EQ (view->getBounds(), juce::Rectangle<int> (0, 0, 200, 200));
    view.reset();
    // The view left the node's listeners: a change after it is gone touches nothing.
    setPlain (*node.type, 1.0f);
}

TEST (WaveshaperView, CurveFollowsTypeShapeAndGains)
{
    qzfx::Waveshaper node;
    auto view = makeView (node);
    constexpr int s = 200;

    // Off: the identity, whatever the gains say.
    setPlain (*node.pregain, 4.0f);
    auto ys = curveYs (*view, s);
    ASSERT_EQ (ys.size(), (size_t) s);
    for (int i = 0; i < s; ++i)
        ASSERT_NEAR (ys[(size_t) i], (float) (s - i), 1.0e-3f) << i;

    // Hard clip at 0.5: flat a third of the way from the middle towards each edge.
    setPlain (*node.type, 1.0f);
    setPlain (*node.shape, 0.5f);
    setPlain (*node.pregain, 1.0f);
    ys = curveYs (*view, s);
    EXPECT_NEAR (ys.front(), 2.0f * s / 3.0f, 1.0e-3f);
    EXPECT_NEAR (ys.back(), s / 3.0f, 1.0e-3f);
    EXPECT_NEAR (ys[(size_t) s / 2], s / 2.0f, 1.0e-3f);

    // A large post-gain pushes the curve to the edges, where it stays.
    setPlain (*node.postgain, 15.0f);
    ys = curveYs (*view, s);
    EXPECT_EQ (ys.front(), (float) s);
    EXPECT_EQ (ys.back(), 0.0f);
}

TEST (WaveshaperView, DrawsTheSquareCentredWithDecibelLabels)
{
    EXPECT_EQ (qzfx::decibelLabel (0.0f), "+0.0 dB");
    EXPECT_EQ (qzfx::decibelLabel (-100.0f), juce::String (juce::CharPointer_UTF8 ("-\xe2\x88\x9e dB")));
    EXPECT_EQ (qzfx::decibelLabel (-6.02f), "-6.0 dB");

    qzfx::Waveshaper node;
    auto view = makeView (node);
    view->setSize (300, 200);
    const auto image = snapshot (*view);
    const auto background = view->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);

    // The plot starts 50 pixels from the left: its outline, and the background beside it.
    EXPECT_EQ (image.getPixelAt (49, 20), background);
    EXPECT_EQ (image.getPixelAt (50, 20), juce::Colour (0xFF808080));
    EXPECT_EQ (image.getPixelAt (249, 180), juce::Colour (0xFF808080));
    EXPECT_EQ (image.getPixelAt (250, 180), background);

    // Off: the pink curve over the grey diagonal, and the filled triangles between it and the
    // middle line: pink-tinted above the middle on the right, plain background on the left.
    const auto onDiagonal = image.getPixelAt (50 + 150, 50);
    EXPECT_GT (onDiagonal.getRed() - onDiagonal.getGreen(), 20) << onDiagonal.toDisplayString (true);
    const auto inTriangle = image.getPixelAt (50 + 140, 80);
    const auto tinted = background.overlaidWith (pink.withAlpha ((juce::uint8) 0x66));
    EXPECT_NEAR (inTriangle.getRed(), tinted.getRed(), 1);
    EXPECT_NEAR (inTriangle.getGreen(), tinted.getGreen(), 1);
    EXPECT_NEAR (inTriangle.getBlue(), tinted.getBlue(), 1);
    EXPECT_EQ (image.getPixelAt (50 + 60, 80), background);
}

TEST (WaveshaperView, RepaintsFromOtherThreadsArePostedAndSafeAfterTheViewIsGone)
{
    qzfx::Waveshaper node;
    auto view = makeView (node);
    std::thread ([&] { setPlain (*node.type, 2.0f); }).join();
    view.reset();
    ASSERT_TRUE (lumidra::test::runPostedMessages());
}
