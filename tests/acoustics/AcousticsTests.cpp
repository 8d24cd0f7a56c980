// The measures the reverb's sound tests rely on, checked on signals whose answers are known.

#include "Acoustics.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumidra::acoustics;

namespace
{
constexpr double fs = 48000.0;

// Stereo white noise decaying with the given T60, channels independent.
juce::AudioBuffer<float> decayingNoise (double t60, double seconds, juce::int64 seed)
{
    auto b = lumidra::test::makeNoise (2, (int) (seconds * fs), seed, 1.0f);
    const auto k = std::exp (-6.907755 / (t60 * fs));
    for (int ch = 0; ch < 2; ++ch)
    {
        double g = 1.0;
        for (int i = 0; i < b.getNumSamples(); ++i, g *= k)
            b.setSample (ch, i, (float) (b.getSample (ch, i) * g));
    }
    return b;
}
} // namespace

TEST (Acoustics, ReverbTimeOfExponentialNoise)
{
    for (const auto t60 : { 0.3, 1.0, 2.5, 8.0 })
    {
        const auto ir = decayingNoise (t60, std::max (1.0, t60 * 1.2), 42);
        EXPECT_NEAR (reverbTime (ir, fs), t60, 0.05 * t60) << t60;
    }
}

TEST (Acoustics, EchoDensitySeparatesNoiseFromSparseEchoes)
{
    const auto noise = channel (decayingNoise (2.0, 0.5, 3), 0);
    EXPECT_GE (timeToEchoDensity (noise, fs), 0.0);
    EXPECT_LT (timeToEchoDensity (noise, fs), 0.02);

    // An echo every 10 ms never looks like noise.
    std::vector<float> sparse ((size_t) fs / 2, 0.0f);
    for (size_t i = 0; i < sparse.size(); i += 480)
        sparse[i] = 1.0f;
    EXPECT_LT (timeToEchoDensity (sparse, fs), 0.0);
}

TEST (Acoustics, CorrelationAndSpectrum)
{
    auto same = lumidra::test::makeNoise (1, 48000, 5, 0.5f);
    juce::AudioBuffer<float> pair (2, 48000);
    pair.copyFrom (0, 0, same, 0, 0, 48000);
    pair.copyFrom (1, 0, same, 0, 0, 48000);
    EXPECT_NEAR (interChannelCorrelation (pair, 0, 48000), 1.0, 1e-9);

    const auto independent = lumidra::test::makeNoise (2, 48000, 6, 0.5f);
    EXPECT_LT (std::abs (interChannelCorrelation (independent, 0, 48000)), 0.05);

    // White noise: 1/3-octave bands rise 1 dB per band, a smooth line; a notch is not smooth.
    auto white = channel (independent, 0);
    const auto bands = thirdOctaveSpectrum (white, fs);
    EXPECT_EQ (bands.size(), 17u);   // 200 Hz .. 8 kHz
    EXPECT_LT (deviationFromSmoothFit (bands), 1.5);

    // A single band 8 dB proud of an otherwise smooth spectrum is found.
    auto bumped = bands;
    bumped[8].levelDb += 8.0;
    EXPECT_GT (deviationFromSmoothFit (bumped), 6.0);

    // Twice the bandwidth of white noise holds twice the energy.
    EXPECT_NEAR (bandEnergyDb (white, fs, 100.0, 20000.0) - bandEnergyDb (white, fs, 100.0, 10000.0), 3.0, 1.0);
}
