// The rate-type radio buttons: one lit button per value of the parameter, following automation;
// a click on an unlit one is one undoable transaction inside a host gesture, on the lit one
// nothing.

#include "DelayEditorTestSupport.h"

#include "delay/editor/SpriteParamRadioButton.h"
#include "support/TestSupport.h"

#include <thread>

using namespace delaytest;

namespace
{
struct GestureCounter : public juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override   { starts += starting ? 1 : 0; }
    int starts = 0;
};

struct RadioButtonBehaviour : public DelayWidgetFixture
{
    RadioButtonBehaviour()
    {
        for (int i = 0; i < 3; ++i)
        {
            window.addAndMakeVisible (buttons[i]);
            buttons[i].setSprite (juce::StringArray { "sync-sync", "sync-bpm", "sync-ms" }[i]);
            buttons[i].setTopLeftPosition (40 + 60 * i, 40);
            buttons[i].attach (module().delayRateType, &reference, (float) i);
        }

        module().delayRateType->addListener (&gestures);
    }

    ~RadioButtonBehaviour() override
    {
        module().delayRateType->removeListener (&gestures);
    }

    juce::Array<bool> lit() const
    {
        juce::Array<bool> states;
        for (auto& b : buttons)
            states.add (b.getToggleState());
        return states;
    }

    SpriteParamRadioButton buttons[3];
    GestureCounter gestures;
};
} // namespace

TEST_F (RadioButtonBehaviour, ExactlyTheButtonOfTheCurrentChoiceIsLit)
{
    const auto initial = module().delayRateType->getIndex();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (buttons[i].getToggleState(), i == initial) << i;

    for (int choice : { 2, 0, 1 })
    {
        // Host automation from another thread: the light moves once the message thread runs.
        std::thread ([&] { module().delayRateType->setValueNotifyingHost (module().delayRateType->convertTo0to1 ((float) choice)); }).join();
        ASSERT_TRUE (lumidra::test::runMessageLoopUntil ([&] { return buttons[choice].getToggleState(); }, lumidra::test::waitGiveUpMs));

        juce::Array<bool> expected { false, false, false };
        expected.set (choice, true);
        EXPECT_EQ (lit(), expected) << choice;
    }

    EXPECT_EQ (buttons[1].getControlParameter(), module().delayRateType);

    // Unbound: off, and a click does nothing.
    buttons[1].attach (nullptr, nullptr, 1.0f);
    EXPECT_FALSE (buttons[1].getToggleState());
    buttons[1].triggerClick();
    ASSERT_TRUE (lumidra::test::runPostedMessages());
    EXPECT_TRUE (undoDescriptions().isEmpty());
}

TEST_F (RadioButtonBehaviour, ClickingAnUnlitButtonIsOneUndoableStep)
{
    module().delayRateType->setValueNotifyingHost (module().delayRateType->convertTo0to1 (0.0f));
    ASSERT_EQ (lit(), juce::Array<bool> ({ true, false, false }));

    // The lit button: nothing changes, nothing is recorded, no gesture.
    window.click (window.centreOf (buttons[0]));
    EXPECT_TRUE (undoDescriptions().isEmpty());
    EXPECT_EQ (gestures.starts, 0);

    window.click (window.centreOf (buttons[2]));
    EXPECT_EQ (module().delayRateType->getIndex(), 2);
    EXPECT_EQ (lit(), juce::Array<bool> ({ false, false, true }));
    EXPECT_EQ (undoDescriptions(), juce::StringArray ("Button change " + module().delayRateType->getName (1000)));
    EXPECT_EQ (gestures.starts, 1);

    undo().undo();
    EXPECT_EQ (module().delayRateType->getIndex(), 0);
    EXPECT_EQ (lit(), juce::Array<bool> ({ true, false, false }));
}
