#pragma once

#include "fx/core/LaneVectors.h"
#include "fx/processor/ProcessorWithBypass.h"

namespace qzfx
{

/** Stereo phaser: each channel runs its input plus a scaled copy of its own previous output
    through a chain of up to 32 first-order all-pass stages that share one cutoff, swept by a sine
    LFO between `minCutoff` and `maxCutoff` on a logarithmic scale; the right channel's LFO runs
    `stereoPhase` degrees ahead. Only the all-pass chain's output leaves the node (no dry mix).

    Parameters are read once per block on the audio thread; processing, prepareToPlay and reset
    run under the parent's processing lock (taken by the base's processBlock and by the graph). */
class Phaser : public ProcessorWithBypass
{
public:
    static constexpr int maxStages = 32;

    Phaser();
    ~Phaser() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioParameterFloat* lfoFreq = nullptr;
    juce::AudioParameterFloat* minCutoff = nullptr;
    juce::AudioParameterFloat* maxCutoff = nullptr;
    juce::AudioParameterFloat* stereoPhase = nullptr;
    juce::AudioParameterInt* numStages = nullptr;
    juce::AudioParameterFloat* feedback = nullptr;

    /** The all-pass coefficient G = g / (1 + g), g = tan (pi x cutoff / sampleRate), with the
        cutoff held below 0.49 x sampleRate (above it the stages diverge). */
    static float allPassCoefficient (double cutoffHz, double sampleRate) noexcept;

    /** The same for the cutoff e^logCutoff, as processing computes it every 8 to 128 samples (and
        ramps it in between): without library calls, within a few parts in 10^12 of the
        library's exp and tan before the result is rounded to float. */
    static float allPassCoefficientOfLog (double logCutoff, double sampleRate) noexcept;

    /** allPassCoefficientOfLog of two log-cutoffs at once, with the same operations (the same
        results) side by side in one vector. */
    static void allPassCoefficientsOfLog (double logLeft, double logRight, double sampleRate, float& left, float& right) noexcept;

private:
    double sampleRate = 44100.0;
    // One-sample state of stage k, left and right in lanes 0-1 and again in 2-3. Stages beyond the
    // current count keep theirs.
    lanes::F4 state[maxStages] {};
    double lfoPhase = 0.0;
    float lastOutput[2] {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Phaser)
};

} // namespace qzfx
