#pragma once

#include <juce_dsp/juce_dsp.h>

namespace qzfx
{

/** One setting of the downsampler: resamples a stereo signal down to `ratio` x the host rate,
    holding one low-rate sample per low-rate period, and back up to the host rate, each way with
    its own interpolation. A settings change means a new state; the downsampler's crossfade list
    fades between them. A plain value: copied into the list's pool, so nothing is allocated or
    freed when states come and go. Made on the thread that changes a setting; processed on the
    audio thread under the list's lock. */
struct ResamplerState
{
    enum Mode : juce::int32
    {
        nearest = 0,
        linear = 1,
        lagrange = 2
    };

    /** Low rate / host rate, at most 1. */
    double ratio = 1.0;
    juce::int32 downMode = nearest;
    juce::int32 upMode = nearest;
    double phaseDown = 0.0;
    double phaseUp = 0.0;
    /** The last four input samples per channel, oldest first. */
    float inputLeft[4] {}, inputRight[4] {};
    /** The last four low-rate samples per channel, oldest first. */
    float lowLeft[4] {}, lowRight[4] {};

    /** A fresh state for a target rate at a host rate; the ratio is held at 1 when the target
        lies above the host rate. */
    static ResamplerState create (double targetRate, double hostRate, int downMode, int upMode) noexcept;

    /** Clears both histories and both phases; keeps the settings. */
    void clearHistory() noexcept;

    /** Runs the first one or two channels; input and output may be the same memory. */
    void process (const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept;

private:
    template <juce::int32 down, juce::int32 up>
    void processWith (const float* inL, const float* inR, float* outL, float* outR, int numSamples) noexcept;
};

} // namespace qzfx
