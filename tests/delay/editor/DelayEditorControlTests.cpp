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
    // The header's switches are joined by ping-pong, the mix lock and the three rate-type buttons.
    // Each entry gets a setter that turns it on or off.
    switches.push_back ({ "pong", &e.delayPingPongButton, parameterSwitch (module().delayPingPong) });
    switches.push_back ({ "mix lock", &e.globalMixLockButton, parameterSwitch (processor->globalMixLockParam) });

    // The rate types share one choice parameter, so a button is switched off by choosing the next
    // type instead. For example, turning type 2 off selects type 0.
    for (int type = 0; type < 3; ++type)
        switches.push_back ({ "rate type " + juce::String (type), &e.delayRateTypeButton[type],
                              [this, type] (bool on) { setPlain (module().delayRateType, (float) (on ? type : (type + 1) % 3)); } });

    expectLitExactlyWhenOn (switches);

    // Ping-pong is on by default: a fresh editor shows it lit.
    closeEditor();
    // The editor is closed first so that the reopened editor reads the default state when it
    // opens. The cast reaches setValueNotifyingHost on the base parameter class.
    auto* pingPong = static_cast<juce::AudioProcessorParameter*> (module().delayPingPong);
    pingPong->setValueNotifyingHost (pingPong->getDefaultValue());
    openEditor();
    ASSERT_TRUE (module().delayPingPong->get());
    // A litShare above one half means most of the button's face reads as lit.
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
    // The wrapper sits in a real window so that clicks land at screen positions on the controls.
    lumidra::test::TestWindow window (1094, 425);
    window.addAndMakeVisible (*wrapper);
    auto& e = *editor;
    // Rate type 2 is milliseconds, which swaps the rate field to delayRateMS, as the next line
    // asserts.
    setPlain (module().delayRateType, 2.0f);
    ASSERT_EQ (e.delayRateValue.parameter, module().delayRateMS);

    // The text to type, the parameter it sets, how the field is opened (a double-click on the rate
    // value), the mapping from the plain value to the expected one (identity here), the expected
    // value and its tolerance.
    const std::vector<TypedValue> values {
        { "333.6", module().delayRateMS,
          [&] () -> juce::TextEditor& { window.doubleClick (window.centreOf (e.delayRateValue)); return e.delayRateValue.editor; },
          [] (float plain) { return plain; }, 333.6f, 0.01f },
    };

    // A spot of the header between the logo and the undo button: the editor itself takes the focus.
    expectTypedValuesKept (window, *e.undoManagerReference.getUndoManager(), values, { 232.0f, 37.0f });
    // The wrapper belongs to the fixture and the window is local, so the wrapper is detached
    // before the window is destroyed.
    window.removeChildComponent (wrapper.get());
}

TEST_F (DelayEditorTest, TypedTextReadsItsUnitAndTextThatIsNoNumberChangesNothingInEveryField)
{
    openEditor();
    lumidra::test::TestWindow window (1094, 425);
    window.addAndMakeVisible (*wrapper);
    auto& e = *editor;
    // The input gain's plain values are linear gains, so the expectations are given in dB and
    // converted.
    const auto db = [] (float decibels) { return juce::Decibels::decibelsToGain (decibels); };
    // Gain editors open on a single click, while draggable value fields need a double-click.
    const auto gainField = [&] (EditableParamValue& field) { return opensByClick (window, field); };
    const auto valueField = [&] (DraggableParamValue& value) { return opensByDoubleClick (window, value); };
    auto* input = processor->inOutGain.inputGainParam;
    // An empty optional marks text that must be refused, leaving the parameter at its starting
    // value.
    const std::optional<float> refused;
    // The note parameter's plain value is the index of the note's name, so typing "1/2D" must land
    // on the entry named "1/2d".
    const auto noteIndex = [&] (const char* name) { return (float) module().noteNames.indexOf (name); };

    // The note value first: the rate field shows the sync parameter.
    setPlain (module().delayRateType, 0.0f);
    ASSERT_EQ (e.delayRateValue.parameter, module().delayRateSync);

    const std::vector<TypedText> notes {
        { "fast", module().delayRateSync, valueField (e.delayRateValue), noteIndex ("1/4"), refused, 0.0f },
        { "1/8", module().delayRateSync, valueField (e.delayRateValue), noteIndex ("1/4"), noteIndex ("1/8"), 1.0e-4f },
        { "1/2D", module().delayRateSync, valueField (e.delayRateValue), noteIndex ("1/4"), noteIndex ("1/2d"), 1.0e-4f },
        { "quiet", input, gainField (e.inputGainEditor), db (-24.0f), refused, 0.0f },
        { "-6dB", input, gainField (e.inputGainEditor), db (-24.0f), db (-6.0f), 1.0e-4f },
        { "more", module().delayFeedback, valueField (e.delayFeedbackValue), 0.4f, refused, 0.0f },
        { "55 %", module().delayFeedback, valueField (e.delayFeedbackValue), 0.4f, 0.55f, 1.0e-5f },
        { "none", processor->duckerModule.amountParam, valueField (e.duckingAmountValue), 0.5f, refused, 0.0f },
        { "wet", processor->globalMixParam, valueField (e.globalMixValue), 0.5f, refused, 0.0f },
    };
    expectTypedTextsReadOrRefused (window, *e.undoManagerReference.getUndoManager(), notes, { 232.0f, 37.0f });

    // Rate type 1 is a custom tempo, which brings up the BPM field.
    setPlain (module().delayRateType, 1.0f);
    ASSERT_TRUE (e.delayCustomBPMValue.isVisible());
    const std::vector<TypedText> tempo {
        { "fast", module().delayRateBPM, valueField (e.delayCustomBPMValue), 120.0f, refused, 0.0f },
        { "90 bpm", module().delayRateBPM, valueField (e.delayCustomBPMValue), 120.0f, 90.0f, 1.0e-3f },
    };
    expectTypedTextsReadOrRefused (window, *e.undoManagerReference.getUndoManager(), tempo, { 232.0f, 37.0f });

    setPlain (module().delayRateType, 2.0f);
    ASSERT_EQ (e.delayRateValue.parameter, module().delayRateMS);
    // In ms mode, "0.25 s" is read as 250 ms and "1500ms" is read without a space, while a word is
    // refused.
    const std::vector<TypedText> time {
        { "long", module().delayRateMS, valueField (e.delayRateValue), 500.0f, refused, 0.0f },
        { "0.25 s", module().delayRateMS, valueField (e.delayRateValue), 500.0f, 250.0f, 1.0e-3f },
        { "1500ms", module().delayRateMS, valueField (e.delayRateValue), 500.0f, 1500.0f, 1.0e-3f },
    };
    expectTypedTextsReadOrRefused (window, *e.undoManagerReference.getUndoManager(), time, { 232.0f, 37.0f });
    window.removeChildComponent (wrapper.get());
}
