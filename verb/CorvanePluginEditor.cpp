/*
 * Connects the reverb editor's controls to the processor's parameters and meters, then adjusts
 * what the generated layout produced. initModuleDisplay creates reverbModuleDisplay and binds
 * sliders, buttons, value texts, gain editors and level meters. It must run before initUI_pregen
 * and initUI_postgen, which both dereference that display. initUI_postgen builds the mode icons,
 * sets sprite frames, places the ducking meter and registers with the tempo broadcaster. After
 * that, the global-enable parameter controls visibility and enabled state, and tempo changes
 * update the pre-delay snap step.
 */
#include "verb/CorvanePluginEditor.h"

#include "fx/AlgorithmicReverb.h"
#include "ui/FontCache.h"
#include "ui/GraphicsResource.h"
#include "ui/ModeBrowser.h"
#include "ui/ModeLabel.h"
#include "ui/TarmelLookAndFeel.h"
#include "ui/ValueEditor.h"
#include "verb/CorvanePluginProcessor.h"

#include <cmath>

CorvanePluginEditor::CorvanePluginEditor (CorvanePluginProcessor& processorToUse)
    : TarmelAudioProcessorEditor (processorToUse), processor (processorToUse)
{
}

// Undoes the tempo registration made in initUI_postgen before any member is destroyed, so a tempo
// change cannot call into a half-destroyed editor.
CorvanePluginEditor::~CorvanePluginEditor()
{
    // Nothing may reach this editor while its members go.
    processor.tempoBroadcaster.removeChangeListener (this);
    detachFromProcessor();
}

//==============================================================================
void CorvanePluginEditor::initModuleDisplay()
{
    auto* modeManager = processor.getModeManager();
    jassert (modeManager != nullptr);

    // Destroys the previous display first, so the old and new displays never exist together.
    reverbModuleDisplay.reset();
    reverbModuleDisplay = std::make_unique<ModuleDisplay> (processor, &undoManagerReference, *modeManager);
    reverbModuleDisplay->initProgrammaticLabelAndBrowser();

    auto& module = processor.reverbModule;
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

    // A knob and its value text are bound to the same parameter, so both follow it and both record
    // into the same undo history.
    for (const auto& [slider, parameter] : sliders)
        slider->setParameter (parameter, &undoManagerReference);

    reverbPreDelaySyncButton.attach (module.preDelaySyncParam, &undoManagerReference);
    globalMixLockButton.attach (processor.globalMixLockParam, &undoManagerReference);

    // The big value texts keep one colour in every state.
    const juce::Colour valueColour (0xFFDFC7E6);
    const std::pair<DraggableParamValue*, float> values[] = { { &reverbTimeValue, 24.0f },
                                                              { &reverbDepthValue, 18.0f },
                                                              { &globalMixValue, 16.0f } };

    // Each value text gets font 3 from the cache at its own height, for example 24 for the reverb
    // time.
    for (const auto& [value, height] : values)
    {
        value->setFont (FontCache::getInstance()->getFont (3, height));

        // Every state colour is overwritten, so hover, focus or disable never tints these texts.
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
        editor->applyFontToAllText (editor->getFont().withHeight (14.0f).withExtraKerningFactor (0.0f));
        editor->spaceBeforeLabel = true;
        editor->applyColour (juce::TextEditor::textColourId, juce::Colour (0xFF9298BD));
        editor->applyColour (juce::TextEditor::highlightColourId, juce::Colour (0xFF9298BD));
        editor->applyColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xFF1E1E1E));
        editor->applyColour (juce::CaretComponent::caretColourId, juce::Colour (0xFFCCDFF6));
        // The gain editors show their state by opacity alone, from 0.8 when focused down to 0.4
        // when disabled.
        editor->setStateAlpha (EditableParamValue::normalState, 0.6f);
        editor->setStateAlpha (EditableParamValue::overState, 0.7f);
        editor->setStateAlpha (EditableParamValue::focusedState, 0.8f);
        editor->setStateAlpha (EditableParamValue::disabledState, 0.4f);
        editor->updateText();
    }

    // Two meters per side, one for each stereo channel of the same node.
    for (int channel = 0; channel < 2; ++channel)
    {
        inputMeter[channel].meter = processor.inputMeter;
        inputMeter[channel].channel = channel;
        // Repaints at once so the new node's state shows without waiting for a tick.
        // SpriteVolumeMeter::tick only repaints on a change.
        inputMeter[channel].repaint();
        outputMeter[channel].meter = processor.outputMeter;
        outputMeter[channel].channel = channel;
        outputMeter[channel].repaint();
    }
}

//==============================================================================
void CorvanePluginEditor::initUI_postgen()
{
    auto& display = *reverbModuleDisplay;

    // Remembers where the first icon sits before any other icon is stacked on it.
    if (! display.modeIcons.isEmpty() && display.modeIcons[0] != nullptr)
        display.iconRestPosition = display.modeIcons[0]->getPosition();

    // Larger click areas around the small mode arrows; the pictures stay where they are.
    display.prevModeButton.spriteInset = juce::BorderSize<int> (25, 20, 25, 10);
    // The bounds grow by 20 on the left, 10 on the right and 25 above and below. The sprite inset
    // (top, left, bottom, right) equals that growth, so the picture stays put. The next button
    // mirrors this.
    display.prevModeButton.setBounds (display.prevModeButton.getBounds().withTrimmedLeft (-20).withTrimmedRight (-10)
                                                                          .withTrimmedTop (-25).withTrimmedBottom (-25));
    display.nextModeButton.spriteInset = juce::BorderSize<int> (25, 10, 25, 20);
    display.nextModeButton.setBounds (display.nextModeButton.getBounds().withTrimmedLeft (-10).withTrimmedRight (-20)
                                                                          .withTrimmedTop (-25).withTrimmedBottom (-25));

    // One icon per named mode icon, stacked on the first one.
    if (! display.modeIcons.isEmpty() && display.modeIcons[0] != nullptr)
    {
        auto* first = display.modeIcons[0];
        auto* iconParent = first->getParentComponent();
        juce::Component* below = first;

        for (int i = 0; i < display.modeIconNames.size(); ++i)
        {
            const auto& name = display.modeIconNames[i];
            auto* icon = i < display.modeIcons.size() ? display.modeIcons[i] : nullptr;

            if (icon == nullptr)
            {
                icon = new SpriteComponent();
                icon->setInterceptsMouseClicks (false, false);
                display.modeIcons.set (i, icon);
            }

            auto* resources = GraphicsResource::getInstance();

            if (auto* entry = resources->entries[name])
            {
                // Each mode icon's sprite is read as one column of two rows.
                entry->columns = 1;
                entry->rows = 2;
            }

            // A mode whose icon the plug-in does not embed shows no icon.
            if (! resources->hasImage (name))
            {
                icon->setVisible (false);
                continue;
            }

            icon->setSprite (name);

            // The first icon, and any icon already in the parent, is skipped here. Each new icon
            // takes the first icon's bounds and goes directly above the previously stacked one, so
            // the icons follow name order in z-order.
            if (iconParent != nullptr && icon->getParentComponent() != iconParent)
            {
                icon->setBounds (first->getBounds());
                icon->setVisible (true);
                iconParent->addChildComponent (icon, iconParent->getIndexOfChildComponent (below) + 1);
                below = icon;
            }
        }
    }

    display.updateActiveState();
    display.updateModeIcons (false);

    for (auto* knob : { &reverbTimeKnob, &reverbDepthKnob, &reverbModKnob, &reverbPreDelayKnob, &reverbColorKnob })
    {
        knob->linesPerState = 4;
        knob->updateFrame();
    }

    for (auto* knob : { &reverbModKnob, &reverbPreDelayKnob, &reverbColorKnob })
    {
        // These three knobs use state 1 for their disabled look.
        knob->disabledState = 1;
        knob->updateFrame();
    }

    reverbTimeKnob.setMouseDragSensitivity (600);

    // Off: rows 0, 1, 2, 2; on: rows 3, 4, 5, 5; the disabled look the same.
    const auto setSwitchFrames = [] (SpriteButton& button)
    {
        const int rows[4] = { 0, 1, 2, 2 };

        // Sixteen frames in groups of four: groups 0 and 1 take rows 0, 1, 2, 2, and groups 2 and
        // 3 take rows 3 to 5. For example, frames[9] is group 2, k 1, which is row 4.
        for (int group = 0; group < 4; ++group)
            for (int k = 0; k < 4; ++k)
                button.frames[group * 4 + k] = { 0, rows[k] + (group >= 2 ? 3 : 0) };

        button.repaint();
    };

    setSwitchFrames (reverbPreDelaySyncButton);

    processor.tempoBroadcaster.addChangeListener (this);
    // Sets the snap step straight away, because the listener only fires on a later tempo change.
    updatePreDelaySnapStep();

    auto* reverb = processor.reverbModule.algorithmicReverb;
    // With no algorithmic reverb the button is bound to no parameter.
    reverbResetButton.bind (reverb != nullptr ? reverb->muteParam : nullptr, &processor.processingLock);

    // Recorded before the ducking meter is added at this index, which places the meter just below
    // the knob.
    duckingShapeKnobZIndex = getIndexOfChildComponent (&duckingShapeKnob);

    globalMixKnob.linesPerState = 4;
    globalMixKnob.updateFrame();

    setSwitchFrames (globalMixLockButton);

    const juce::int32 shapeStates[3] = { 0, 1, 2 };
    juce::int32* shapeFields[3] = { &duckingShapeKnob.normalState, &duckingShapeKnob.overState, &duckingShapeKnob.downState };

    for (int i = 0; i < 3; ++i)
    {
        // Makes normal, over and down use states 0, 1 and 2, refreshing the frame after each.
        if (*shapeFields[i] != shapeStates[i])
            *shapeFields[i] = shapeStates[i];

        duckingShapeKnob.updateFrame();
    }

    for (int bar = 0; bar < 2; ++bar)
    {
        duckingMeter.setSource (bar, processor.duckerModule.meter, bar);
        // Orientation 1 grows each bar from the right edge.
        duckingMeter.orientation[bar] = 1;
    }

    duckingMeter.setColour (TarmelLookAndFeel::meterBarColourId, juce::Colours::white);

    auto& bars = duckingMeter.meterBounds;
    // The layout gives the bars in editor coordinates, for example {914, 299, 37, 4} and {914,
    // 307, 37, 4}, whose union is {914, 299, 37, 12}. If one bar is empty, the other alone gives
    // the area.
    const auto area = bars[0].isEmpty() ? bars[1] : (bars[1].isEmpty() ? bars[0] : bars[0].getUnion (bars[1]));

    // After shifting, the bars are {0, 0, 37, 4} and {0, 8, 37, 4}, local to the meter placed at
    // the area.
    for (auto& bar : bars)
        bar = bar.translated (-area.getX(), -area.getY());

    duckingMeter.setBounds (area);
    duckingMeter.setVisible (true);
    addChildComponent (duckingMeter, duckingShapeKnobZIndex);

    // Applies the current enable state, because onGlobalEnableChanged only reacts to later
    // changes.
    applyGlobalEnable();
}

//==============================================================================
void CorvanePluginEditor::applyGlobalEnable()
{
    const auto* enable = processor.globalEnableParam;
    // A missing enable parameter counts as on. Otherwise the value must be at least 0.5.
    const bool on = enable == nullptr || static_cast<const juce::AudioProcessorParameter*> (enable)->getValue() >= 0.5f;

    // The time and depth knobs are hidden while off; the controls listed below are only disabled.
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

    // Returns 0 when sync is off or missing, or when the host tempo is not finite or not positive.
    if (sync == nullptr || static_cast<const juce::AudioProcessorParameter*> (sync)->getValue() < 0.5f
        || ! std::isfinite (bpm) || bpm <= 0.0)
        return 0.0f;

    // One sixteenth of a beat in milliseconds. At 120 bpm that is 1000 / (2 × 16) = 31.25.
    return (float) (1000.0 / (bpm / 60.0 * 16.0));
}

void CorvanePluginEditor::updatePreDelaySnapStep()
{
    reverbPreDelayKnob.snapSteps[0] = preDelaySnapStep();
}

void CorvanePluginEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &processor.tempoBroadcaster)
        updatePreDelaySnapStep();

    // Always forwards to the base, including for the tempo broadcaster.
    TarmelAudioProcessorEditor::changeListenerCallback (source);
}
