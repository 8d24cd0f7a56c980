// Lumidra Verb as a host drives it: parameters set through the host interface change the sound
// the way their names promise, state recalls the same sound, and latency and tail are reported.

#include "HostHarness.h"
#include "HostSignals.h"
#include "HostSteps.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumidra::host;

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> noise (int length, juce::int64 seed, float amplitude = 0.3f)
{
    return whiteNoise (length, seed, amplitude);
}

// After a pause the plug-in fades its processing back in over 10 ms (the dry signal passes
// meanwhile), so test signals start after a short lead-in of silence.
constexpr int leadIn = 4800;

int firstAbove (const juce::AudioBuffer<float>& b, float threshold)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) > threshold || std::abs (b.getSample (1, i)) > threshold)
            return i;
    return -1;
}

class VerbHosting : public ::testing::TestWithParam<PluginUnderTest>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> makeInstance()
    {
        auto instance = createInstance (GetParam(), rate, 512);
        if (instance != nullptr)
            instance->setNonRealtime (true);   // renders wait for every convolution part
        return instance;
    }

    // Sets a parameter as automation would (HostSteps.h), then resets the instance.
    static void set (juce::AudioPluginInstance& instance, const juce::String& name, float normalised)
    {
        if (setAsAutomation (instance, name, normalised))
            instance.reset();
    }

    static juce::AudioBuffer<float> run (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input)
    {
        return process (instance, input, { 512 });
    }
};
} // namespace

TEST_P (VerbHosting, MixAtZeroPassesTheInputUnchanged)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    set (*instance, "Global Mix", 0.0f);

    const auto input = noise ((int) rate, 1);
    auto out = run (*instance, input);

    for (int ch = 0; ch < 2; ++ch)
        out.addFrom (ch, 0, input, ch, 0, input.getNumSamples(), -1.0f);
    EXPECT_LT (rmsDb (out, 4800, 43200), -90.0);
}

TEST_P (VerbHosting, ParametersChangeTheSoundTheWayTheirNamesSay)
{
    // A fresh instance per setting: LV2 has no reset, so a tail would carry over.
    const auto render = [&] (std::initializer_list<std::pair<const char*, float>> settings, const juce::AudioBuffer<float>& input)
    {
        auto instance = makeInstance();
        if (instance == nullptr)
            return juce::AudioBuffer<float>();
        set (*instance, "Global Mix", 1.0f);
        for (const auto& [name, value] : settings)
            set (*instance, name, value);
        return run (*instance, input);
    };

    const auto tailEnergy = [&] (float decay)
    {
        const auto out = render ({ { "Reverb Decay Time", decay } }, impulseAfter (leadIn, 3 * (int) rate, 1.0f));
        return out.getNumSamples() > 0 ? rmsDb (out, leadIn + (int) (1.5 * rate), (int) rate) : 0.0;
    };
    EXPECT_GT (tailEnergy (0.5f), tailEnergy (0.1f) + 6.0) << "a longer decay leaves more tail";

    const auto onset = [&] (float preDelay)
    {
        return firstAbove (render ({ { "Reverb Pre-Delay", preDelay } }, impulseAfter (leadIn, (int) rate, 1.0f)), 1.0e-4f) - leadIn;
    };
    const auto early = onset (0.0f), late = onset (1.0f);   // 0 and 500 ms
    ASSERT_GE (early, 0);
    EXPECT_NEAR (late - early, 0.5 * rate, 0.01 * rate) << "the pre-delay moves the onset";

    auto first = render ({ { "Reverb Mode", 0.0f } }, impulseAfter (leadIn, (int) rate, 1.0f));
    const auto second = render ({ { "Reverb Mode", 1.0f } }, impulseAfter (leadIn, (int) rate, 1.0f));
    ASSERT_EQ (first.getNumSamples(), second.getNumSamples());
    const auto level = rmsDb (first, leadIn, (int) rate);
    for (int ch = 0; ch < 2; ++ch)
        first.addFrom (ch, 0, second, ch, 0, second.getNumSamples(), -1.0f);
    EXPECT_GT (rmsDb (first, leadIn, (int) rate), level - 20.0) << "another mode sounds different";
}

TEST_P (VerbHosting, DuckingLowersTheReverbUnderASteadyInput)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    set (*instance, "Global Mix", 1.0f);

    const auto wetLevel = [&] (float amount)
    {
        set (*instance, "Duck Amount", amount);
        const auto out = run (*instance, noise (2 * (int) rate, 5));
        return rmsDb (out, (int) rate, (int) rate);
    };
    const auto open = wetLevel (0.0f), ducked = wetLevel (1.0f);
    EXPECT_LT (ducked, open - 6.0);
}

TEST_P (VerbHosting, SilenceOutOnceTheTailHasGone)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    set (*instance, "Reverb Decay Time", 0.05f);

    run (*instance, noise ((int) rate / 2, 8));
    juce::AudioBuffer<float> silence (2, 12 * (int) rate);
    silence.clear();
    const auto out = run (*instance, silence);

    float tailPeak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        tailPeak = std::max (tailPeak, out.getMagnitude (ch, out.getNumSamples() - (int) rate, (int) rate));
    EXPECT_LT (tailPeak, 1.0e-6f);
}

TEST_P (VerbHosting, RestoredStateRendersTheSameSound)
{
    auto a = makeInstance();
    ASSERT_NE (a, nullptr);
    set (*a, "Reverb Decay Time", 0.3f);
    set (*a, "Reverb Pre-Delay", 0.2f);
    set (*a, "Reverb Hi Color", 0.2f);
    set (*a, "Global Mix", 0.6f);
    // Last, so that both instances' networks start from a mode load followed by one block
    // (LV2 instances cannot be reset).
    set (*a, "Reverb Mode", 1.0f);

    auto b = restoredCopy (*a, [this] { return makeInstance(); });
    ASSERT_NE (b, nullptr);

    // A mode changed while audio runs loads behind a fade, and the lanes' modulation runs from
    // the last preparation: both prepared again, as a host does before it plays, start alike.
    prepareAgain ({ a.get(), b.get() }, rate, 512);

    a->reset();
    b->reset();
    const auto input = noise ((int) rate, 21);
    auto outA = run (*a, input);
    const auto outB = run (*b, input);

    const auto level = rmsDb (outA, 0, outA.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        outA.addFrom (ch, 0, outB, ch, 0, outB.getNumSamples(), -1.0f);
    EXPECT_LT (rmsDb (outA, 0, outA.getNumSamples()), level - 100.0);
}

TEST_P (VerbHosting, ReportsNoLatencyAndItsTail)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    pumpMessages (300);   // latency is announced once the processor counts as prepared
    EXPECT_EQ (instance->getLatencySamples(), 0);

    if (GetParam().format == "VST3")   // LV2 has no notion of a tail
    {
        const auto tail = instance->getTailLengthSeconds();
        EXPECT_GT (tail, 4.0);    // default decay 4 s
        set (*instance, "Reverb Decay Time", 1.0f);   // 75 s
        EXPECT_GT (instance->getTailLengthSeconds(), 75.0);
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, VerbHosting, ::testing::ValuesIn (pluginsNamed ("Lumidra Verb")), testNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (VerbHosting);
