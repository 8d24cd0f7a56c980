#pragma once

#include "fx/core/DspMemory.h"
#include "fx/core/LagrangeWeights.h"
#include "fx/processor/ProcessorWithBypass.h"

namespace qzfx
{

/** Stereo pitch shifter by the Doppler principle: a tap reads a delay line at a delay that changes
    by a constant step every sample, inside a window (the grain) around a centre delay of `delay`
    ms. When the tap leaves the window it jumps back to the far edge, and a linear crossfade from
    the old tap hides the jump. With no shift the node is a plain delay of `delay` ms.

    Parameters are read once per block on the audio thread; prepareToPlay, reset and processing
    run under the parent's processing lock (taken by the base's processBlock and by the graph). */
class PitchShifter : public ProcessorWithBypass
{
public:
    PitchShifter();
    ~PitchShifter() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioParameterFloat* delay = nullptr;
    juce::AudioParameterInt* shiftCoarse = nullptr;
    juce::AudioParameterFloat* shiftFine = nullptr;
    juce::AudioParameterFloat* grainSize = nullptr;
    juce::AudioParameterFloat* crossFade = nullptr;

    /** The settings of one block, derived from the parameters. */
    struct Grain
    {
        float step = 0.0f;          // change of the tap delay per sample; negative shifts up
        float lo = 0.0f, hi = 0.0f; // the window, in samples of delay
        float target = 0.0f;        // where a tap that left the window restarts
        int crossfadeLength = 1;    // samples
    };

    /** The grain for these settings. The crossfade takes round (sampleRate x crossFadeMs / 1000)
        samples, held between 1 and the longest fade the window allows: one that ends before
        the new tap crosses the window, and, shifting up, before the fading tap passes delay 0. */
    static Grain makeGrain (double sampleRate, float delayMs, int coarse, float fine, float grain, float crossFadeMs) noexcept;

    /** Samples done of the running crossfade, its length, and whether one runs (for tests). */
    int getCrossfadeCounter() const noexcept   { return crossfadeCounter; }
    int getCrossfadeLength() const noexcept    { return crossfadeLength; }
    bool isCrossfading() const noexcept        { return crossfading; }
    float getTapDelay() const noexcept         { return tapDelay; }

private:
    /** Where the line reads: juce::dsp::DelayLine's Lagrange3rd delay state (the clamped delay,
        its whole part one sample nearer and its fraction in [1, 2) from 1 sample on) and the
        weights of that fraction. */
    struct ReadPosition
    {
        float delay = 0.0f;
        int whole = 0;
        float frac = 0.0f;
        LagrangeWeights<float> weights = LagrangeWeights<float>::forFraction (0.0f);
    };

    ReadPosition positionOf (float delaySamples) const noexcept;

    static constexpr int segmentLength = 64;

    double sampleRate = 44100.0;
    // The input history: a ring per channel written forwards, read as juce::dsp::DelayLine with
    // Lagrange3rd reads it, without its divisions per sample. Its delay state, like the JUCE
    // line's, is shared by both channels and survives reset: a negative delay reads at the delay
    // last set.
    DspVector<float> history[2];
    int historyMask = 0;
    int writeIndex = 0;
    float maximumDelay = 0.0f; // the JUCE line's size less one
    ReadPosition line;
    float tapDelay = -1.0f;
    float fadingTapDelay = 0.0f;
    bool crossfading = false;
    int crossfadeCounter = 0;
    int crossfadeLength = 20;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchShifter)
};

} // namespace qzfx
