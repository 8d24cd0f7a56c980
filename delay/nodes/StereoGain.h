#pragma once

#include "fx/core/LinearRamp.h"
#include "fx/processor/Processor.h"

namespace qzfx
{

/** A 2 x 2 gain matrix with polarity switches on its inputs and outputs:
        outL = m00 inL + m10 inR,  outR = m01 inL + m11 inR.
    Each entry is its gain parameter, negated when exactly one of its input and output switches
    is on, and ramps over 10 ms towards it.

    Threads: parameters may change from any thread; targets are set under the parent's
    processing lock, which processing holds too. Processing never allocates. */
class StereoGain : public Processor,
                   public juce::AudioProcessorParameter::Listener
{
public:
    StereoGain();
    ~StereoGain() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using Processor::processBlock;
    bool skipSilentBlock (bool inputIsSilent) noexcept override;
    void reset() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** The entry from input channel `in` to output channel `out` as it is now (for tests). */
    float getCurrentGain (int in, int out) const noexcept   { return ramps[in][out].getCurrentValue(); }

    juce::AudioParameterBool* const invertInput0;
    juce::AudioParameterBool* const invertInput1;
    juce::AudioParameterFloat* const gain0;   // left to left
    juce::AudioParameterFloat* const gain0x1; // left to right
    juce::AudioParameterFloat* const gain1x0; // right to left
    juce::AudioParameterFloat* const gain1;   // right to right
    juce::AudioParameterBool* const invertOutput0;
    juce::AudioParameterBool* const invertOutput1;

private:
    float signedTarget (int in, int out) const noexcept;

    double sampleRate = 44100.0;
    LinearRamp ramps[2][2]; // [input][output]

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoGain)
};

} // namespace qzfx
