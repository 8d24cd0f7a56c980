#pragma once

#include "delay/editor/DelayModuleDisplay.h"
#include "delay/editor/SpriteHandleSlider.h"
#include "delay/editor/SpriteParamRadioButton.h"
#include "ui/DraggableParamValue.h"
#include "ui/EditableParamValue.h"
#include "ui/ParameterRefresh.h"
#include "ui/SpriteButton.h"
#include "ui/SpriteKnob.h"
#include "ui/TarmelAudioProcessorEditor.h"
#include "ui/VolumeMeters.h"

#include <memory>

class CorvanePluginProcessor;

/** Lumidra Delay's editor: the base editor's header, pop-ups and credit screen plus the delay's
    controls: the mode selector (whose modes may set ping-pong), the rate knob and text bound to
    the note value or the time in ms by the rate type, the custom tempo, the three rate-type
    buttons and tap tempo, feedback, ping-pong, the low-pass and high-pass handle sliders, the
    ducker's amount and shape with its two-bar meter, the global mix and its lock, the input and
    output gains with their fields and level meters.

    Message thread only, except parameterValueChanged (any thread), which moves its work to the
    message thread. */
class CorvanePluginEditor : public TarmelAudioProcessorEditor
{
public:
    /** Track length of the handle sliders in pixels, and where their tracks start. */
    static constexpr int filterTrackLength = 179;
    static constexpr int lpfTrackOrigin = 825;
    static constexpr int hpfTrackOrigin = 792;

    explicit CorvanePluginEditor (CorvanePluginProcessor& processorToUse);
    ~CorvanePluginEditor() override;

    /** The base's handling, then a rate-type change rebinds the rate controls (on the message
        thread; from any other through the editor's pre-made message, allocating nothing). */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    /** The generated layout. */
    void initUI_pregen() override;
    void initModuleDisplay() override;
    void initUI_postgen() override;
    void onGlobalEnableChanged (bool bypassed) override;

    /** Shows, hides, enables and disables the delay's controls from "globalEnable". */
    void applyGlobalEnable();
    /** The custom-tempo field's visibility and the rate knob's and text's parameter from the rate
        type: the time in ms (with its unit) for "ms", else the note value. */
    void updateRateControls();
    /** One tap: from the second tap on, a tap within the ms range of the previous one sets the
        delay time (and the rate type "ms") as one undo step. */
    void onTapTempo();

    CorvanePluginProcessor& processor;
    std::unique_ptr<DelayModuleDisplay> delayModuleDisplay;
    SpriteKnob delayRateKnob;
    SpriteKnob delayFeedbackKnob;
    DraggableParamValue delayRateValue;
    DraggableParamValue delayFeedbackValue;
    DraggableParamValue delayCustomBPMValue;
    SpriteParamToggleButton delayPingPongButton;
    SpriteParamRadioButton delayRateTypeButton[3];
    SpriteHandleHorizontalSlider delayLpfSlider;
    SpriteHandleHorizontalSlider delayHpfSlider;
    SpriteButton tapTempoButton;
    /** High-resolution ticks of the previous tap; -1 = not armed yet. */
    juce::int64 lastTapTicks = -1;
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
    ParameterRefresh rateTypeRefresh { [this] { updateRateControls(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanePluginEditor)
};
