// A host that renders at once, faster than real time (an offline bounce right after a project
// loads, a command-line host), must hear what a host that waited hears: from the first sample,
// at every rate and block size, after a second preparation too.

#include "HostHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace lumidra::host;

namespace
{
// An impulse on sample 0, then a burst of noise: the reverb's start and a steady input.
juce::AudioBuffer<float> startSignal (double rate)
{
    const auto length = (int) (0.6 * rate);
    juce::AudioBuffer<float> b (2, length);
    b.clear();
    b.setSample (0, 0, 1.0f);
    b.setSample (1, 0, 1.0f);

    juce::Random r (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = (int) (0.1 * rate); i < (int) (0.2 * rate); ++i)
            b.setSample (ch, i, 0.3f * (2.0f * r.nextFloat() - 1.0f));
    return b;
}

double rms (const juce::AudioBuffer<float>& b, int start, int length)
{
    double sum = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = start; i < start + length; ++i)
            sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return std::sqrt (sum / (2.0 * juce::jmax (1, length)));
}

double decibels (double x)   { return x > 0.0 ? 20.0 * std::log10 (x) : -400.0; }

// The difference of two renders in dB relative to the reference's level.
double nullDb (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& other)
{
    juce::AudioBuffer<float> difference (reference);
    for (int ch = 0; ch < 2; ++ch)
        difference.addFrom (ch, 0, other, ch, 0, reference.getNumSamples(), -1.0f);
    const auto n = reference.getNumSamples();
    return decibels (rms (difference, 0, n)) - decibels (rms (reference, 0, n));
}

struct Setting { double rate; int block; };
constexpr Setting settings[] = {
    { 44100.0, 32 }, { 44100.0, 512 }, { 44100.0, 2048 },
    { 48000.0, 32 }, { 48000.0, 512 }, { 48000.0, 2048 },
    { 96000.0, 32 }, { 96000.0, 512 }, { 96000.0, 2048 },
};

std::string describe (const Setting& s)
{
    return std::to_string ((int) s.rate) + " Hz, blocks of " + std::to_string (s.block);
}

class VerbHostStartUp : public ::testing::TestWithParam<PluginUnderTest> {};

} // namespace

TEST_P (VerbHostStartUp, RenderingAtOnceEqualsRenderingAfterWaiting)
{
    // The waiting instances wait together, so the test takes one second, not eighteen.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> waited;
    for (const auto& s : settings)
    {
        waited.push_back (createInstance (GetParam(), s.rate, s.block, 0, true));
        ASSERT_NE (waited.back(), nullptr);
    }
    pumpMessages (1000);

    for (size_t k = 0; k < std::size (settings); ++k)
    {
        const auto& s = settings[k];
        const auto input = startSignal (s.rate);
        const auto reference = process (*waited[k], input, { s.block });
        waited[k].reset();

        auto fresh = createInstance (GetParam(), s.rate, s.block, 0, true);
        ASSERT_NE (fresh, nullptr);
        const auto atOnce = process (*fresh, input, { s.block });

        const auto difference = nullDb (reference, atOnce);
        EXPECT_LT (difference, -120.0) << describe (s);
        std::cout << GetParam().format << ", " << describe (s) << ": null " << difference << " dB\n";

        // Fully wet by default: before the 20 ms pre-delay nothing comes out, after it the
        // impulse's reverb.
        const auto preDelay = (int) (0.015 * s.rate);
        EXPECT_LT (decibels (rms (atOnce, 0, preDelay)), -120.0) << describe (s) << ": dry signal passes";
        EXPECT_GT (decibels (rms (atOnce, preDelay, (int) (0.08 * s.rate))), -60.0) << describe (s) << ": no reverb at the start";
    }
}

TEST_P (VerbHostStartUp, ASecondPreparationWithAnotherBlockSizeRendersAtOnce)
{
    constexpr double rate = 48000.0;
    const auto input = startSignal (rate);

    auto reference = createInstance (GetParam(), rate, 2048, 0, true);
    ASSERT_NE (reference, nullptr);
    pumpMessages (1000);
    const auto expected = process (*reference, input, { 2048 });

    auto instance = createInstance (GetParam(), rate, 512, 0, true);
    ASSERT_NE (instance, nullptr);
    process (*instance, input, { 512 });
    pumpMessages (300);

    instance->releaseResources();
    instance->prepareToPlay (rate, 2048);
    const auto atOnce = process (*instance, input, { 2048 });

    EXPECT_LT (nullDb (expected, atOnce), -120.0);
    EXPECT_LT (decibels (rms (atOnce, 0, (int) (0.015 * rate))), -120.0) << "dry signal passes";
}

INSTANTIATE_TEST_SUITE_P (Bundles, VerbHostStartUp, ::testing::ValuesIn (pluginsNamed ("Lumidra Verb")), testNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (VerbHostStartUp);
