#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

class TargetedUndoManagerReference;

/** Joins a slider's mouse-wheel notches and arrow-key steps (both "notches" here) into one host
    gesture and one undo transaction. A notch continues the open gesture when it comes within
    timeoutMs of the previous one, nothing else has been recorded in the undo history since, and
    the parameter still holds the value the last notch gave it; otherwise the slider ends it and
    opens a new one. The host gesture ends timeoutMs after the last notch, when the slider starts
    another kind of change, when it is bound to another parameter, or when it goes.

    Message thread only. */
class WheelGesture : private juce::Timer
{
public:
    static constexpr juce::uint32 timeoutMs = 500;

    /** The milliseconds the notches are timed by; tests set a clock of their own. */
    std::function<juce::uint32()> clock = [] { return juce::Time::getMillisecondCounter(); };

    WheelGesture() = default;
    ~WheelGesture() override;

    /** Whether a notch on this parameter now continues the open gesture. */
    bool continues (const juce::RangedAudioParameter& parameter, TargetedUndoManagerReference* reference) const;
    /** The slider has begun the host gesture (and its transaction) for a notch. */
    void open (juce::RangedAudioParameter& parameter);
    /** A notch is done: remembers its time, the parameter's value and the history's newest action. */
    void notched (TargetedUndoManagerReference* reference);
    /** Ends the host gesture when one is open. */
    void end();

    bool isOpen() const noexcept    { return parameter != nullptr; }

private:
    void timerCallback() override   { end(); }

    static const juce::UndoableAction* newestAction (TargetedUndoManagerReference* reference);

    juce::RangedAudioParameter* parameter = nullptr;
    juce::uint32 lastNotchMs = 0;
    float lastValue = 0.0f;
    const juce::UndoableAction* lastAction = nullptr;

    JUCE_DECLARE_NON_COPYABLE (WheelGesture)
};
