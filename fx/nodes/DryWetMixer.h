#pragma once

#include "fx/core/LinearRamp.h"
#include "fx/processor/Processor.h"

namespace qzfx
{

/** Mixes a dry stereo pair (input channels 0-1) with a wet pair (input channels 2-3) into one
    stereo output: dry x (1 - mix) + wet x mix. Changes of "paramWetMix" ramp linearly over
    10 ms. */
class DryWetMixer : public Processor,
                    public juce::AudioProcessorParameter::Listener
{
public:
    DryWetMixer();
    ~DryWetMixer() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using Processor::processBlock;
    void reset() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** The mix the next sample will move from (for tests and diagnostics). */
    float getCurrentMix() const noexcept { return ramp.getCurrentValue(); }

    /** ID "paramWetMix", 0 to 1, shown in percent. */
    juce::AudioParameterFloat* mixParameter = nullptr;

private:
    double sampleRate = 0.0;
    LinearRamp ramp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DryWetMixer)
};

} // namespace qzfx
