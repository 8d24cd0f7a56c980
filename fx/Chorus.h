#pragma once

#include "fx/LinearRamp.h"
#include "fx/ProcessorWithBypass.h"

#include <juce_dsp/juce_dsp.h>

namespace qzfx
{

/** Three-voice stereo chorus. Each voice reads the input at a delay that a sine LFO of its own
    frequency sweeps between "delay" and "delay" + "depth" ms; the right channel's LFOs run
    "stereoPhase" degrees ahead of the left's. The voices are summed (unnormalised) and scaled by
    a smoothed "outputGain". Only the wet signal leaves the node. */
class Chorus : public ProcessorWithBypass
{
public:
    static constexpr int numVoices = 3;

    Chorus();
    ~Chorus() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioParameterFloat* delay = nullptr;
    juce::AudioParameterFloat* depth = nullptr;
    juce::AudioParameterFloat* stereoPhase = nullptr;
    juce::AudioParameterFloat* lfoFrequencies[numVoices] {};
    juce::AudioParameterFloat* outputGain = nullptr;

private:
    double sampleRate = 44100.0;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> delayLine;
    double lfoPhases[numVoices] {};
    LinearRamp outputGainRamp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Chorus)
};

} // namespace qzfx
