#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace qzfx
{
class Gain;
}

/** Ties the front-panel `input_gain` and `output_gain` parameters to the "inputGain" and
    "outputGain" nodes of a plug-in's graph.

    The plug-in's parameter layout creates the two parameters (makeGainParameter), stores them here
    and registers this object as their listener; its graph build stores the two nodes. Every change
    of either parameter is copied into the gain parameter of its node on the thread that made the
    change, without a lock: the node only moves the target of its own gain ramp. */
class InOutGain : public juce::AudioProcessorParameter::Listener
{
public:
    using ValueToText = std::function<juce::String (float, int)>;

    InOutGain() = default;
    ~InOutGain() override = default;

    /** A linear gain parameter from 0 to 3.981072 (+12 dB) with 1.0 (0 dB) at mid travel, the
        decibel label and text-to-value, and the given value-to-text. The caller owns the result
        (normally through the parameter layout). */
    static juce::AudioParameterFloat* makeGainParameter (const juce::String& parameterId,
                                                         const juce::String& parameterName,
                                                         ValueToText valueToText);

    /** Copies the changed parameter's current value (the argument is not used) into its node. */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** Upper end of the two gain parameters: +12 dB. */
    static constexpr float maximumGain = 3.981072f;

    juce::AudioParameterFloat* inputGainParam = nullptr;
    juce::AudioParameterFloat* outputGainParam = nullptr;
    qzfx::Gain* inputGain = nullptr;
    qzfx::Gain* outputGain = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE (InOutGain)
};
