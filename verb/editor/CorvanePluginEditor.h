#pragma once

#include "ui/DraggableParamValue.h"
#include "ui/EditableParamValue.h"
#include "ui/ModuleDisplay.h"
#include "ui/SpriteButton.h"
#include "ui/SpriteKnob.h"
#include "ui/TarmelAudioProcessorEditor.h"
#include "ui/VolumeMeters.h"
#include "verb/editor/ResetButton.h"

#include <memory>

class CorvanePluginProcessor;

/** Lumidra Verb's editor: the base editor's header, pop-ups and credit screen plus the reverb's
    controls: the mode selector, decay-time, depth, tone and pre-delay knobs with the pre-delay
    sync, the ducker's amount and shape with its two-bar meter, the global mix and its lock, the
    input and output gains with their value fields and level meters, and the reset button of the
    self-muting reverb. While the pre-delay sync is on, pre-delay drags snap to sixteenths of a
    beat at the host tempo.

    Message thread only (parameter notifications from other threads are moved there by the base
    editor and the widgets). */
class CorvanePluginEditor : public TarmelAudioProcessorEditor
{
public:
    explicit CorvanePluginEditor (CorvanePluginProcessor& processorToUse);
    ~CorvanePluginEditor() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    /** The tempo broadcaster: the pre-delay knob's snap step; then the base's handling. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    /** The generated layout. */
    void initUI_pregen() override;
    void initModuleDisplay() override;
    void initUI_postgen() override;
    void onGlobalEnableChanged (bool bypassed) override;

    /** Shows, hides, enables and disables the reverb's controls from "globalEnable". */
    void applyGlobalEnable();
    /** 3750 / bpm ms while the pre-delay sync is on, else 0 (and 0 for a tempo that is not a
        positive number). */
    float preDelaySnapStep() const;
    void updatePreDelaySnapStep();

    CorvanePluginProcessor& processor;
    std::unique_ptr<ModuleDisplay> reverbModuleDisplay;
    SpriteKnob reverbTimeKnob;
    SpriteKnob reverbDepthKnob;
    SpriteKnob reverbModKnob;
    SpriteKnob reverbPreDelayKnob;
    SpriteKnob reverbColorKnob;
    DraggableParamValue reverbTimeValue;
    DraggableParamValue reverbDepthValue;
    SpriteParamToggleButton reverbPreDelaySyncButton;
    ResetButton reverbResetButton;
    DraggableParamValue duckingAmountValue;
    SpriteKnob duckingShapeKnob;
    SimpleMultiVolumeMeter<2> duckingMeter;
    SpriteKnob globalMixKnob;
    DraggableParamValue globalMixValue;
    SpriteParamToggleButton globalMixLockButton;
    SpriteVolumeMeter inputMeter[2];
    SpriteVolumeMeter outputMeter[2];
    SpriteKnob inputKnob;
    SpriteKnob outputKnob;
    EditableParamValue inputGainEditor;
    EditableParamValue outputGainEditor;

private:
    int duckingShapeKnobZIndex = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanePluginEditor)
};
