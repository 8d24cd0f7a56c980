/*
 * Gives the reverb editor its behaviour around the generated layout. initModuleDisplay creates the
 * mode display and binds every knob, value text, button and gain field to the processor's
 * parameters. initUI_pregen and initUI_postgen both dereference reverbModuleDisplay, so
 * initModuleDisplay must have run before them. initUI_postgen tunes sprite frames, subscribes to
 * the processor's tempo broadcaster and places the ducking meter. From then on, each broadcast
 * recomputes the pre-delay knob's first snap step from the host tempo and the sync switch, and
 * globalEnable decides which controls are shown or enabled.
 */
#include "verb/editor/CorvanePluginEditor.h"

#include "fx/reverb/AlgorithmicReverb.h"
#include "ui/EditorLayoutSteps.h"
#include "ui/FontCache.h"
#include "ui/GraphicsResource.h"
#include "ui/ModeBrowser.h"
#include "ui/ModeLabel.h"
#include "ui/TarmelLookAndFeel.h"
#include "ui/ValueEditor.h"
#include "verb/processor/CorvanePluginProcessor.h"

#include <cmath>

CorvanePluginEditor::CorvanePluginEditor (CorvanePluginProcessor& processorToUse)
    : TarmelAudioProcessorEditor (processorToUse), processor (processorToUse)
{
}

CorvanePluginEditor::~CorvanePluginEditor()
{
    // Nothing may reach this editor while its members go.
    processor.tempoBroadcaster.removeChangeListener (this);
    detachFromProcessor();

    // The display exists only once initModuleDisplay has run, hence the null check before it stops
    // listening.
    if (reverbModuleDisplay != nullptr)
        reverbModuleDisplay->stopListening();
}

//==============================================================================
void CorvanePluginEditor::initModuleDisplay()
{
    auto* modeManager = processor.getModeManager();
    jassert (modeManager != nullptr);

    // Resetting first destroys any earlier display before the new one is constructed, so a
    // repeated call never has two displays alive at once.
    reverbModuleDisplay.reset();
    reverbModuleDisplay = std::make_unique<ModuleDisplay> (processor, &undoManagerReference, *modeManager);
    reverbModuleDisplay->initProgrammaticLabelAndBrowser();

    auto& module = processor.reverbModule;
    // Decay time, depth and global mix each drive two widgets, a knob and a draggable value, bound
    // to the same parameter and the same undo manager.
    const std::pair<TarmelSlider*, juce::RangedAudioParameter*> sliders[] = {
        { &reverbTimeKnob, module.decayTimeParam },
        { &reverbDepthKnob, module.depthParam },
        { &reverbModKnob, module.lowColorParam },
        { &reverbPreDelayKnob, module.preDelayParam },
        { &reverbColorKnob, module.hiColorParam },
        { &reverbTimeValue, module.decayTimeParam },
        { &reverbDepthValue, module.depthParam },
        { &duckingAmountValue, processor.duckerModule.amountParam },
        { &duckingShapeKnob, processor.duckerModule.shapeParam },
        { &globalMixKnob, processor.globalMixParam },
        { &globalMixValue, processor.globalMixParam },
        { &inputKnob, processor.inOutGain.inputGainParam },
        { &outputKnob, processor.inOutGain.outputGainParam },
    };

    for (const auto& [slider, parameter] : sliders)
        slider->setParameter (parameter, &undoManagerReference);

    reverbPreDelaySyncButton.attach (module.preDelaySyncParam, &undoManagerReference);
    globalMixLockButton.attach (processor.globalMixLockParam, &undoManagerReference);

    // The big value texts keep one colour in every state.
    const juce::Colour valueColour (0xFFDFC7E6);
    const std::pair<DraggableParamValue*, float> values[] = { { &reverbTimeValue, 24.0f },
                                                              { &reverbDepthValue, 18.0f },
                                                              { &globalMixValue, 16.0f } };

    for (const auto& [value, height] : values)
    {
        value->setFont (FontCache::getInstance()->getFont (3, height));

        // Every state colour is overwritten, so hover and pressed states draw the text in the same
        // colour; the inline text editor used for typing gets it too.
        for (auto& colour : value->stateColours)
            colour = valueColour;

        value->editor.applyColour (juce::TextEditor::textColourId, valueColour);
    }

    const std::pair<EditableParamValue*, juce::RangedAudioParameter*> gains[] = {
        { &inputGainEditor, processor.inOutGain.inputGainParam },
        { &outputGainEditor, processor.inOutGain.outputGainParam },
    };

    for (const auto& [editor, parameter] : gains)
    {
        editor->bind (parameter, &undoManagerReference);
        lumidra::ui::styleGainEditor (*editor);
    }

    lumidra::ui::bindLevelMeters (inputMeter, outputMeter, processor.inputMeter, processor.outputMeter);
}

//==============================================================================
void CorvanePluginEditor::initUI_postgen()
{
    lumidra::ui::finishModuleDisplayLayout (*reverbModuleDisplay);

    for (auto* knob : { &reverbTimeKnob, &reverbDepthKnob, &reverbModKnob, &reverbPreDelayKnob, &reverbColorKnob })
    {
        // Each knob sprite holds four frame rows per state; updateFrame has to follow every such
        // change or the old frame stays drawn.
        knob->linesPerState = 4;
        knob->updateFrame();
    }

    for (auto* knob : { &reverbModKnob, &reverbPreDelayKnob, &reverbColorKnob })
    {
        // The three small tweak knobs switch to frame state 1 when disabled, which is how
        // applyGlobalEnable's setEnabled changes their look.
        knob->disabledState = 1;
        knob->updateFrame();
    }

    // 600 pixels of drag cover the decay knob's whole 0.2 to 75 second range.
    reverbTimeKnob.setMouseDragSensitivity (600);

    // Off: rows 0, 1, 2, 2; on: rows 3, 4, 5, 5; the disabled look the same.
    lumidra::ui::setSwitchFrames (reverbPreDelaySyncButton, 0, 3);

    // Subscribing before the first update means no tempo change after this point is missed; the
    // update then seeds the step from the tempo already recorded.
    processor.tempoBroadcaster.addChangeListener (this);
    updatePreDelaySnapStep();

    auto* reverb = processor.reverbModule.algorithmicReverb;
    // Without an algorithmic reverb the button gets no parameter; either way it also receives the
    // processor's processing lock.
    reverbResetButton.bind (reverb != nullptr ? reverb->muteParam : nullptr, &processor.processingLock);

    // The knob's child index is taken before the meter is placed, so placeDuckingMeter can use
    // that index.
    duckingShapeKnobZIndex = getIndexOfChildComponent (&duckingShapeKnob);

    globalMixKnob.linesPerState = 4;
    globalMixKnob.updateFrame();

    lumidra::ui::setSwitchFrames (globalMixLockButton, 0, 3);

    // Forces the shape knob's normal, over and down states onto frames 0, 1 and 2, redrawing after
    // each.
    const juce::int32 shapeStates[3] = { 0, 1, 2 };
    juce::int32* shapeFields[3] = { &duckingShapeKnob.normalState, &duckingShapeKnob.overState, &duckingShapeKnob.downState };

    for (int i = 0; i < 3; ++i)
    {
        if (*shapeFields[i] != shapeStates[i])
            *shapeFields[i] = shapeStates[i];

        duckingShapeKnob.updateFrame();
    }

    lumidra::ui::placeDuckingMeter (*this, duckingMeter, processor.duckerModule.meter, duckingShapeKnobZIndex);

    // Called last, so the enable state reaches controls that were already fully configured above.
    applyGlobalEnable();
}

//==============================================================================
void CorvanePluginEditor::applyGlobalEnable()
{
    const auto* enable = processor.globalEnableParam;
    // A missing globalEnable parameter counts as on; otherwise a normalised value of 0.5 or more
    // is on.
    const bool on = enable == nullptr || static_cast<const juce::AudioProcessorParameter*> (enable)->getValue() >= 0.5f;

    // The two big knobs are hidden outright, while the remaining controls stay visible but are
    // disabled.
    reverbTimeKnob.setVisible (on);
    reverbDepthKnob.setVisible (on);

    for (auto* c : std::initializer_list<juce::Component*> { &reverbTimeValue, &reverbDepthValue, &reverbModKnob,
                                                             &reverbPreDelayKnob, &reverbColorKnob, &reverbPreDelaySyncButton,
                                                             &duckingAmountValue, &duckingShapeKnob, &duckingMeter,
                                                             &globalMixKnob, &globalMixValue, &globalMixLockButton })
        c->setEnabled (on);
}

void CorvanePluginEditor::onGlobalEnableChanged (bool)
{
    applyGlobalEnable();
}

void CorvanePluginEditor::parameterValueChanged (int parameterIndex, float newValue)
{
    TarmelAudioProcessorEditor::parameterValueChanged (parameterIndex, newValue);
}

float CorvanePluginEditor::preDelaySnapStep() const
{
    auto* sync = processor.reverbModule.preDelaySyncParam;
    const double bpm = processor.getHostTempo();

    // Sync off or absent, or a tempo that is non-finite or not positive, all give a step of 0.
    if (sync == nullptr || static_cast<const juce::AudioProcessorParameter*> (sync)->getValue() < 0.5f
        || ! std::isfinite (bpm) || bpm <= 0.0)
        return 0.0f;

    // A sixteenth of a beat in milliseconds: bpm / 60 beats per second times 16; at 120 bpm that
    // is 32 per second, so 1000 / 32 = 31.25 ms, the same as 3750 / 120.
    return (float) (1000.0 / (bpm / 60.0 * 16.0));
}

void CorvanePluginEditor::updatePreDelaySnapStep()
{
    // Only the first snap step is written; any other entries of snapSteps are left untouched.
    reverbPreDelayKnob.snapSteps[0] = preDelaySnapStep();
}

void CorvanePluginEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Other broadcasters go straight to the base handling; the tempo broadcaster updates the step
    // first, then falls through to the base as well.
    if (source == &processor.tempoBroadcaster)
        updatePreDelaySnapStep();

    TarmelAudioProcessorEditor::changeListenerCallback (source);
}
