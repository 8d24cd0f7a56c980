/*
 * Builds the delay's editor by binding its knobs, value fields, buttons and handle sliders to the
 * processor's parameters through undoManagerReference, then tuning sprite frames and track
 * geometry once the generated layout has placed them. Both layout steps dereference
 * delayModuleDisplay, so initModuleDisplay has to have created it before initUI_pregen and
 * initUI_postgen run. A rate-type change arriving on any thread goes through rateTypeRefresh to
 * updateRateControls, which rebinds the rate knob and text. Tap tempo writes the ms rate as one
 * undo step. The destructor unbinds every bound widget before the members are destroyed.
 */
#include "delay/editor/CorvanePluginEditor.h"

#include "delay/processor/CorvanePluginProcessor.h"
#include "framework/undo/ChangeParameterAction.h"
#include "framework/undo/TargetedUndoManager.h"
#include "ui/EditorLayoutSteps.h"
#include "ui/FontCache.h"
#include "ui/ModeBrowser.h"
#include "ui/ModeLabel.h"

CorvanePluginEditor::CorvanePluginEditor (CorvanePluginProcessor& processorToUse)
    : TarmelAudioProcessorEditor (processorToUse), processor (processorToUse)
{
    // The handler captures this; the button is a member, so it cannot outlive the editor.
    tapTempoButton.onClick = [this] { onTapTempo(); };
}

CorvanePluginEditor::~CorvanePluginEditor()
{
    // Nothing may reach this editor while its members go: a widget unbinds itself only in its
    // base's destructor, after its own part is gone, while automation may still call it.
    detachFromProcessor();

    // A null parameter and null undo manager unbind each slider. The list has to cover every
    // slider bound in initModuleDisplay or updateRateControls, or that one stays bound until its
    // base destructor runs.
    for (auto* slider : std::initializer_list<TarmelSlider*> {
             &delayRateKnob, &delayFeedbackKnob, &delayRateValue, &delayFeedbackValue, &delayCustomBPMValue,
             &delayLpfSlider, &delayHpfSlider, &duckingAmountValue, &duckingShapeKnob, &globalMixKnob,
             &globalMixValue, &inputKnob, &outputKnob })
        slider->setParameter (nullptr, nullptr);

    // The third argument is the value a radio button selects; with no parameter it only detaches.
    for (auto& button : delayRateTypeButton)
        button.attach (nullptr, nullptr, 0.0f);

    delayPingPongButton.attach (nullptr, nullptr);
    globalMixLockButton.attach (nullptr, nullptr);
    inputGainEditor.bind (nullptr, nullptr);
    outputGainEditor.bind (nullptr, nullptr);
    // The display goes before the editor's own members are torn down, so it stops listening while
    // the editor is still whole.
    delayModuleDisplay.reset();
}

//==============================================================================
void CorvanePluginEditor::initModuleDisplay()
{
    auto* modeManager = processor.getModeManager();
    jassert (modeManager != nullptr);

    // Resetting first destroys any earlier display, with its listeners, before the new one is
    // built; assigning alone would construct the new one while the old still exists.
    delayModuleDisplay.reset();
    // The processor is passed twice: once as the base processor type, and once as the delay
    // processor that modeChosen uses to reach the ping-pong parameter.
    delayModuleDisplay = std::make_unique<DelayModuleDisplay> (processor, &undoManagerReference, *modeManager, processor);
    delayModuleDisplay->initProgrammaticLabelAndBrowser();

    auto& module = processor.delayModule;
    const juce::Colour valueColour (0xFFDFC7E6);

    // Gives a value field its font height and one colour for every state and for its text editor,
    // so the field looks the same whatever state it is in.
    const auto style = [&valueColour] (DraggableParamValue& value, float height)
    {
        value.setFont (FontCache::getInstance()->getFont (3, height));

        for (auto& colour : value.stateColours)
            colour = valueColour;

        value.editor.applyColour (juce::TextEditor::textColourId, valueColour);
    };

    // The rate knob and rate text are not bound here: their parameter depends on the rate type, so
    // updateRateControls binds them.
    delayCustomBPMValue.setParameter (module.delayRateBPM, &undoManagerReference);
    style (delayRateValue, 24.0f);
    delayFeedbackKnob.setParameter (module.delayFeedback, &undoManagerReference);
    delayFeedbackValue.setParameter (module.delayFeedback, &undoManagerReference);
    style (delayFeedbackValue, 18.0f);
    delayPingPongButton.attach (module.delayPingPong, &undoManagerReference);

    // Button i selects rate-type index i; updateRateControls treats 1 as the custom tempo and 2 as
    // ms.
    for (int i = 0; i < 3; ++i)
        delayRateTypeButton[i].attach (module.delayRateType, &undoManagerReference, (float) i);

    delayLpfSlider.setParameter (module.delayLPFCutoff, &undoManagerReference);
    delayHpfSlider.setParameter (module.delayHPFCutoff, &undoManagerReference);
    // The processor lets the cutoffs cross (the filters then meet between them); the handles
    // keep them in order instead.
    delayLpfSlider.pushAlong (delayHpfSlider, true);
    delayHpfSlider.pushAlong (delayLpfSlider, false);
    duckingAmountValue.setParameter (processor.duckerModule.amountParam, &undoManagerReference);
    duckingShapeKnob.setParameter (processor.duckerModule.shapeParam, &undoManagerReference);
    globalMixKnob.setParameter (processor.globalMixParam, &undoManagerReference);
    globalMixValue.setParameter (processor.globalMixParam, &undoManagerReference);
    style (globalMixValue, 16.0f);
    globalMixLockButton.attach (processor.globalMixLockParam, &undoManagerReference);
    inputKnob.setParameter (processor.inOutGain.inputGainParam, &undoManagerReference);
    outputKnob.setParameter (processor.inOutGain.outputGainParam, &undoManagerReference);

    // Pairs each gain field with its parameter so both fields are styled and bound the same way.
    const std::pair<EditableParamValue*, juce::RangedAudioParameter*> gains[] = {
        { &inputGainEditor, processor.inOutGain.inputGainParam },
        { &outputGainEditor, processor.inOutGain.outputGainParam },
    };

    for (const auto& [editor, parameter] : gains)
    {
        lumidra::ui::styleGainEditor (*editor);
        editor->bind (parameter, &undoManagerReference);
    }

    lumidra::ui::bindLevelMeters (inputMeter, outputMeter, processor.inputMeter, processor.outputMeter);
}

//==============================================================================
void CorvanePluginEditor::initUI_postgen()
{
    lumidra::ui::finishModuleDisplayLayout (*delayModuleDisplay);

    // linesPerState only takes effect once updateFrame recomputes the frame.
    for (auto* knob : { &delayRateKnob, &delayFeedbackKnob })
    {
        knob->linesPerState = 4;
        knob->updateFrame();
    }

    lumidra::ui::setSwitchFrames (delayPingPongButton, 3, 0);

    for (auto& button : delayRateTypeButton)
    {
        button.setFrameIndices (1, 1);

        // These overrides come after setFrameIndices, so that call cannot replace them.
        for (int state = 8; state < 16; ++state)
            button.frames[state] = { 0, 0 };

        button.repaint();
    }

    // Starting at the track origin less the left inset puts the handle picture's left edge at the
    // origin. Adding filterTrackLength to the handle width leaves the handle exactly 179 pixels of
    // travel. This depends on setSprite having already set handleWidth and handleHeight in the
    // layout.
    for (auto* slider : { &delayLpfSlider, &delayHpfSlider })
    {
        const auto origin = slider == &delayLpfSlider ? lpfTrackOrigin : hpfTrackOrigin;
        slider->setBounds (origin - slider->spriteInset.getLeft(), slider->getY(),
                           slider->handleWidth + filterTrackLength, slider->handleHeight);
        // A drag of one track length spans the whole value range.
        slider->setMouseDragSensitivity (filterTrackLength);
        // The low-pass fill runs from the right end to the handle, the high-pass fill from the
        // left end.
        slider->fillOrigin = slider == &delayLpfSlider ? 1.0f : 0.0f;
        slider->repaint();
    }

    tapTempoButton.setFrameIndices (0, 0);

    for (int group = 0; group < 4; ++group)
    {
        // States 2 and 3 of each of the four groups of four states show frame {0, 1}, overriding
        // what setFrameIndices chose.
        tapTempoButton.frames[group * 4 + 2] = { 0, 1 };
        tapTempoButton.frames[group * 4 + 3] = { 0, 1 };
    }

    tapTempoButton.repaint();

    // The rate controls are bound here, after the layout has placed them.
    updateRateControls();

    // The knob's child index is read before the meter is added, so placeDuckingMeter can position
    // the meter relative to the knob.
    duckingShapeKnobZIndex = getIndexOfChildComponent (&duckingShapeKnob);

    globalMixKnob.linesPerState = 4;
    globalMixKnob.updateFrame();

    lumidra::ui::setSwitchFrames (globalMixLockButton, 0, 3);

    // Each state index is followed by updateFrame, so the frame shown follows each assignment.
    duckingShapeKnob.normalState = 0;
    duckingShapeKnob.updateFrame();
    duckingShapeKnob.overState = 1;
    duckingShapeKnob.updateFrame();
    duckingShapeKnob.downState = 2;
    duckingShapeKnob.updateFrame();

    lumidra::ui::placeDuckingMeter (*this, duckingMeter, processor.duckerModule.meter, duckingShapeKnobZIndex);

    // Runs last, so every control set up above takes the current enable state.
    applyGlobalEnable();
}

//==============================================================================
void CorvanePluginEditor::updateRateControls()
{
    auto& module = processor.delayModule;
    const auto type = module.delayRateType->getIndex();

    delayCustomBPMValue.setVisible (type == 1);

    // Type 2 binds the time in ms. Types 0 and 1 both bind the note value; type 1 also shows the
    // custom tempo field.
    juce::RangedAudioParameter* rate = type == 2 ? static_cast<juce::RangedAudioParameter*> (module.delayRateMS)
                                                 : static_cast<juce::RangedAudioParameter*> (module.delayRateSync);
    delayRateKnob.setParameter (rate, &undoManagerReference);
    delayRateValue.setParameter (rate, &undoManagerReference);

    // The time shows its unit "ms"; a note value shows its name alone.
    const bool showUnit = rate == module.delayRateMS;
    delayRateValue.showLabel = showUnit;
    delayRateValue.editor.showLabel = showUnit;
    delayRateValue.editor.updateText();
    // Adding or dropping the unit changes the text width, so the field has to lay itself out
    // again.
    delayRateValue.layoutDirty = true;
    delayRateValue.repaint();
}

void CorvanePluginEditor::parameterValueChanged (int parameterIndex, float newValue)
{
    TarmelAudioProcessorEditor::parameterValueChanged (parameterIndex, newValue);

    auto* rateType = processor.delayModule.delayRateType;

    if (rateType == nullptr || parameterIndex != rateType->getParameterIndex())
        return;

    // Only a rate-type change gets this far; request defers updateRateControls instead of
    // rebinding on the calling thread.
    rateTypeRefresh.request();
}

void CorvanePluginEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    TarmelAudioProcessorEditor::changeListenerCallback (source);
}

void CorvanePluginEditor::onTapTempo()
{
    const auto now = juce::Time::getHighResolutionTicks();
    const auto previous = lastTapTicks;
    // Each tap, accepted or not, becomes the reference for the next one. A pause longer than the
    // range therefore only re-arms the button.
    lastTapTicks = now;

    // The first tap only arms the button, however long the machine has been up.
    if (previous < 0)
        return;

    const auto interval = (float) (juce::Time::highResolutionTicksToSeconds (now - previous)) * 1000.0f;
    auto& module = processor.delayModule;
    const auto& range = module.delayRateMS->getNormalisableRange();

    // The negated form also rejects a NaN interval. The upper bound is exclusive, so an interval
    // equal to range.end is ignored.
    if (! (interval >= range.start && interval < juce::jmax (range.start, range.end)))
        return;

    auto* manager = undoManagerReference.getUndoManager();

    // Without an undo manager nothing is changed at all, not even the rate type.
    if (manager == nullptr)
        return;

    // One transaction holds both changes, so a single undo restores the previous rate type and
    // time together.
    manager->beginNewTransaction ("Set delay time by tap button");

    const auto current = [] (juce::AudioProcessorParameter* p) { return p->getValue(); };
    auto* rateType = module.delayRateType;

    // The type is changed only when it is not already ms, so the undo step holds no empty change.
    if (rateType->getIndex() != 2)
        manager->perform (new ChangeParameterAction (manager->processor, rateType->getParameterIndex(),
                                                     current (rateType), rateType->convertTo0to1 (2.0f)));

    auto* rateMs = module.delayRateMS;
    // The interval is mapped through the parameter's own range; the current normalised value is
    // kept as the undo value.
    manager->perform (new ChangeParameterAction (manager->processor, rateMs->getParameterIndex(),
                                                 current (rateMs), rateMs->convertTo0to1 (interval)));
}

//==============================================================================
void CorvanePluginEditor::applyGlobalEnable()
{
    const auto* enable = processor.globalEnableParam;
    // With no enable parameter everything stays on; otherwise the normalised value must reach 0.5.
    const bool on = enable == nullptr || static_cast<const juce::AudioProcessorParameter*> (enable)->getValue() >= 0.5f;

    // The two main knobs are hidden; the other controls below are only disabled.
    delayRateKnob.setVisible (on);
    delayFeedbackKnob.setVisible (on);

    for (auto* c : std::initializer_list<juce::Component*> {
             &delayRateValue, &delayFeedbackValue, &delayCustomBPMValue, &delayPingPongButton, &delayLpfSlider,
             &delayHpfSlider, &tapTempoButton, &delayRateTypeButton[0], &delayRateTypeButton[1], &delayRateTypeButton[2],
             &duckingAmountValue, &duckingShapeKnob, &duckingMeter, &globalMixKnob, &globalMixValue, &globalMixLockButton })
        c->setEnabled (on);
}

void CorvanePluginEditor::onGlobalEnableChanged (bool)
{
    // The argument is ignored; applyGlobalEnable reads the parameter itself.
    applyGlobalEnable();
}
