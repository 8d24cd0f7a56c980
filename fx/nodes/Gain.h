#pragma once

#include "fx/core/LinearRamp.h"
#include "fx/processor/Processor.h"

namespace qzfx
{

/** A stereo gain stage: one "gain" parameter in linear units (0 to +24 dB, shown in decibels),
    smoothed linearly over 10 ms. */
class Gain : public Processor,
             public juce::AudioProcessorParameter::Listener
{
public:
    Gain();
    ~Gain() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using Processor::processBlock;
    bool skipSilentBlock (bool inputIsSilent) noexcept override;
    void reset() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    /** The gain currently applied (the ramp's current value). */
    float getCurrentGain() const noexcept          { return gainRamp.getCurrentValue(); }

    /** ID "gain", linear gain; owned by the processor's parameter list. */
    juce::AudioParameterFloat* const gainParameter;

private:
    double sampleRate = 0.0;
    int rampLengthSamples = 0;
    LinearRamp gainRamp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Gain)
};

} // namespace qzfx
