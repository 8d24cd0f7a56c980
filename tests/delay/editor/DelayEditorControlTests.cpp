// The delay editor's controls as a musician meets them: switches (ping-pong, the mix lock, the
// rate types and the header's) lit exactly when on, header buttons showing the faces of their
// states, and a time typed in ms kept as typed, in one undo step, whether the field is left by
// Return or by a click.

#include "DelayEditorTestSupport.h"

#include "EditorLooks.h"

using namespace delaytest;
using namespace lumidra::test;

TEST_F (DelayEditorTest, SwitchesAreLitExactlyWhenOn)
{
    openEditor();
    auto& e = *editor;
    auto switches = headerSwitches (e);
    switches.push_back ({ "pong", &e.delayPingPongButton, parameterSwitch (module().delayPingPong) });
    switches.push_back ({ "mix lock", &e.globalMixLockButton, parameterSwitch (processor->globalMixLockParam) });

    for (int type = 0; type < 3; ++type)
        switches.push_back ({ "rate type " + juce::String (type), &e.delayRateTypeButton[type],
                              [this, type] (bool on) { setPlain (module().delayRateType, (float) (on ? type : (type + 1) % 3)); } });

    expectLitExactlyWhenOn (switches);

    // Ping-pong is on by default: a fresh editor shows it lit.
    closeEditor();
    auto* pingPong = static_cast<juce::AudioProcessorParameter*> (module().delayPingPong);
    pingPong->setValueNotifyingHost (pingPong->getDefaultValue());
    openEditor();
    ASSERT_TRUE (module().delayPingPong->get());
    EXPECT_GT (faceLook (snapshot (editor->delayPingPongButton)).litShare, 0.5f);
}

TEST_F (DelayEditorTest, HeaderButtonsShowTheFacesOfTheirStates)
{
    openEditor();
    expectHeaderButtonFaces (*editor);
}

TEST_F (DelayEditorTest, ATimeTypedInMsStaysAsTypedInOneUndoStepWhicheverWayTheFieldIsLeft)
{
    openEditor();
    lumidra::test::TestWindow window (1094, 425);
    window.addAndMakeVisible (*wrapper);
    auto& e = *editor;
    setPlain (module().delayRateType, 2.0f);
    ASSERT_EQ (e.delayRateValue.parameter, module().delayRateMS);

    const std::vector<TypedValue> values {
        { "333.6", module().delayRateMS,
          [&] () -> juce::TextEditor& { window.doubleClick (window.centreOf (e.delayRateValue)); return e.delayRateValue.editor; },
          [] (float plain) { return plain; }, 333.6f, 0.01f },
    };

    // A spot of the header between the logo and the undo button: the editor itself takes the focus.
    expectTypedValuesKept (window, *e.undoManagerReference.getUndoManager(), values, { 232.0f, 37.0f });
    window.removeChildComponent (wrapper.get());
}
