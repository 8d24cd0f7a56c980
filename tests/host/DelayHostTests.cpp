// Lumidra Delay as a host drives it: the echo follows the host's tempo (also when only the first
// block of a run carries it, as LV2 hosts send it), the milliseconds and custom-tempo rates
// ignore it, state recalls the same sound, modes are heard, the tail is reported.

#include "HostHarness.h"
#include "HostSignals.h"
#include "HostSteps.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumidra::host;

namespace
{
constexpr double rate = 48000.0;
constexpr int leadIn = 4800;     // start-up crossfade and parameter hand-over before the signal

juce::AudioBuffer<float> noise (int length, juce::int64 seed, float amplitude)
{
    return whiteNoise (length, seed, amplitude);
}

// Where the first echo peaks, in samples after the impulse: the first sample that reaches half
// the loudest one, moved on to the top of its peak.
int echoPeak (const juce::AudioBuffer<float>& out)
{
    const auto magnitude = [&out] (int i) { return std::max (std::abs (out.getSample (0, i)), std::abs (out.getSample (1, i))); };

    float loudest = 0.0f;
    for (int i = leadIn; i < out.getNumSamples(); ++i)
        loudest = std::max (loudest, magnitude (i));

    if (loudest <= 0.0f)
        return -1;

    for (int i = leadIn; i < out.getNumSamples(); ++i)
        if (magnitude (i) >= 0.5f * loudest)
        {
            while (i + 1 < out.getNumSamples() && magnitude (i + 1) > magnitude (i))
                ++i;
            return i - leadIn;
        }

    return -1;
}

class DelayHosting : public ::testing::TestWithParam<PluginUnderTest>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> makeInstance()
    {
        return createInstance (GetParam(), rate, 512);
    }

    static void set (juce::AudioPluginInstance& instance, const juce::String& name, float normalised)
    {
        setAsAutomation (instance, name, normalised);
    }

    static float choice (int index, int count)  { return (float) index / (float) (count - 1); }

    // Renders an impulse with the host's transport at this tempo; the echo's delay in samples.
    int echoAt (juce::AudioPluginInstance& instance, double bpm, bool firstBlockOnly)
    {
        HostTransport transport (rate, bpm);
        transport.firstBlockOnly = firstBlockOnly;
        const auto out = process (instance, impulseAfter (leadIn, 2 * (int) rate, 0.5f), { 512 }, transport);
        return echoPeak (out);
    }
};

constexpr int quarterNote = 7;     // "1/4" among the fourteen note values
constexpr int noteValues = 14;
} // namespace

TEST_P (DelayHosting, EchoFollowsTheHostTempoAtTheNoteValue)
{
    struct Case { double bpm; bool firstBlockOnly; };
    const Case cases[] = { { 120.0, false }, { 120.0, true }, { 90.0, false }, { 90.0, true }, { 174.0, false }, { 174.0, true } };

    for (const auto& c : cases)
    {
        // A fresh instance each time: a tempo the host reported before would stay.
        auto instance = makeInstance();
        ASSERT_NE (instance, nullptr);
        set (*instance, "Delay Rate", choice (quarterNote, noteValues));

        const auto expected = 60.0 / c.bpm * rate;   // one quarter note
        EXPECT_NEAR (echoAt (*instance, c.bpm, c.firstBlockOnly), expected, 1.0)
            << c.bpm << " BPM" << (c.firstBlockOnly ? ", tempo in the first block only" : "");
    }
}

TEST_P (DelayHosting, MillisecondsAndCustomTempoIgnoreTheHostTempo)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);

    set (*instance, "Delay Rate Type", choice (2, 3));           // ms
    set (*instance, "Delay Rate (ms mode)", 300.0f / 2000.0f);
    EXPECT_NEAR (echoAt (*instance, 90.0, false), 0.3 * rate, 1.0);

    auto custom = makeInstance();
    ASSERT_NE (custom, nullptr);
    set (*custom, "Delay Rate Type", choice (1, 3));             // Custom BPM
    set (*custom, "Delay Rate Custom BPM", (100.0f - 10.0f) / 490.0f);
    set (*custom, "Delay Rate", choice (quarterNote, noteValues));
    EXPECT_NEAR (echoAt (*custom, 174.0, false), 0.6 * rate, 1.0);
}

TEST_P (DelayHosting, RestoredStateRendersTheSameSound)
{
    auto a = makeInstance();
    ASSERT_NE (a, nullptr);
    set (*a, "Delay Rate", choice (5, noteValues));           // "1/8d"
    set (*a, "Delay Feedback", 0.7f);
    set (*a, "Delay Ping-Pong", 0.0f);
    set (*a, "Delay LPF Cutoff", 0.8f);
    set (*a, "Global Mix", 0.6f);
    set (*a, "Delay Mode", choice (1, 4));

    // A host's changes reach the processor with its blocks, and a mode changed while audio runs
    // loads behind a fade: half a second of blocks sees it loaded.
    process (*a, noise ((int) rate / 2, 98, 0.0f), { 512 });
    pumpMessages (100);

    auto b = restoredCopy (*a, [this] { return makeInstance(); });
    ASSERT_NE (b, nullptr);

    // Modulation (the modes' wow and phaser, the reverser's segments) runs from the last
    // preparation, and a mode changed while audio runs loads behind a fade: both prepared again,
    // as a host does before it plays, start alike.
    prepareAgain ({ a.get(), b.get() }, rate, 512);

    // The same start for both: silence flushes what the settings' blocks left in the lines.
    HostTransport ta (rate, 120.0), tb (rate, 120.0);
    process (*a, noise (4 * (int) rate, 1, 0.0f), { 512 }, ta);
    process (*b, noise (4 * (int) rate, 1, 0.0f), { 512 }, tb);

    const auto input = noise ((int) rate, 21, 0.3f);
    auto outA = process (*a, input, { 512 }, ta);
    const auto outB = process (*b, input, { 512 }, tb);

    const auto level = rmsDb (outA);
    ASSERT_GT (level, -40.0);
    for (int ch = 0; ch < 2; ++ch)
        outA.addFrom (ch, 0, outB, ch, 0, outB.getNumSamples(), -1.0f);
    EXPECT_LT (rmsDb (outA), level - 100.0);
}

TEST_P (DelayHosting, ModeChangesThroughTheHostAreHeard)
{
    const auto render = [&] (int mode)
    {
        auto instance = makeInstance();
        if (instance == nullptr)
            return juce::AudioBuffer<float>();
        set (*instance, "Delay Mode", choice (mode, 4));
        HostTransport transport (rate, 120.0);
        return process (*instance, noise ((int) rate, 3, 0.3f), { 512 }, transport);
    };

    auto digital = render (0);
    const auto radio = render (3);
    ASSERT_EQ (digital.getNumSamples(), radio.getNumSamples());
    const auto level = rmsDb (digital);
    ASSERT_GT (level, -40.0);
    for (int ch = 0; ch < 2; ++ch)
        digital.addFrom (ch, 0, radio, ch, 0, radio.getNumSamples(), -1.0f);
    EXPECT_GT (rmsDb (digital), level - 10.0);
}

TEST_P (DelayHosting, ReportsNoLatencyAndTheEchoesTail)
{
    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    pumpMessages (300);
    EXPECT_EQ (instance->getLatencySamples(), 0);

    if (GetParam().format == "VST3")   // LV2 has no notion of a tail
    {
        const auto tail = instance->getTailLengthSeconds();
        EXPECT_GT (tail, 1.0);
        EXPECT_LE (tail, 60.0);
        set (*instance, "Delay Feedback", 0.0f);
        EXPECT_LT (instance->getTailLengthSeconds(), tail);
    }
}

TEST_P (DelayHosting, RenderingAtOnceEqualsRenderingAfterWaitingFromTheFirstSample)
{
    // An impulse on sample 0, then noise: the first echo (an eighth at 120 BPM, the default) and
    // a steady input; fully wet by default, so nothing comes out before the echo.
    const auto signal = [] (double sampleRate) { return impulseThenNoise (sampleRate, 0.5f, 0.3, 0.4); };

    const std::vector<HostSetting> settings = { { 44100.0, 32 }, { 48000.0, 512 }, { 96000.0, 2048 }, { 44100.0, 2048 }, { 96000.0, 32 } };
    const auto renders = renderAfterWaitingAndAtOnce (GetParam(), settings, signal);
    ASSERT_EQ (renders.size(), settings.size());

    for (size_t k = 0; k < settings.size(); ++k)
    {
        const HostSetting s = settings[k];
        auto reference = renders[k].afterWaiting;
        const auto& atOnce = renders[k].atOnce;

        const auto echo = (int) std::lround (0.25 * s.sampleRate);
        juce::AudioBuffer<float> before (2, echo - 2);
        for (int ch = 0; ch < 2; ++ch)
            before.copyFrom (ch, 0, atOnce, ch, 0, echo - 2);
        EXPECT_LT (rmsDb (before), -150.0) << s.sampleRate << " Hz, blocks of " << s.blockSize << ": the dry input passes";
        EXPECT_GT (std::abs (atOnce.getSample (0, echo)) + std::abs (atOnce.getSample (0, echo + 1)), 0.3f)
            << s.sampleRate << " Hz, blocks of " << s.blockSize << ": the first echo is missing";

        const auto level = rmsDb (reference);
        for (int ch = 0; ch < 2; ++ch)
            reference.addFrom (ch, 0, atOnce, ch, 0, atOnce.getNumSamples(), -1.0f);
        EXPECT_LT (rmsDb (reference), level - 120.0) << s.sampleRate << " Hz, blocks of " << s.blockSize;
    }
}

TEST_P (DelayHosting, RendersInOneProcessWithLumidraVerbAsItDoesAlone)
{
    const auto input = noise ((int) rate, 12, 0.3f);
    const auto render = [&]
    {
        auto instance = createInstance (GetParam(), rate, 512, 0, true);
        return instance != nullptr ? process (*instance, input, { 512 }) : juce::AudioBuffer<float>();
    };

    auto alone = render();

    // The reverb of the same format, loaded and running beside it.
    std::unique_ptr<juce::AudioPluginInstance> verb;
    for (const auto& p : pluginsNamed ("Lumidra Verb"))
        if (p.format == GetParam().format)
            verb = createInstance (p, rate, 512, 0, true);
    ASSERT_NE (verb, nullptr);
    const auto reverb = process (*verb, input, { 512 });
    EXPECT_GT (rmsDb (reverb), -60.0) << "the reverb renders";

    const auto together = render();
    ASSERT_EQ (alone.getNumSamples(), together.getNumSamples());
    const auto level = rmsDb (alone);
    for (int ch = 0; ch < 2; ++ch)
        alone.addFrom (ch, 0, together, ch, 0, together.getNumSamples(), -1.0f);
    EXPECT_LT (rmsDb (alone), level - 120.0);
}

INSTANTIATE_TEST_SUITE_P (Bundles, DelayHosting, ::testing::ValuesIn (pluginsNamed ("Lumidra Delay")), testNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (DelayHosting);
