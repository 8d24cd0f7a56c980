// A user session through real widgets in an editor window: each row is a gesture on a component,
// the parameter's value after it and the newest undo step; then the whole session is undone.

#include "UiTestSupport.h"

#include "ui/DraggableParamValue.h"
#include "ui/SpriteButton.h"
#include "ui/SpriteKnob.h"
#include "ui/TarmelAudioProcessorEditor.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace lumidra::test;

namespace
{
// Wraps the bare editor with one knob, one draggable value and one toggle, each bound to its own
// parameter of the test processor and recording its changes through the editor's undo manager
// reference.
struct SessionEditor : public BareEditor
{
    explicit SessionEditor (WidgetTestProcessor& p) : BareEditor (p)
    {
        knob.setSprite ("big-knob");
        knob.linesPerState = 4;
        knob.setBounds (100, 100, 40, 40);
        knob.setParameter (p.time, &undoManagerReference);

        value.setBounds (100, 200, 120, 30);
        value.setParameter (p.gain, &undoManagerReference);

        toggle.setSprite ("button");
        // The three bounds do not overlap, so a click or drag at one widget's centre reaches only
        // that widget.
        toggle.setBounds (300, 100, 20, 16);
        toggle.attach (p.toggle, &undoManagerReference);

        // Each widget has to be a visible child for the window's simulated mouse and keys to reach
        // it.
        for (auto* c : std::initializer_list<juce::Component*> { &knob, &value, &toggle })
            addAndMakeVisible (c);
    }

    SpriteKnob knob;
    DraggableParamValue value;
    SpriteParamToggleButton toggle;
};
} // namespace

TEST (ClickThrough, GesturesOnRealWidgetsBecomeParameterValuesAndUndoSteps)
{
    WidgetImages images;
    WidgetTestProcessor processor;
    TestWindow window (1094, 425);
    SessionEditor editor (processor);
    window.addAndMakeVisible (editor);

    auto& w = window;
    // Every gesture aims at a component's centre, in window coordinates.
    const auto at = [&] (juce::Component& c) { return w.centreOf (c); };
    // Expected gain values are written in decibels, then turned into linear gain and into the
    // parameter's normalised range, which is what getValue reports.
    const auto dbToNormalised = [&] (float db) { return processor.gain->convertTo0to1 (juce::Decibels::decibelsToGain (db)); };
    const auto typeInto = [&] (DraggableParamValue& v, const juce::String& text)
    {
        // The clock moves on a second first, so this double-click is not counted together with the
        // clicks of the gesture before it.
        w.advanceClock (1000);
        w.doubleClick (at (v));
        // An ASSERT inside this lambda ends only the lambda, not the test; without the focus, the
        // typed text would not reach the field.
        ASSERT_TRUE (v.editor.hasKeyboardFocus (false));
        w.type (text);
        w.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_FALSE (v.editor.isVisible());
    };

    // One gesture and its expected outcome: the parameter it must change, that parameter's
    // normalised value afterwards, the newest undo description and the total number of undo steps
    // so far.
    struct Row
    {
        const char* gesture;
        juce::RangedAudioParameter* parameter;
        std::function<void()> perform;
        float valueAfter;
        const char* newestUndo;
        int undoSteps;
    };

    // The "nan" row is refused: the gain must still hold the 0 dB value, and the step count stays
    // at 2 with the knob's step newest. The drag row expects the typed -6 dB value less 0.1 in
    // normalised units.
    const Row rows[] = {
        { "knob: drag up 45 px", processor.time,
          [&] { w.dragFromTo (at (editor.knob), at (editor.knob).translated (0.0f, -45.0f)); },
          0.14f, "Slider change Pre Delay", 1 },
        { "knob: Alt-click", processor.time,
          [&] { w.advanceClock (1000); w.click (at (editor.knob), juce::ModifierKeys::altModifier); },
          0.04f, "Slider change Pre Delay", 2 },
        { "value text: type nan", processor.gain,
          [&] { typeInto (editor.value, "nan"); },
          dbToNormalised (0.0f), "Slider change Pre Delay", 2 },
        { "value text: type -6", processor.gain,
          [&] { typeInto (editor.value, "-6"); },
          dbToNormalised (-6.0f), "EditableParamValue change Input Gain", 3 },
        { "value text: drag down 45 px", processor.gain,
          [&] { w.advanceClock (1000); w.dragFromTo (at (editor.value), at (editor.value).translated (0.0f, 45.0f)); },
          dbToNormalised (-6.0f) - 0.1f, "Slider change Input Gain", 4 },
        { "toggle: click", processor.toggle,
          [&] { w.advanceClock (1000); w.click (at (editor.toggle)); },
          1.0f, "Button change Sync", 5 },
    };

    // This is the manager the widgets were given through undoManagerReference, so their changes
    // land here.
    auto& undo = *editor.undoManagerReference.getUndoManager();
    juce::Array<float> before;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.gesture);
        // The value before each gesture is kept at the row's index, for the undo walk below.
        before.add (row.parameter->getValue());
        row.perform();

        EXPECT_NEAR (row.parameter->getValue(), row.valueAfter, 1.0e-4f);
        EXPECT_EQ (undo.getUndoDescription(), row.newestUndo);
        // The step count is cumulative over the session, so a row that records no step repeats the
        // previous row's count.
        EXPECT_EQ (undo.getUndoDescriptions().size(), row.undoSteps);
    }

    // The knob and the button show what the parameters hold.
    EXPECT_EQ (editor.knob.frameColumn, juce::roundToInt (0.04 * 127 + 0.0001) % 32);
    EXPECT_TRUE (editor.toggle.getToggleState());

    // Undo walks the session back, row by row (the refused row left no step).
    for (int i = (int) std::size (rows); --i >= 0;)
    {
        // A row whose count equals the count of the row before it added no step, so there is
        // nothing to undo for it; the first row compares against zero. With these rows only the
        // "nan" row is skipped, which leaves five undos.
        if (rows[i].undoSteps == (i > 0 ? rows[i - 1].undoSteps : 0))
            continue;

        SCOPED_TRACE (rows[i].gesture);
        ASSERT_TRUE (undo.undo());
        // Each undo must bring back the value from before that row's gesture, with a tighter
        // tolerance than the check after the gesture.
        EXPECT_NEAR (rows[i].parameter->getValue(), before[i], 1.0e-6f);
    }

    // After the five undos the history is empty, the toggle is off again and the knob shows the
    // restored value of the time parameter.
    EXPECT_FALSE (undo.canUndo());
    EXPECT_FALSE (editor.toggle.getToggleState());
    EXPECT_EQ (editor.knob.getValue(), (double) processor.time->getValue());
    window.removeChildComponent (&editor);
}
