// The measures the reverb's sound tests rely on, checked on signals whose answers are known.

#include "Acoustics.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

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

namespace
{
struct Click
{
    double ms, gain;
    bool operator== (const Click& other) const { return ms == other.ms && gain == other.gain; }
};

// Clicks band-limited to 9 kHz, written at any rate from their times and gains: the same sound in
// seconds at every rate (a sample stands for 1 / rate seconds of it).
juce::AudioBuffer<float> clicks (const std::vector<Click>& list, double rate, double seconds)
{
    juce::AudioBuffer<float> b (2, (int) (seconds * rate));
    b.clear();
    const auto pi = juce::MathConstants<double>::pi;
    for (const auto& click : list)
    {
        const auto centre = click.ms * rate / 1000.0, reach = 0.001 * rate, scale = 2.0 * 9000.0 / rate;
        for (int i = std::max (0, (int) (centre - reach)); i <= std::min (b.getNumSamples() - 1, (int) (centre + reach)); ++i)
        {
            const auto x = i - centre;
            const auto sinc = std::abs (x) < 1.0e-9 ? 1.0 : std::sin (pi * scale * x) / (pi * scale * x);
            const auto window = 0.5 + 0.5 * std::cos (pi * x / reach);
            for (int ch = 0; ch < 2; ++ch)
                b.addSample (ch, i, (float) (click.gain * scale * sinc * window));
        }
    }
    return b;
}

RateFigures figuresOf (const std::vector<Click>& list, double rate)
{
    RateFigures figures;
    figures.sampleRate = rate;
    measureImpulseResponse (figures, clicks (list, rate, 0.2));
    return figures;
}
} // namespace

TEST (Acoustics, ReflectionsAreMatchedInMillisecondsAtEveryRate)
{
    // A first arrival, two strong reflections, two near-equal ones 0.6 ms apart (the last of the
    // four strongest), and a diffuse crowd of weak clicks among them.
    std::vector<Click> early { { 10.0, 1.0 }, { 30.0, 0.9 }, { 47.3, 0.8 }, { 80.0, 0.7 }, { 80.6, 0.68 } };
    juce::Random random (17);
    for (int k = 0; k < 300; ++k)
        early.push_back ({ 12.0 + 98.0 * random.nextDouble(), 0.15 * (2.0 * random.nextDouble() - 1.0) });

    const auto later = [&early] (double ms, std::optional<size_t> only)
    {
        auto list = early;
        for (size_t k = 0; k < list.size(); ++k)
            if (! only.has_value() || *only == k)
                list[k].ms += ms;
        return list;
    };
    auto traded = early;
    std::swap (traded[3].gain, traded[4].gain);

    const auto reference = figuresOf (early, 48000.0);
    ASSERT_GE (reference.reflectionsMs.size(), 4u);
    EXPECT_NEAR (reference.reflectionsMs[3], 80.0, 0.011);

    struct Case { const char* what; double rate; std::vector<Click> list; double expectedMs; };
    const Case cases[] = {
        { "the same sound", 22050.0, early, 0.0 },
        { "the same sound", 44100.0, early, 0.0 },
        { "the same sound", 96000.0, early, 0.0 },
        { "the same sound", 192000.0, early, 0.0 },
        { "the near-equal pair trading places", 44100.0, traded, 0.0 },
        { "everything 0.3 ms later", 44100.0, later (0.3, {}), 0.3 },
        { "everything 0.1 ms earlier", 96000.0, later (-0.1, {}), 0.1 },
        { "one strong reflection 0.5 ms later", 22050.0, later (0.5, 1), 0.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.what) + " at " + juce::String (c.rate));
        const auto figures = figuresOf (c.list, c.rate);
        EXPECT_NEAR (reflectionOffsetMs (reference, figures), c.expectedMs, 0.011);

        // The same sound has its peaks at the same places, wherever the samples fall.
        if (c.list == early)
        {
            ASSERT_GE (figures.reflectionsMs.size(), 4u);
            for (size_t k = 0; k < 4; ++k)
                EXPECT_NEAR (figures.reflectionsMs[k], reference.reflectionsMs[k], 0.011) << k;
        }
    }
}
