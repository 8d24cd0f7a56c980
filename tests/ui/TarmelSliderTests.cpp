// The parameter-bound slider: binding, user changes as undoable transactions inside host gestures,
// snapping, automation from other threads, the Alt-click quiet time and the value box.

#include "UiTestSupport.h"

#include "framework/undo/ChangeParameterAction.h"
#include "ui/TarmelSlider.h"
#include "ui/ValueEditor.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace lumidra::test;

namespace
{
struct PlainSlider : public TarmelSlider
{
    PlainSlider() : TarmelSlider (juce::Slider::RotaryHorizontalVerticalDrag) {}
    void paint (juce::Graphics&) override {}
};

/** Counts the host gestures of one parameter. */
struct GestureCounter : public juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p)   { parameter.addListener (this); }
    ~GestureCounter() override                                                  { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override                  { ++(starting ? begun : ended); }

    juce::AudioProcessorParameter& parameter;
    int begun = 0, ended = 0;
};

struct TarmelSliderEditing : public ::testing::Test
{
    TarmelSliderEditing()
    {
        window.addAndMakeVisible (slider);
        slider.setBounds (100, 100, 60, 60);
    }

    UndoFixture f;
    TestWindow window;
    PlainSlider slider;
};
} // namespace

TEST_F (TarmelSliderEditing, ConstructionSetsTheRangeDragAndVelocitySettings)
{
    EXPECT_EQ (slider.getMinimum(), 0.0);
    EXPECT_EQ (slider.getMaximum(), 1.0);
    EXPECT_EQ (slider.getInterval(), 0.0);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (slider.getMouseDragSensitivity(), 450);
    EXPECT_DOUBLE_EQ (slider.getVelocitySensitivity(), 0.339);
    EXPECT_EQ (slider.getVelocityThreshold(), 1);
    EXPECT_DOUBLE_EQ (slider.getVelocityOffset(), 0.036);
    EXPECT_TRUE (slider.getVelocityModeIsSwappable());
    EXPECT_FALSE (slider.getVelocityBasedMode());
    EXPECT_TRUE (slider.getWantsKeyboardFocus());
    EXPECT_FALSE (slider.isDoubleClickReturnEnabled());
    EXPECT_EQ (slider.getThumbRadius(), 12);

    struct Linear : public TarmelSlider
    {
        Linear() : TarmelSlider (juce::Slider::LinearHorizontal) {}
        void paint (juce::Graphics&) override {}
    } linear;
    EXPECT_EQ (linear.getMouseDragSensitivity(), 250);
}

TEST_F (TarmelSliderEditing, BindingTakesTheValueAndRecordsNothing)
{
    f.processor->time->setValueNotifyingHost (0.25f);
    GestureCounter gestures (*f.processor->time);

    slider.setParameter (f.processor->time, &f.reference);
    ASSERT_TRUE (runPostedMessages());

    EXPECT_EQ ((float) slider.getValue(), 0.25f);
    EXPECT_FALSE (f.undo().canUndo());
    EXPECT_EQ (gestures.begun, 0);
    EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
    EXPECT_EQ ((float) slider.getDoubleClickReturnValue(), 0.04f);
    EXPECT_EQ (slider.getControlParameter(), f.processor->time);

    slider.setParameter (nullptr, &f.reference);
    EXPECT_FALSE (slider.isDoubleClickReturnEnabled());
    EXPECT_EQ (slider.getControlParameter(), nullptr);
}

TEST_F (TarmelSliderEditing, ADragIsOneTransactionInOneGestureAndUndoRestores)
{
    slider.setParameter (f.processor->time, &f.reference);
    GestureCounter gestures (*f.processor->time);
    const auto before = f.processor->time->getValue();

    // 450 px for the full range: 45 px up is a tenth, over three intermediate values.
    const auto centre = window.centreOf (slider);
    window.dragFromTo (centre, centre.translated (0.0f, -45.0f), 3);

    EXPECT_NEAR (f.processor->time->getValue(), before + 0.1f, 1.0e-5f);
    EXPECT_NEAR (slider.getValue(), f.processor->time->getValue(), 1.0e-6);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
    EXPECT_EQ (f.undoDescriptions(), juce::StringArray ("Slider change Pre Delay"));

    f.undo().undo();
    EXPECT_FLOAT_EQ (f.processor->time->getValue(), before);
    EXPECT_EQ ((float) slider.getValue(), before);
}

TEST_F (TarmelSliderEditing, ArrowKeysStepInTheirOwnTransaction)
{
    slider.setParameter (f.processor->time, &f.reference);
    f.undo().beginNewTransaction ("Another control");
    f.undo().perform (new ChangeParameterAction (f.undo().processor, f.processor->gain->getParameterIndex(), 0.5f, 0.6f));
    GestureCounter gestures (*f.processor->time);

    slider.grabKeyboardFocus();
    ASSERT_TRUE (slider.hasKeyboardFocus (false));
    window.pressKey (juce::KeyPress (juce::KeyPress::upKey));

    EXPECT_GT (f.processor->time->getValue(), 0.04f);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (f.undoDescriptions(), juce::StringArray ({ "Slider change Pre Delay", "Another control" }));

    // The host gesture stays open for a next step, and ends on its own.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return gestures.ended == 1; }, waitGiveUpMs));

    f.undo().undo();
    EXPECT_FLOAT_EQ (f.processor->time->getValue(), 0.04f);
    EXPECT_FLOAT_EQ (f.processor->gain->getValue(), 0.6f);
}

TEST_F (TarmelSliderEditing, ArrowKeyStepsWithinHalfASecondAreOneGestureAndOneUndoStep)
{
    slider.setParameter (f.processor->time, &f.reference);
    GestureCounter gestures (*f.processor->time);
    auto* p = f.processor->time;
    juce::uint32 nowMs = 100000;
    slider.getStepGesture().clock = [&nowMs] { return nowMs; };
    slider.grabKeyboardFocus();
    const auto before = p->getValue();

    // Five steps, each 400 ms after the last: one run, however long it takes in all.
    for (int i = 0; i < 5; ++i)
    {
        window.pressKey (juce::KeyPress (juce::KeyPress::upKey));
        nowMs += 400;
    }

    const auto afterFive = p->getValue();
    EXPECT_GT (afterFive, before);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (f.undoDescriptions(), juce::StringArray ("Slider change Pre Delay"));

    // 500 ms after the last step a new step is a step of its own.
    nowMs += 100;
    window.pressKey (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (gestures.begun, 2);
    EXPECT_EQ (gestures.ended, 1);
    EXPECT_EQ (f.undoDescriptions().size(), 2);

    // Another control's change in between: the next step does not join its transaction.
    f.undo().beginNewTransaction ("Another control");
    f.undo().perform (new ChangeParameterAction (f.undo().processor, f.processor->gain->getParameterIndex(), 0.5f, 0.6f));
    const auto beforeLast = p->getValue();
    window.pressKey (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_EQ (gestures.begun, 3);
    EXPECT_EQ (f.undoDescriptions(), juce::StringArray ({ "Slider change Pre Delay", "Another control",
                                                          "Slider change Pre Delay", "Slider change Pre Delay" }));

    // Undo takes each run back to the value before its first step.
    for (auto value : { beforeLast, beforeLast, afterFive, before })
    {
        ASSERT_TRUE (f.undo().undo());
        EXPECT_FLOAT_EQ (p->getValue(), value);
    }

    // Every gesture begun is ended: the last one on its own.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return gestures.ended == gestures.begun; }, waitGiveUpMs));
}

TEST_F (TarmelSliderEditing, WheelNotchesCloseTogetherAreOneGestureAndOneUndoStep)
{
    slider.setParameter (f.processor->time, &f.reference);
    GestureCounter gestures (*f.processor->time);
    auto* p = f.processor->time;
    const auto before = p->getValue();
    const auto centre = window.centreOf (slider);

    // Ten notches over 300 ms of event time (and far less real time).
    for (int i = 0; i < 10; ++i)
        window.wheel (centre);

    const auto afterTen = p->getValue();
    EXPECT_GT (afterTen, before + 0.05f);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (f.undoDescriptions(), juce::StringArray ("Slider change Pre Delay"));

    // The gesture ends half a second after the last notch; a later notch is a step of its own.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return gestures.ended == 1; }, waitGiveUpMs));
    window.wheel (centre);
    EXPECT_EQ (gestures.begun, 2);
    EXPECT_EQ (f.undoDescriptions().size(), 2);

    // Another control's step in between: the next notch does not join that transaction.
    f.undo().beginNewTransaction ("Another control");
    f.undo().perform (new ChangeParameterAction (f.undo().processor, f.processor->gain->getParameterIndex(), 0.5f, 0.6f));
    const auto beforeLast = p->getValue();
    window.wheel (centre, -0.1f);
    EXPECT_EQ (gestures.begun, 3);
    EXPECT_EQ (gestures.ended, 2);
    EXPECT_EQ (f.undoDescriptions(), juce::StringArray ({ "Slider change Pre Delay", "Another control",
                                                          "Slider change Pre Delay", "Slider change Pre Delay" }));

    // Undo takes each wheel movement back to the value before its first notch.
    const float expected[] = { beforeLast, beforeLast, afterTen, before };
    for (auto value : expected)
    {
        ASSERT_TRUE (f.undo().undo());
        EXPECT_FLOAT_EQ (p->getValue(), value);
    }

    EXPECT_FLOAT_EQ (f.processor->gain->getValue(), 0.5f);

    // A drag right after a notch ends the wheel's gesture before its own begins.
    window.wheel (centre);
    window.advanceClock (1000);
    window.dragFromTo (centre, centre.translated (0.0f, -20.0f));
    EXPECT_EQ (gestures.begun, gestures.ended);
    EXPECT_EQ (f.undoDescriptions().size(), 2);
}

TEST_F (TarmelSliderEditing, APressWithoutMovementIsAGestureWithoutAnAction)
{
    slider.setParameter (f.processor->time, &f.reference);
    GestureCounter gestures (*f.processor->time);

    window.click (window.centreOf (slider));

    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
    EXPECT_FALSE (f.undo().canUndo());
}

TEST_F (TarmelSliderEditing, DoubleClickAndAltClickResetToTheDefaultAsOneTransaction)
{
    slider.setParameter (f.processor->time, &f.reference);

    for (int altClick = 0; altClick < 2; ++altClick)
    {
        f.processor->time->setValueNotifyingHost (0.5f);
        f.undo().clearUndoHistory();
        window.advanceClock (1000);

        if (altClick == 1)
            window.click (window.centreOf (slider), juce::ModifierKeys::altModifier);
        else
            window.doubleClick (window.centreOf (slider));

        EXPECT_FLOAT_EQ (f.processor->time->getValue(), 0.04f) << altClick;
        EXPECT_EQ (f.undoDescriptions(), juce::StringArray ("Slider change Pre Delay")) << altClick;
        EXPECT_EQ (slider.getControlParameter() == nullptr, altClick == 1);
    }

    // The host learns of the parameter again 500 ms after the Alt-click.
    slider.lastAltClickTime -= 499;
    EXPECT_EQ (slider.getControlParameter(), nullptr);
    slider.lastAltClickTime -= 1;
    EXPECT_EQ (slider.getControlParameter(), f.processor->time);
}

TEST_F (TarmelSliderEditing, SnapsDragsToStepsOfThePlainValue)
{
    slider.setParameter (f.processor->time, &f.reference);
    auto* p = f.processor->time;
    const auto snapped = [&] (float plain, juce::Slider::DragMode mode = juce::Slider::absoluteDrag)
    {
        return p->convertFrom0to1 ((float) slider.snapValue (p->convertTo0to1 (plain), mode));
    };

    EXPECT_FLOAT_EQ (snapped (50.0f), 50.0f);   // steps 0: off

    // A sixteenth of a beat at 120 BPM: 3750 / bpm ms.
    slider.snapSteps[0] = 3750.0f / 120.0f;

    struct Case { float plain; float expected; };
    for (auto c : { Case { 50.0f, 62.5f }, Case { 40.0f, 31.25f }, Case { 46.875f, 62.5f }, Case { 499.0f, 500.0f } })
        EXPECT_FLOAT_EQ (snapped (c.plain), c.expected) << c.plain;

    EXPECT_FLOAT_EQ (snapped (50.0f, juce::Slider::notDragging), 50.0f);

    // Shift uses the second step, 0 here: free movement.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    EXPECT_FLOAT_EQ (snapped (50.0f), 50.0f);
    juce::ModifierKeys::currentModifiers = {};

    // A step that does not divide the range never snaps past its end.
    slider.snapSteps[0] = 30.0f;
    EXPECT_FLOAT_EQ (snapped (499.0f), 500.0f);
}

TEST_F (TarmelSliderEditing, AutomationFromAnotherThreadArrivesThroughTheMessageLoop)
{
    slider.setParameter (f.processor->time, &f.reference);
    ASSERT_TRUE (runPostedMessages());

    std::thread automation ([&] { f.processor->time->setValueNotifyingHost (0.75f); });
    automation.join();

    EXPECT_EQ ((float) slider.getValue(), 0.04f);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return (float) slider.getValue() == 0.75f; }, waitGiveUpMs));
    EXPECT_FALSE (f.undo().canUndo());

    // A slider closed before its refresh runs is simply gone.
    auto doomed = std::make_unique<PlainSlider>();
    doomed->setParameter (f.processor->time, &f.reference);
    std::thread again ([&] { f.processor->time->setValueNotifyingHost (0.1f); });
    again.join();
    doomed.reset();
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ ((float) slider.getValue(), 0.1f);
}

TEST_F (TarmelSliderEditing, UnboundOrWithoutHistoryChangesAreNotRecorded)
{
    slider.setValue (0.7, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.processor->time->getValue(), 0.04f);

    slider.setParameter (f.processor->time, nullptr);
    slider.setValue (0.7, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.processor->time->getValue(), 0.7f);
    EXPECT_FALSE (f.undo().canUndo());
}

TEST_F (TarmelSliderEditing, TheValueBoxFadesInOnPressAndHidesAfterRelease)
{
    WidgetImages images;
    slider.setParameter (f.processor->time, &f.reference);
    slider.createValueEditor (20, 30, "value-editor");
    auto& box = *slider.valueEditor;

    EXPECT_EQ (box.getParentComponent(), &window);
    EXPECT_EQ (box.getBounds(), juce::Rectangle<int> (20, 30, 40, 20));
    EXPECT_FALSE (box.isVisible());
    EXPECT_EQ (box.getControlParameter(), f.processor->time);
    EXPECT_EQ (box.editor.getText(), f.processor->time->getCurrentValueAsText() + "ms");

    // Timed from before the press: the fade's own clock starts inside it, so a slow machine can
    // only make the time seen here longer.
    const auto centre = window.centreOf (slider);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    window.press (centre);
    EXPECT_TRUE (box.isVisible());
    EXPECT_LT (box.getAlpha(), 0.5f);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return box.getAlpha() == 1.0f; }, waitGiveUpMs));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 60.0);

    window.release (centre);
    EXPECT_TRUE (box.isTimerRunning());
    EXPECT_EQ (box.getTimerInterval(), 1500);

    // Pressed again before it hid: it stays.
    window.press (centre);
    EXPECT_FALSE (box.isTimerRunning());
    EXPECT_TRUE (box.isVisible());
    window.release (centre);

    box.timerCallback();
    EXPECT_FALSE (box.isVisible());
    EXPECT_FALSE (box.isTimerRunning());
}
