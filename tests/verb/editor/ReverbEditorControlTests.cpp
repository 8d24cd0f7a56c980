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
