#pragma once

#include "ui/ComponentWithControlParameter.h"
#include "ui/ParameterRefresh.h"
#include "ui/WheelGesture.h"
#include "framework/processor/UIPropertiesSource.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class TargetedUndoManagerReference;
class ValueEditor;

/** The slider every continuous control derives from: a juce::Slider whose value is always its
    parameter's normalised value. A drag (or a double-click or Alt-click reset) is one host
    gesture and one undoable transaction "Slider change " + the parameter's name; so is a
    mouse-wheel movement or a run of arrow-key steps (each less than half a second after the
    last). It may own a
    pop-up value box, a sibling it places in its parent. Subclasses paint it.

    Message thread only, except parameterValueChanged (any thread). */
class TarmelSlider : public juce::Slider,
                     public juce::AudioProcessorParameter::Listener,
                     public UIPropertiesSource,
                     public ComponentWithControlParameter
{
public:
    static constexpr int rotaryDragSensitivity = 450;
    static constexpr double velocitySensitivity = 0.339;
    static constexpr int velocityThreshold = 1;
    static constexpr double velocityOffset = 0.036;
    /** How long after an Alt-click the slider reports no parameter to the host. */
    static constexpr juce::uint32 altClickQuietMs = 500;
    static constexpr int valueBoxHideDelayMs = 1500;

    explicit TarmelSlider (juce::Slider::SliderStyle style);
    ~TarmelSlider() override;

    /** Binds the slider (null unbinds); a null reference applies changes without undo. */
    virtual void setParameter (juce::RangedAudioParameter* parameterToUse, TargetedUndoManagerReference* undoManagerReferenceToUse);

    /** Stops listening to the bound parameter (the binding stays); idempotent. Every class
        derived from TarmelSlider calls it first in its own destructor, so that a change on another
        thread never calls into a slider whose derived parts are going: the removal waits for a
        call in progress. */
    void stopListening();

    /** The bound parameter, or null within 500 ms of an Alt-click. */
    juce::RangedAudioParameter* getControlParameter() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    virtual int getThumbRadius()                       { return 12; }
    virtual juce::Rectangle<int> getSliderArea()       { return getLocalBounds(); }
    /** Called after the slider took a new value from the parameter. */
    virtual void refreshFromParameter()                { repaint(); }

    void paint (juce::Graphics&) override = 0;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    /** Arrow-key steps within WheelGesture::timeoutMs of each other are one gesture and one
        transaction, like the wheel's notches. */
    bool keyPressed (const juce::KeyPress&) override;
    /** Notches within WheelGesture::timeoutMs of each other are one gesture and one transaction. */
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void parentHierarchyChanged() override;
    void startedDragging() override;
    void stoppedDragging() override;
    void valueChanged() override;
    double snapValue (double attemptedValue, juce::Slider::DragMode dragMode) override;

    /** Makes the pop-up value box at (x, y) in the parent's coordinates, drawn on the image. */
    void createValueEditor (int x, int y, const juce::String& imageName);

    /** What joins wheel notches and key steps (its clock can be set). */
    WheelGesture& getStepGesture() noexcept   { return wheelGesture; }

    std::unique_ptr<ValueEditor> valueEditor;
    TargetedUndoManagerReference* undoManagerReference = nullptr;
    juce::RangedAudioParameter* parameter = nullptr;
    /** Snapping steps in the parameter's plain units without and with Shift; 0 = none. */
    float snapSteps[2] = { 0.0f, 0.0f };
    juce::uint32 lastAltClickTime = 0;

private:
    void takeValueFromParameter();
    void placeValueEditor();

    ParameterRefresh parameterRefresh { [this] { takeValueFromParameter(); } };
    WheelGesture wheelGesture;
    /** Set while JUCE handles a wheel notch (which it brackets as a drag of its own) or a key step. */
    bool inJoinedStep = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarmelSlider)
};
