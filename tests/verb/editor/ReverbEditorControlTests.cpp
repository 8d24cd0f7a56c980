// The reverb editor's controls as a musician meets them: switches lit exactly when on, header
// buttons showing the faces of their states, and values typed into its fields kept as typed, in
// one undo step, whether the field is left by Return or by a click.

#include "ReverbEditorTestSupport.h"

#include "EditorLooks.h"

using namespace lumidra::test;

TEST_F (ReverbEditorTest, SwitchesAreLitExactlyWhenOn)
{
    openEditor();
    auto& e = *editor;
    auto switches = headerSwitches (e);
    switches.push_back ({ "pre-delay sync", &e.reverbPreDelaySyncButton, parameterSwitch (processor->reverbModule.preDelaySyncParam) });
    switches.push_back ({ "mix lock", &e.globalMixLockButton, parameterSwitch (processor->globalMixLockParam) });
    expectLitExactlyWhenOn (switches);
}

TEST_F (ReverbEditorTest, HeaderButtonsShowTheFacesOfTheirStates)
{
    openEditor();
    expectHeaderButtonFaces (*editor);
}

TEST_F (ReverbEditorTest, TypedValuesStayAsTypedInOneUndoStepWhicheverWayTheFieldIsLeft)
{
    openEditor();
    TestWindow window (1094, 425);
    window.addAndMakeVisible (*wrapper);
    auto& e = *editor;
    const auto identity = [] (float plain) { return plain; };
    const auto decibels = [] (float gain) { return juce::Decibels::gainToDecibels (gain, -200.0f); };

    const std::vector<TypedValue> values {
        { "-12.5", processor->inOutGain.inputGainParam,
          [&] () -> juce::TextEditor& { window.click (window.centreOf (e.inputGainEditor)); return e.inputGainEditor; },
          decibels, -12.5f, 0.01f },
        { "-24.75", processor->inOutGain.inputGainParam,
          [&] () -> juce::TextEditor& { window.click (window.centreOf (e.inputGainEditor)); return e.inputGainEditor; },
          decibels, -24.75f, 0.01f },
        { "2.555", processor->reverbModule.decayTimeParam,
          [&] () -> juce::TextEditor& { window.doubleClick (window.centreOf (e.reverbTimeValue)); return e.reverbTimeValue.editor; },
          identity, 2.555f, 0.0005f },
    };

    // A spot of the header between the logo and the undo button: the editor itself takes the focus.
    expectTypedValuesKept (window, *e.undoManagerReference.getUndoManager(), values, { 232.0f, 37.0f });
    window.removeChildComponent (wrapper.get());
}

TEST_F (ReverbEditorTest, TypedTextReadsItsUnitAndTextThatIsNoNumberChangesNothingInEveryField)
{
    openEditor();
    TestWindow window (1094, 425);
    window.addAndMakeVisible (*wrapper);
    auto& e = *editor;
    auto& module = processor->reverbModule;
    const auto db = [] (float decibels) { return juce::Decibels::decibelsToGain (decibels); };
    const auto gainField = [&] (EditableParamValue& field) { return opensByClick (window, field); };
    const auto valueField = [&] (DraggableParamValue& value) { return opensByDoubleClick (window, value); };
    auto* input = processor->inOutGain.inputGainParam;
    auto* output = processor->inOutGain.outputGainParam;
    const std::optional<float> refused;

    // Each from a value away from 0 and the minimum, so that a text read as 0 would show.
    const std::vector<TypedText> texts {
        { "quiet", input, gainField (e.inputGainEditor), db (-24.0f), refused, 0.0f },
        { "0.0-12 dB", input, gainField (e.inputGainEditor), db (-24.0f), refused, 0.0f },
        { "-6dB", input, gainField (e.inputGainEditor), db (-24.0f), db (-6.0f), 1.0e-4f },
        { "-inf dB", output, gainField (e.outputGainEditor), db (-24.0f), 0.0f, 0.0f },
        { "loud", output, gainField (e.outputGainEditor), db (3.0f), refused, 0.0f },
        { "abc", module.decayTimeParam, valueField (e.reverbTimeValue), 4.0f, refused, 0.0f },
        { "1500ms", module.decayTimeParam, valueField (e.reverbTimeValue), 4.0f, 1.5f, 1.0e-4f },
        { "2.5 s", module.decayTimeParam, valueField (e.reverbTimeValue), 4.0f, 2.5f, 1.0e-4f },
        { "deep", module.depthParam, valueField (e.reverbDepthValue), 0.5f, refused, 0.0f },
        { "25%", module.depthParam, valueField (e.reverbDepthValue), 0.5f, 0.25f, 1.0e-5f },
        { "none", processor->duckerModule.amountParam, valueField (e.duckingAmountValue), 0.5f, refused, 0.0f },
        { "wet", processor->globalMixParam, valueField (e.globalMixValue), 0.5f, refused, 0.0f },
        { "75 %", processor->globalMixParam, valueField (e.globalMixValue), 0.5f, 0.75f, 1.0e-5f },
    };

    expectTypedTextsReadOrRefused (window, *e.undoManagerReference.getUndoManager(), texts, { 232.0f, 37.0f });

    // A stored -12.5 dB shows with its decimal.
    input->setValueNotifyingHost (input->convertTo0to1 (db (-12.5f)));
    runMessageLoopUntil ([&] { return e.inputGainEditor.getText() == "-12.5 dB"; }, waitGiveUpMs);
    EXPECT_EQ (e.inputGainEditor.getText(), "-12.5 dB");
    window.removeChildComponent (wrapper.get());
}
