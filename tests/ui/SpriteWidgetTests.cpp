// Sprite components, buttons, toggle buttons bound to a parameter, knobs and level meters, drawn
// from small grid images whose every frame has its own colour.

#include "UiTestSupport.h"

#include "ui/GraphicsResource.h"
#include "ui/SpriteButton.h"
#include "ui/SpriteComponentBase.h"
#include "ui/SpriteKnob.h"
#include "ui/TarmelLookAndFeel.h"
#include "ui/VolumeMeters.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

using namespace lumidra::test;

namespace
{
// The placeholder colour, drawn where a frame falls outside its sheet.
const auto magenta = juce::Colour (0xFFFF00FF);

/** The colour at the middle of the component as drawn. */
juce::Colour middle (juce::Component& c, float scale = 1.0f)
{
    // At scale 2 the snapshot is twice as large, but its middle still falls inside the one frame
    // drawn.
    const auto image = snapshot (c, scale);
    return image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
}

// Members are built in the order listed and destroyed in reverse, so the window goes before the
// undo fixture and the images.
struct SpriteWidgetFrames : public ::testing::Test
{
    WidgetImages images;
    UndoFixture f;
    TestWindow window;
};
} // namespace

TEST_F (SpriteWidgetFrames, ComponentsTakeTheGridAndOneFrameSize)
{
    SpriteComponent sprite;
    // A fresh component has a single-frame grid and counts as vertical.
    EXPECT_EQ (sprite.columns, 1);
    EXPECT_EQ (sprite.rows, 1);
    EXPECT_TRUE (sprite.vertical);

    sprite.setTopLeftPosition (5, 6);
    sprite.setSprite ("wide");
    // The component takes the size of one frame, 32 by 64 for "wide", and keeps its top-left
    // position; the grid is 32 columns by 4 rows.
    EXPECT_EQ (sprite.getBounds(), juce::Rectangle<int> (5, 6, 32, 64));
    EXPECT_EQ (sprite.columns, 32);
    EXPECT_EQ (sprite.rows, 4);
    EXPECT_FALSE (sprite.vertical);

    sprite.setSprite ("big-knob");
    // Two corners and an interior cell, each checked at both densities.
    for (auto [c, r] : { std::pair { 0, 0 }, std::pair { 31, 3 }, std::pair { 7, 2 } })
    {
        sprite.frameColumn = c;
        sprite.frameRow = r;
        EXPECT_EQ (middle (sprite), frameColour (c, r));
        EXPECT_EQ (middle (sprite, 2.0f), frameColour (c, r)) << "the @2x sheet at scale 2";
    }

    // Outside the sheet: the magenta placeholder, stretched over the whole component.
    sprite.frameColumn = 32;
    // "big-knob" frames are 4 by 4 pixels, so a column one past the last fills all 16 pixels with
    // the placeholder.
    EXPECT_EQ (countPixels (snapshot (sprite), magenta), 4 * 4);
}

TEST_F (SpriteWidgetFrames, ButtonsShowARowPerState)
{
    SpriteButton button;
    window.addAndMakeVisible (button);
    button.setTopLeftPosition (50, 50);
    button.setSprite ("button");
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (50, 50, 10, 8));

    const auto centre = window.centreOf (button);
    // Records the row shown outside, while hovering and while pressed; leaving first means every
    // call starts from outside, and look gives -1 when none of rows 0 to 5 matches.
    const auto rowsShown = [&]
    {
        juce::Array<int> rows;
        window.leave();
        const auto look = [&] { for (int r = 0; r < 6; ++r) if (middle (button) == frameColour (0, r)) return r; return -1; };
        rows.add (look());
        window.move (centre);
        rows.add (look());
        window.press (centre);
        rows.add (look());
        window.release (centre);
        window.leave();
        return rows;
    };

    // Under the default indices the toggle state alone does not move the rows.
    for (bool toggled : { false, true })
    {
        button.setToggleState (toggled, juce::dontSendNotification);
        EXPECT_EQ (rowsShown(), juce::Array<int> ({ 0, 1, 2 })) << toggled;
    }

    // The toggle state was left on by the loop above, and its group now starts at row 3.
    button.setFrameIndices (3, 1);
    EXPECT_EQ (rowsShown(), juce::Array<int> ({ 3, 4, 5 }));

    // Disabled (here through its parent): only the disabled group's normal frame.
    button.frames[SpriteButton::frameIndex (true, true, false, false)] = { 0, 1 };
    window.setEnabled (false);
    EXPECT_EQ (rowsShown(), juce::Array<int> ({ 1, 1, 1 }));
    window.setEnabled (true);

    // A frame beyond the sheet, inside the inset.
    button.frames[SpriteButton::frameIndex (true, false, false, false)] = { 0, 9 };
    button.spriteInset = { 2, 2, 2, 2 };
    // The 10 by 8 button less 2 pixels on each side leaves 6 by 4 pixels for the placeholder.
    EXPECT_EQ (countPixels (snapshot (button), magenta), 6 * 4);
}

TEST_F (SpriteWidgetFrames, ToggleButtonsFlipTheirParameterUndoably)
{
    SpriteParamToggleButton button;
    window.addAndMakeVisible (button);
    button.setSprite ("button");
    button.setTopLeftPosition (20, 20);

    // Set before attaching, so attach must read the parameter: 0.7 counts as on.
    f.processor->toggle->setValueNotifyingHost (0.7f);
    button.attach (f.processor->toggle, &f.reference);
    EXPECT_TRUE (button.getToggleState());
    EXPECT_EQ (button.getControlParameter(), f.processor->toggle);

    // The click writes 0 to the parameter and records one undo step.
    window.click (window.centreOf (button));
    EXPECT_EQ (f.processor->toggle->getValue(), 0.0f);
    EXPECT_FALSE (button.getToggleState());
    EXPECT_EQ (f.undoDescriptions(), juce::StringArray ("Button change Sync"));

    f.undo().undo();
    EXPECT_FLOAT_EQ (f.processor->toggle->getValue(), 0.7f);
    EXPECT_TRUE (button.getToggleState());

    // A change from another thread does not reach the button at once; its state follows only once
    // the message loop has run.
    std::thread automation ([&] { f.processor->toggle->setValueNotifyingHost (0.0f); });
    automation.join();
    EXPECT_TRUE (button.getToggleState());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! button.getToggleState(); }, waitGiveUpMs));

    // Detaching clears the toggle state; the click that follows records nothing, and the step
    // undone earlier stays redoable.
    button.attach (nullptr, &f.reference);
    EXPECT_FALSE (button.getToggleState());
    window.click (window.centreOf (button));
    EXPECT_FALSE (f.undo().canUndo()) << "an unbound button records nothing";
    EXPECT_EQ (f.undo().getRedoDescriptions(), juce::StringArray ("Button change Sync"));
}

//==============================================================================
TEST_F (SpriteWidgetFrames, KnobFramesFollowValueAndState)
{
    SpriteKnob knob;
    window.addAndMakeVisible (knob);
    knob.setTopLeftPosition (100, 100);
    knob.setParameter (f.processor->time, &f.reference);

    // Without a sheet: always frame (0, 0).
    knob.setValue (0.7, juce::dontSendNotification);
    knob.updateFrame();
    EXPECT_EQ (juce::Point<int> (knob.frameColumn, knob.frameRow), juce::Point<int> (0, 0));

    knob.setSprite ("big-knob");
    // The knob takes the width of one 4-pixel frame.
    EXPECT_EQ (knob.getWidth(), 4);
    knob.linesPerState = 4;

    // Reversed mirrors the mapping, so 0.0 shows the last cell and 1.0 the first.
    struct Case { double value; bool reversed; int column; int row; };
    const Case cases[] = {
        { 0.0, false, 0, 0 },  { 1.0, false, 31, 3 }, { 0.5, false, 0, 2 },
        { 0.25, false, 0, 1 }, { 0.0, true, 31, 3 },  { 1.0, true, 0, 0 },
    };

    for (const auto& c : cases)
    {
        knob.reversed = c.reversed;
        knob.setValue (c.value, juce::dontSendNotification);
        knob.updateFrame();
        EXPECT_EQ (juce::Point<int> (knob.frameColumn, knob.frameRow), juce::Point<int> (c.column, c.row)) << c.value << " " << c.reversed;
        EXPECT_EQ (middle (knob), frameColour (c.column, c.row));
    }

    knob.reversed = false;

    // One line per state: blocks of 32 frames, rows 0 to 3 by state.
    knob.linesPerState = 1;
    knob.overState = 1;
    knob.downState = 2;
    knob.setValue (0.0, juce::dontSendNotification);
    knob.updateFrame();
    const auto centre = window.centreOf (knob);
    window.move (centre);
    EXPECT_EQ (knob.frameRow, 1);
    window.press (centre);
    EXPECT_EQ (knob.frameRow, 2);
    window.release (centre);
    window.leave();
    EXPECT_EQ (knob.frameRow, 0);

    // Disabled without a disabled block: the other rules; with one: that block.
    knob.setEnabled (false);
    EXPECT_EQ (knob.frameRow, 0);
    knob.disabledState = 3;
    knob.updateFrame();
    EXPECT_EQ (knob.frameRow, 3);
    // The sheet has only 4 rows, so block 5 falls outside it and draws the placeholder over the
    // whole 4 by 4 knob.
    knob.disabledState = 5;
    knob.updateFrame();
    EXPECT_EQ (countPixels (snapshot (knob), magenta), 16) << "a block beyond the sheet";
    knob.setEnabled (true);

    // Automation reaches the frame through the message thread.
    std::thread automation ([&] { f.processor->time->setValueNotifyingHost (1.0f); });
    automation.join();
    // A normalised 1.0 with one line per state ends at column 31.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return knob.frameColumn == 31; }, waitGiveUpMs));
}

TEST_F (SpriteWidgetFrames, HoveringAKnobWithoutAnOverBlockPaintsNothing)
{
    SpriteKnob knob;
    window.addAndMakeVisible (knob);
    knob.setSprite ("big-knob");
    knob.setBounds (100, 100, 40, 40);

    // What the hover asks for, not what gets painted: the X server exposes the window whenever
    // it gets round to it, which on a loaded machine can be at any time.
    auto& repaints = countRepaintRequests (knob);
    window.move (window.centreOf (knob));
    window.leave();
    // Drains the posted messages so any deferred repaint is counted before the check.
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (repaints.count, 0);
    EXPECT_EQ (juce::Point<int> (knob.frameColumn, knob.frameRow), juce::Point<int> (0, 0));

    // Once an over block exists, hovering changes the row and so asks for a repaint.
    knob.overState = 1;
    window.move (window.centreOf (knob));
    EXPECT_EQ (knob.frameRow, 1);
    EXPECT_GT (repaints.count, 0) << "a frame of its own for hovering repaints";
}

//==============================================================================
TEST_F (SpriteWidgetFrames, SpriteMetersShowTheLevelsRow)
{
    SpriteVolumeMeter meter;
    meter.setSprite ("meter");
    // A meter frame is 5 pixels wide; the red fill below covers 5 by 2 pixels, the whole meter.
    EXPECT_EQ (meter.getBounds().getWidth(), 5);

    // No node: solid red.
    EXPECT_EQ (countPixels (snapshot (meter), juce::Colours::red), 5 * 2);

    struct Case { float level; int row; };
    // Rows follow level × 128, with 1.0 held to the last row, 127: 0.25 gives 32 and 0.5 gives 64.
    for (auto c : { Case { 0.5f, 64 }, Case { 1.0f, 127 }, Case { 0.0f, 0 }, Case { 0.25f, 32 } })
    {
        meter.levelChanged (c.level);
        EXPECT_EQ (meter.frameRow, c.row) << c.level;
        EXPECT_EQ (meter.frameColumn, 0);
    }

    // The graph's first child processor is expected to be a VolumeMeter.
    auto* node = dynamic_cast<qzfx::VolumeMeter*> (f.processor->graph.getChildProcessors()[0]);
    ASSERT_NE (node, nullptr);
    meter.meter = node;
    meter.levelChanged (0.5f);
    EXPECT_EQ (middle (meter), frameColour (0, 64));

    // An invalid range is red again.
    node->min->setValueNotifyingHost (1.0f);
    node->max->setValueNotifyingHost (0.0f);
    ASSERT_TRUE (node->isRangeInvalid());
    EXPECT_EQ (countPixels (snapshot (meter), juce::Colours::red), 5 * 2);
}

TEST (MultiVolumeMeter, BarsAreDrawnOnceTheirLengthReachesTheirThickness)
{
    struct Case { int orientation; float level; bool drawn; juce::Rectangle<float> bar; float radius; };
    // The bars run along the 37-pixel side and are 4 pixels thick, so a bar is drawn only once 37
    // × level reaches 4: 0.05 gives 1.85 and is dropped, 0.2 gives 7.4.
    const juce::Rectangle<int> bounds (10, 20, 37, 4);
    const Case cases[] = {
        { 1, 0.05f, false, {}, 2.0f },
        { 1, 0.2f, true, { 10.0f + 0.8f * 37.0f, 20.0f, 0.2f * 37.0f, 4.0f }, 2.0f },
        { 0, 0.2f, true, { 10.0f, 20.0f, 0.2f * 37.0f, 4.0f }, 2.0f },
        { 3, 1.0f, false, {}, 18.5f },
        { 7, 0.0f, false, {}, 18.5f },
    };

    for (const auto& c : cases)
    {
        float radius = 0.0f;
        const auto bar = lumidra::ui::meterBarRectangle (bounds, c.orientation, c.level, 10000.0f, radius);
        EXPECT_EQ (! bar.isEmpty(), c.drawn) << c.orientation << " " << c.level;
        EXPECT_FLOAT_EQ (radius, c.radius);

        if (c.drawn)
        {
            EXPECT_FLOAT_EQ (bar.getX(), c.bar.getX());
            EXPECT_FLOAT_EQ (bar.getWidth(), c.bar.getWidth());
        }
    }

    // The radius is half the thickness, capped by the fourth argument: here 2 is capped to 1.5.
    float radius = 0.0f;
    lumidra::ui::meterBarRectangle ({ 0, 0, 4, 37 }, 3, 0.5f, 1.5f, radius);
    EXPECT_FLOAT_EQ (radius, 1.5f);
}

TEST (MultiVolumeMeter, PollsItsNodesAndTurnsRedWhenOneIsGone)
{
    TarmelLookAndFeel lf;
    SimpleMultiVolumeMeter<2> meter;
    meter.setLookAndFeel (&lf);
    meter.setSize (37, 12);
    // Two 37 by 4 bars, at rows 0 and 8; orientation 1 makes both grow from the right edge.
    meter.meterBounds[0] = { 0, 0, 37, 4 };
    meter.meterBounds[1] = { 0, 8, 37, 4 };
    meter.orientation[0] = meter.orientation[1] = 1;

    // With no source, every pixel of both bars is red.
    EXPECT_EQ (countPixels (snapshot (meter), juce::Colours::red), 2 * 37 * 4) << "no sources";

    // A node that measures only while watched, as a plug-in's are: the bars watch it.
    auto node = std::make_unique<qzfx::VolumeMeter> (0);
    // setSource registers each bar as a watcher, so the node counts two and measures.
    node->setMeasuresOnlyWhileWatched (true);
    node->prepareToPlay (48000.0, 512);
    meter.setSource (0, node.get(), 0);
    meter.setSource (1, node.get(), 1);
    EXPECT_EQ (node->getNumWatchers(), 2);
    EXPECT_EQ (countPixels (snapshot (meter), juce::Colours::red), 0);

    // A loud block: both bars grow from the right edge in the meter colour.
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    for (int i = 0; i < 512; ++i)
        block.setSample (0, i, 1.0f), block.setSample (1, i, 1.0f);
    juce::MidiBuffer midi;
    node->processBlock (block, midi);
    // tick polls the node and stores its reading in level.
    meter.tick();
    ASSERT_GT (meter.level[0], 0.2f);
    const auto image = snapshot (meter);
    // Column 34 lies near the right edge, inside both bars, and shows the meter colour from the
    // look and feel.
    EXPECT_EQ (image.getPixelAt (34, 2), juce::Colour (0xFFA5DEFF));
    EXPECT_EQ (image.getPixelAt (34, 10), juce::Colour (0xFFA5DEFF));

    // Once the node is deleted, the next tick treats both sources as gone, and both bars turn
    // fully red again.
    node.reset();
    meter.tick();
    EXPECT_EQ (countPixels (snapshot (meter), juce::Colours::red), 2 * 37 * 4);
    // Detached before the local look and feel is destroyed.
    meter.setLookAndFeel (nullptr);
}

TEST (VolumeMeterWidgets, WatchTheirNodesForTheirLifetime)
{
    // Each attachment adds a watch, and replacing, clearing or destroying a widget removes it.
    qzfx::VolumeMeter a (0), b (1);
    {
        SpriteVolumeMeter sprite;
        SimpleMultiVolumeMeter<2> bars;
        sprite.meter = &a;
        bars.setSource (0, &a, 0);
        bars.setSource (1, &b, 0);
        EXPECT_EQ (a.getNumWatchers(), 2);
        EXPECT_EQ (b.getNumWatchers(), 1);

        sprite.meter = &b;
        bars.setSource (0, nullptr, 0);
        EXPECT_EQ (a.getNumWatchers(), 0);
        EXPECT_EQ (b.getNumWatchers(), 2);
    }
    EXPECT_EQ (b.getNumWatchers(), 0);

    // A node deleted under a sprite meter reads as none.
    auto node = std::make_unique<qzfx::VolumeMeter> (0);
    SpriteVolumeMeter sprite;
    sprite.meter = node.get();
    node.reset();
    // The meter field no longer points at the node once it has been deleted.
    EXPECT_EQ (sprite.meter.get(), nullptr);
    // With the field cleared, tick has no node to read.
    sprite.tick();
}
