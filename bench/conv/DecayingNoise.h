#pragma once

// The convolution benchmarks' impulse response: decaying stereo noise, -60 dB at its end, like a
// reverberation tail.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

namespace lumidra::bench
{
inline juce::AudioBuffer<float> makeResponse (double seconds, double sampleRate, unsigned seed)
{
    const int length = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> ir (2, length);
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    const double decayPerSample = std::log (1000.0) / (double) length;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ir.setSample (c, i, noise (rng) * (float) std::exp (-decayPerSample * i));

    return ir;
}
} // namespace lumidra::bench
