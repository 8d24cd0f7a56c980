/*
 * Binds a juce::Slider to a RangedAudioParameter and keeps the slider's 0 to 1 value equal to the
 * parameter's normalised value in both directions. User changes pass through startedDragging,
 * valueChanged and stoppedDragging. The first opens the host gesture and an undo transaction,
 * valueChanged applies each value through changeParameter, and the last closes the gesture. Wheel
 * notches and arrow-key steps set inJoinedStep, so WheelGesture can keep one gesture and one
 * transaction open across a run of them. A parameter change on any thread only requests a refresh,
 * which later copies the value in without notification so it is not written back.
 */
#include "ui/TarmelSlider.h"

#include "framework/undo/TargetedUndoManagerReference.h"
#include "ui/ParameterChange.h"
#include "framework/undo/TargetedUndoManager.h"
#include "ui/ValueEditor.h"

#include <cmath>

TarmelSlider::TarmelSlider (juce::Slider::SliderStyle style)
{
    // The range is 0 to 1 with no interval because the value is the parameter's normalised value;
    // snapping happens in snapValue.
    setRange (0.0, 1.0, 0.0);
    setSliderStyle (style);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);

    if (style == Rotary || style == RotaryHorizontalDrag || style == RotaryVerticalDrag
        || style == RotaryHorizontalVerticalDrag)
        setMouseDragSensitivity (rotaryDragSensitivity);

    // On Linux and Windows JUCE's "command" key is Ctrl.
    setVelocityModeParameters (velocitySensitivity, velocityThreshold, velocityOffset, true,
                               juce::ModifierKeys::commandModifier);
    setWantsKeyboardFocus (true);
}

TarmelSlider::~TarmelSlider()
{
    stopListening();
}

void TarmelSlider::stopListening()
{
    if (parameter != nullptr)
        parameter->removeListener (this);
}

void TarmelSlider::setParameter (juce::RangedAudioParameter* parameterToUse, TargetedUndoManagerReference* referenceToUse)
{
    // A run of notches or key steps still open on the old parameter ends before the binding
    // changes.
    wheelGesture.end();
    undoManagerReference = referenceToUse;

    if (parameter != nullptr)
    {
        parameter->removeListener (this);
        // The reset on double-click is turned off for the old binding and armed again below with
        // the new parameter's default.
        setDoubleClickReturnValue (false, 0.5, juce::ModifierKeys::altModifier);
    }

    parameter = parameterToUse;

    if (parameter != nullptr)
    {
        parameter->addListener (this);
        // valueChanged follows later, finds the parameter already at this value and records
        // nothing.
        setValue (parameter->getValue(), juce::sendNotificationAsync);
        setDoubleClickReturnValue (true, parameter->getDefaultValue(), juce::ModifierKeys::altModifier);
    }

    if (valueEditor != nullptr)
        valueEditor->editor.bind (parameter, undoManagerReference);

    repaint();
}

juce::RangedAudioParameter* TarmelSlider::getControlParameter()
{
    // The unsigned subtraction still gives the right difference after the millisecond counter
    // wraps round.
    if (juce::Time::getApproximateMillisecondCounter() - lastAltClickTime < altClickQuietMs)
        return nullptr;

    return parameter;
}

void TarmelSlider::parameterValueChanged (int, float)
{
    // This may run on any thread, so it only requests a refresh; takeValueFromParameter does the
    // work later.
    parameterRefresh.request();
}

void TarmelSlider::takeValueFromParameter()
{
    if (parameter == nullptr)
        return;

    // With no notification, valueChanged does not write the value back or record an undo step.
    setValue (parameter->getValue(), juce::dontSendNotification);
    refreshFromParameter();
}

void TarmelSlider::mouseDown (const juce::MouseEvent& event)
{
    const auto mask = juce::ModifierKeys::altModifier | juce::ModifierKeys::commandModifier
                    | juce::ModifierKeys::leftButtonModifier;

    // Only Alt with the left button and without command counts; it is the reset click set in
    // setParameter, and its time starts the quiet period.
    if ((event.mods.getRawFlags() & mask) == (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier))
        lastAltClickTime = juce::Time::getApproximateMillisecondCounter();

    juce::Slider::mouseDown (event);

    // The box appears on press; mouseUp starts its hide timer.
    if (valueEditor != nullptr)
        valueEditor->show();
}

void TarmelSlider::mouseUp (const juce::MouseEvent& event)
{
    juce::Slider::mouseUp (event);

    if (valueEditor != nullptr)
        valueEditor->startTimer (valueBoxHideDelayMs);
}

bool TarmelSlider::keyPressed (const juce::KeyPress& key)
{
    const bool step = ! key.getModifiers().isAnyModifierKeyDown()
                   && (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey
                       || key == juce::KeyPress::leftKey || key == juce::KeyPress::rightKey);

    // JUCE steps the value without a drag: without this bracket the change would join whatever
    // transaction was open last (another control's, perhaps) and the host would see no gesture.
    // Steps in quick succession join one gesture and one transaction, as the wheel's notches do.
    if (! step || parameter == nullptr)
        return juce::Slider::keyPressed (key);

    // The setter restores the flag however keyPressed returns.
    const juce::ScopedValueSetter<bool> joined (inJoinedStep, true);
    startedDragging();
    const auto used = juce::Slider::keyPressed (key);
    stoppedDragging();
    return used;
}

void TarmelSlider::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const juce::ScopedValueSetter<bool> notch (inJoinedStep, true);
    juce::Slider::mouseWheelMove (event, wheel);
}

void TarmelSlider::parentHierarchyChanged()
{
    juce::Slider::parentHierarchyChanged();
    // The value box is a sibling, so it follows the slider into each new parent.
    placeValueEditor();
}

void TarmelSlider::placeValueEditor()
{
    if (valueEditor != nullptr)
        if (auto* parent = getParentComponent())
            parent->addChildComponent (*valueEditor, -1);
}

void TarmelSlider::startedDragging()
{
    if (parameter == nullptr)
        return;

    // A step within the open run adds to its gesture and transaction and opens nothing new.
    if (inJoinedStep && wheelGesture.continues (*parameter, undoManagerReference))
        return;

    // A drag, or a notch or key step after a pause: whatever was open ends.
    wheelGesture.end();
    parameter->beginChangeGesture();

    if (undoManagerReference != nullptr)
        if (auto* manager = undoManagerReference->getUndoManager())
            manager->beginNewTransaction ("Slider change " + parameter->getName (1000));

    // Only notches and key steps open a run; a drag's gesture ends in stoppedDragging.
    if (inJoinedStep)
        wheelGesture.open (*parameter);
}

void TarmelSlider::valueChanged()
{
    if (parameter == nullptr)
        return;

    const auto newValue = (float) getValue();

    // A value the parameter already has is skipped, as when setParameter's asynchronous setValue
    // arrives, so no empty undo step is recorded.
    if (lumidra::ui::isSameValue (parameter->getValue(), newValue))
        return;

    // The transaction was opened when the drag started.
    lumidra::ui::changeParameter (*parameter, newValue, undoManagerReference, {});
}

void TarmelSlider::stoppedDragging()
{
    if (parameter == nullptr)
        return;

    // A notch's or key step's gesture stays open for the next and ends on its own.
    if (inJoinedStep)
        wheelGesture.notched (undoManagerReference);
    else
        parameter->endChangeGesture();
}

double TarmelSlider::snapValue (double attemptedValue, juce::Slider::DragMode dragMode)
{
    // Values set by code, not by dragging, pass through unsnapped.
    if (parameter == nullptr || dragMode == notDragging)
        return attemptedValue;

    // Shift selects the second step; e.g. snapSteps {1, 0.1} with Shift held gives 0.1.
    const auto step = snapSteps[juce::ModifierKeys::currentModifiers.isShiftDown() ? 1 : 0];

    if (step <= 0.0f)
        return attemptedValue;

    const auto& range = parameter->getNormalisableRange();
    auto plain = parameter->convertFrom0to1 ((float) attemptedValue);
    // Rounding may step past an end of the range, which is not the parameter's to take.
    plain = juce::jlimit (range.start, range.end, std::round (plain / step) * step);
    return parameter->convertTo0to1 (plain);
}
