// The filter handle sliders: only the handle takes the mouse, a press keeps the value, a drag of
// the track length covers the range, and the fill runs between its origin and the handle.

#include "DelayEditorTestSupport.h"

#include "delay/editor/SpriteHandleSlider.h"
#include "support/TestSupport.h"
#include "ui/TarmelLookAndFeel.h"

using namespace delaytest;
using lumidra::test::snapshot;

namespace
{
constexpr int track = 179;

struct HandleSliderBehaviour : public DelayWidgetFixture
{
    HandleSliderBehaviour()
    {
        window.setLookAndFeel (&lookAndFeel);
        slider.setParameter (module().delayLPFCutoff, &reference);
        window.addAndMakeVisible (slider);
        slider.setTopLeftPosition (0, 100);
        slider.setSprite ("filter-slider-handle");
        // As the editor places it: the full track only after the sprite gave the handle's size.
        slider.setBounds (825, 100, slider.handleWidth + track, slider.handleHeight);
        slider.setMouseDragSensitivity (track);
    }

    ~HandleSliderBehaviour() override
    {
        window.removeChildComponent (&slider);
        window.setLookAndFeel (nullptr);
    }

    float cutoff()                           { return static_cast<juce::AudioProcessorParameter*> (module().delayLPFCutoff)->getValue(); }

    void setValue (float normalised)
    {
        module().delayLPFCutoff->setValueNotifyingHost (normalised);
    }

    TarmelLookAndFeel lookAndFeel;
    SpriteHandleHorizontalSlider slider;
};
} // namespace

TEST_F (HandleSliderBehaviour, HandleTakesTheSpriteSizeAndSitsWithinTheSlider)
{
    EXPECT_EQ (slider.handleWidth, 52);
    EXPECT_EQ (slider.handleHeight, 36);
    EXPECT_EQ (slider.getThumbRadius(), 52);
    EXPECT_EQ (slider.getBounds(), juce::Rectangle<int> (825, 100, 52 + track, 36));

    setValue (0.0f);
    EXPECT_EQ (slider.getHandleBounds(), juce::Rectangle<float> (0.0f, 0.0f, 52.0f, 36.0f));
    setValue (1.0f);
    EXPECT_EQ (slider.getHandleBounds().getRight(), (float) slider.getWidth());

    // The inset shrinks the picture, never the hit area.
    slider.spriteInset = { 1, 2, 3, 4 };
    EXPECT_EQ (slider.getPictureBounds(), juce::Rectangle<float> (179.0f + 2.0f, 1.0f, 52.0f - 6.0f, 36.0f - 4.0f));
    EXPECT_TRUE (slider.hitTest (179, 0));
}

TEST_F (HandleSliderBehaviour, OnlyTheHandleTakesTheMouse)
{
    setValue (0.5f);
    const auto hx = juce::roundToInt (slider.getHandleBounds().getX());
    ASSERT_EQ (hx, 90); // 0.5 x 179 = 89.5

    struct Case { int x, y; bool hit; };
    for (auto c : { Case { hx - 1, 10, false }, Case { hx, 10, true }, Case { hx + 51, 35, true },
                    Case { hx + 52, 10, false }, Case { hx, 36, false }, Case { 0, 10, false } })
        EXPECT_EQ (slider.hitTest (c.x, c.y), c.hit) << c.x << ", " << c.y;

    // A click one pixel left of the handle reaches what lies behind, not the slider.
    const auto before = cutoff();
    window.click (window.pointIn (slider, { (float) hx - 1.0f, 18.0f }));
    EXPECT_EQ (window.getComponentAt (window.pointIn (slider, { (float) hx - 1.0f, 18.0f }).toInt()), &window);
    EXPECT_EQ (cutoff(), before);
    EXPECT_TRUE (undoDescriptions().isEmpty());
}

TEST_F (HandleSliderBehaviour, APressKeepsTheValueAndADragMovesByTheTrackLength)
{
    setValue (0.0f);
    const auto centre = window.pointIn (slider, { 26.0f, 18.0f });

    // JUCE would map the press over the whole width and jump to about 0.11.
    window.press (centre);
    window.release (centre);
    EXPECT_EQ (cutoff(), 0.0f);
    EXPECT_TRUE (undoDescriptions().isEmpty());

    window.dragFromTo (centre, centre.translated (89.5f, 0.0f), 8);
    EXPECT_NEAR (cutoff(), 0.5f, 1.0e-6f);
    EXPECT_EQ (undoDescriptions(), juce::StringArray ("Slider change " + module().delayLPFCutoff->getName (1000)));

    // The handle moved with the value: a drag of the whole track from there ends at the top.
    const auto moved = window.pointIn (slider, slider.getHandleBounds().getCentre());
    window.dragFromTo (moved, moved.translated ((float) track, 0.0f), 8);
    EXPECT_EQ (cutoff(), 1.0f);

    undo().undo();
    EXPECT_NEAR (cutoff(), 0.5f, 1.0e-6f);
}

TEST_F (HandleSliderBehaviour, FillRunsFromItsOriginToTheHandleCentre)
{
    // A track 4 px high across the slider's travel, in the parent's coordinates.
    slider.trackFillBounds = { 830, 116, 200, 4 };
    const auto trackLeft = 5.0f, trackRight = 205.0f;

    struct Case { float origin, value; };
    for (auto c : { Case { 1.0f, 0.0f }, Case { 1.0f, 0.5f }, Case { 0.0f, 0.5f }, Case { 0.0f, 1.0f } })
    {
        slider.fillOrigin = c.origin;
        setValue (c.value);
        const auto centre = slider.getHandleBounds().getCentreX();
        const auto expected = c.origin > 0.5f ? juce::Rectangle<float> (centre, 16.0f, trackRight - centre, 4.0f)
                                              : juce::Rectangle<float> (trackLeft, 16.0f, centre - trackLeft, 4.0f);
        EXPECT_EQ (slider.getFillBounds(), expected) << c.origin << " " << c.value;
    }

    // Drawn in the look and feel's track colour, left of the handle for an origin at the left.
    const auto fillColour = juce::Colour (0xFFEEDFF2);
    slider.fillOrigin = 0.0f;
    setValue (1.0f);
    EXPECT_EQ (snapshot (slider).getPixelAt (60, 17), fillColour);

    // Moving the handle left lengthens a fill from the right end.
    slider.fillOrigin = 1.0f;
    setValue (0.8f);
    const auto shortFill = slider.getFillBounds().getWidth();
    setValue (0.2f);
    EXPECT_GT (slider.getFillBounds().getWidth(), shortFill);

    // Disabled (itself or through a parent), or without fill bounds: the handle alone (whose
    // picture has a few pixels of the track colour itself).
    const auto filled = lumidra::test::countPixels (snapshot (slider), fillColour);
    slider.trackFillBounds = {};
    const auto handleOnly = lumidra::test::countPixels (snapshot (slider), fillColour);
    EXPECT_GT (filled, handleOnly + 100);

    for (int variant = 0; variant < 2; ++variant)
    {
        slider.trackFillBounds = { 830, 116, 200, 4 };
        slider.setEnabled (variant != 0);
        window.setEnabled (variant != 1);
        EXPECT_TRUE (slider.getFillBounds().isEmpty()) << variant;
        EXPECT_EQ (lumidra::test::countPixels (snapshot (slider), fillColour), handleOnly) << variant;
    }

    slider.setEnabled (true);
    window.setEnabled (true);
}

TEST_F (HandleSliderBehaviour, ADragPushesTheOtherHandleAlongInOneUndoStep)
{
    SpriteHandleHorizontalSlider highPass;
    highPass.setParameter (module().delayHPFCutoff, &reference);
    window.addAndMakeVisible (highPass);
    highPass.setSprite ("filter-slider-handle");
    highPass.setBounds (825, 200, highPass.handleWidth + track, highPass.handleHeight);
    highPass.setMouseDragSensitivity (track);
    slider.pushAlong (highPass, true);
    highPass.pushAlong (slider, false);

    auto* lowPassCutoff = module().delayLPFCutoff;
    auto* highPassCutoff = module().delayHPFCutoff;
    lowPassCutoff->setValueNotifyingHost (0.75f);
    highPassCutoff->setValueNotifyingHost (0.5f);
    ASSERT_TRUE (lumidra::test::runPostedMessages());

    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        int begun = 0, ended = 0;
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { ++(starting ? begun : ended); }
    } gestures;
    highPassCutoff->addListener (&gestures);

    // The low-pass dragged a quarter of the track down below the high-pass: the high-pass
    // follows it to the same frequency.
    const auto centre = window.pointIn (slider, slider.getHandleBounds().getCentre());
    window.dragFromTo (centre, centre.translated (-0.5f * (float) track, 0.0f), 8);
    EXPECT_NEAR (lowPassCutoff->get(), highPassCutoff->get(), lowPassCutoff->get() * 1.0e-5f);
    EXPECT_LT (lowPassCutoff->get(), lowPassCutoff->convertFrom0to1 (0.5f));
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
    ASSERT_TRUE (lumidra::test::runPostedMessages());
    EXPECT_EQ (highPass.getValue(), (double) static_cast<juce::AudioProcessorParameter*> (highPassCutoff)->getValue());

    EXPECT_EQ (undoDescriptions().size(), 1);
    undo().undo();
    EXPECT_NEAR (static_cast<juce::AudioProcessorParameter*> (lowPassCutoff)->getValue(), 0.75f, 1.0e-6f);
    EXPECT_NEAR (static_cast<juce::AudioProcessorParameter*> (highPassCutoff)->getValue(), 0.5f, 1.0e-6f);

    // The high-pass dragged up past the low-pass pushes the low-pass up.
    ASSERT_TRUE (lumidra::test::runPostedMessages());
    const auto highCentre = window.pointIn (highPass, highPass.getHandleBounds().getCentre());
    window.dragFromTo (highCentre, highCentre.translated (0.4f * (float) track, 0.0f), 8);
    EXPECT_GT (lowPassCutoff->get(), lowPassCutoff->convertFrom0to1 (0.75f));
    EXPECT_NEAR (lowPassCutoff->get(), highPassCutoff->get(), lowPassCutoff->get() * 1.0e-5f);

    // A change of the pushed handle that stays on its side pushes nothing.
    const auto lowBefore = lowPassCutoff->get();
    const auto lowCentre = window.pointIn (slider, slider.getHandleBounds().getCentre());
    window.dragFromTo (lowCentre, lowCentre.translated (0.1f * (float) track, 0.0f), 8);
    EXPECT_GT (lowPassCutoff->get(), lowBefore);
    EXPECT_LT (highPassCutoff->get(), lowPassCutoff->get());

    highPassCutoff->removeListener (&gestures);
    window.removeChildComponent (&highPass);
}
