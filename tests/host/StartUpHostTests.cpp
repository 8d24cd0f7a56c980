// A host that renders at once, faster than real time (an offline bounce right after a project
// loads, a command-line host), must hear what a host that waited hears: from the first sample,
// at every rate and block size, after a second preparation too.

#include "HostHarness.h"
#include "HostSignals.h"
#include "HostSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace lumidra::host;

namespace
{
// An impulse on sample 0, then a burst of noise: the reverb's start and a steady input.
juce::AudioBuffer<float> startSignal (double rate)
{
    return impulseThenNoise (rate, 1.0f, 0.1, 0.2);
}

const std::vector<HostSetting> settings = {
    { 44100.0, 32 }, { 44100.0, 512 }, { 44100.0, 2048 },
    { 48000.0, 32 }, { 48000.0, 512 }, { 48000.0, 2048 },
    { 96000.0, 32 }, { 96000.0, 512 }, { 96000.0, 2048 },
};

std::string describe (const HostSetting& s)
{
    return std::to_string ((int) s.sampleRate) + " Hz, blocks of " + std::to_string (s.blockSize);
}

class VerbHostStartUp : public ::testing::TestWithParam<PluginUnderTest> {};

} // namespace

TEST_P (VerbHostStartUp, RenderingAtOnceEqualsRenderingAfterWaiting)
{
    // The waiting instances wait together, so the test takes one second, not eighteen.
    const auto renders = renderAfterWaitingAndAtOnce (GetParam(), settings, startSignal);
    ASSERT_EQ (renders.size(), settings.size());

    for (size_t k = 0; k < settings.size(); ++k)
    {
        const auto& s = settings[k];
        const auto& reference = renders[k].afterWaiting;
        const auto& atOnce = renders[k].atOnce;

        const auto difference = nullDb (reference, atOnce);
        EXPECT_LT (difference, -120.0) << describe (s);
        std::cout << GetParam().format << ", " << describe (s) << ": null " << difference << " dB\n";

        // Fully wet by default: before the 20 ms pre-delay nothing comes out, after it the
        // impulse's reverb.
        const auto preDelay = (int) (0.015 * s.sampleRate);
        EXPECT_LT (rmsDb (atOnce, 0, preDelay), -120.0) << describe (s) << ": dry signal passes";
        EXPECT_GT (rmsDb (atOnce, preDelay, (int) (0.08 * s.sampleRate)), -60.0) << describe (s) << ": no reverb at the start";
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
    EXPECT_LT (rmsDb (atOnce, 0, (int) (0.015 * rate)), -120.0) << "dry signal passes";
}

INSTANTIATE_TEST_SUITE_P (Bundles, VerbHostStartUp, ::testing::ValuesIn (pluginsNamed ("Lumidra Verb")), testNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (VerbHostStartUp);
