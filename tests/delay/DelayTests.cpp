/*
 * Tests for the single delay node: how its time follows mode, tempo and multiplier, how echoes
 * scale, alternate and ramp, how a time change crossfades between taps, its two feedback filters
 * as children, and that chunked, per-sample and paired processing all give the same bits. Every
 * test builds its own Delay, sets parameters directly, then prepares it before processing. The
 * helpers below set the mode by index, bypass the filters, and read the newest tap's delay after
 * one silent block.
 */
#include "delay/nodes/Delay.h"

#include "DelayTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;
using qzfx::Delay;

namespace
{
constexpr double rate = 48000.0;

void setMode (Delay& d, int mode)
{
    // The parameter takes a normalised value, so the index is mapped into 0..1 first; the tests
    // use 0 for host sync, 1 for a custom tempo and 2 for milliseconds.
    d.time.mode->setValueNotifyingHost (d.time.mode->convertTo0to1 ((float) mode));
}

/** Flat feedback path: both filters bypassed. */
void bypassFilters (Delay& d)
{
    *d.getHighPass().bypassParam = true;
    *d.getLowPass().bypassParam = true;
}

/** One block of silence with an optional host position first; returns the newest tap's delay. */
float delayAfterBlock (Delay& d, std::optional<juce::AudioPlayHead::PositionInfo> position = {})
{
    // Without a position the node keeps whatever tempo it last had, which the custom-tempo test
    // relies on.
    if (position)
        d.setPositionInfo (*position);

    // A 64-sample block lets the node pick up the changed settings before the delay is read back
    // in samples.
    processOnce (d, makeConstant (2, 64, 0.0f));
    return d.getCurrentDelay();
}

/** Loads every parameter a document names. */
struct LoadEverything : qzfx::Processor::PresetLoadContext
{
    // Every parameter the document names is accepted; no stream is offered, since the test
    // document carries its values inline.
    bool shouldLoadParameter (juce::AudioProcessorParameter*) override                  { return true; }
    std::unique_ptr<juce::InputStream> createInputStream (const juce::String&) override  { return nullptr; }
};

// The processor's recorded rate and block size and the node's own preparation get the same values.
void prepare (Delay& d, double sampleRate = rate, int blockSize = 512)
{
    d.setRateAndBufferSizeDetails (sampleRate, blockSize);
    d.prepareToPlay (sampleRate, blockSize);
}
} // namespace

TEST (Delay, TimeFollowsTheModeTempoAndMultiplier)
{
    struct Case
    {
        const char* name;
        int mode;
        float sixteenths, customBpm, ms, multiplierPosition;
        std::optional<double> hostBpm;
        float expected;
    };

    // The cap on delay time in samples: 25 seconds at 48 kHz, ceil gives 1200000, less one, so
    // 1199999.
    const auto longest = (float) (std::ceil (25.0 * rate) - 1.0);
    // Worked values at 48 kHz: four sixteenths at 120 BPM is 0.5 s = 24000; two at 150 is 0.2 s =
    // 9600; two at a custom 90 is a third of a second = 16000 while the host's 140 is ignored;
    // multiplier position 0 gives 0.25 × 100 ms = 1200, position 1 gives 4 × 100 ms = 19200; 40 s
    // exceeds the cap; zero time becomes one sample.
    const Case cases[] = {
        { "host sync quarter at 120", 0, 4.0f, 120.0f, 500.0f, 0.5f, 120.0, 24000.0f },
        { "host sync without a host tempo", 0, 4.0f, 120.0f, 500.0f, 0.5f, std::nullopt, 24000.0f },
        { "host sync eighth at 150", 0, 2.0f, 120.0f, 500.0f, 0.5f, 150.0, 9600.0f },
        { "custom 90, two sixteenths", 1, 2.0f, 90.0f, 500.0f, 0.5f, 140.0, 16000.0f },
        { "ms 250", 2, 4.0f, 120.0f, 250.0f, 0.5f, 120.0, 12000.0f },
        { "ms 0 is one sample", 2, 4.0f, 120.0f, 0.0f, 0.5f, 120.0, 1.0f },
        { "ms 100, multiplier 0.25", 2, 4.0f, 120.0f, 100.0f, 0.0f, 120.0, 1200.0f },
        { "ms 100, multiplier 4", 2, 4.0f, 120.0f, 100.0f, 1.0f, 120.0, 19200.0f },
        { "ms 10000 x 4 is clamped", 2, 4.0f, 120.0f, 10000.0f, 1.0f, 120.0, longest },
        { "0 sixteenths is one sample", 0, 0.0f, 120.0f, 500.0f, 0.5f, 120.0, 1.0f },
    };

    for (const auto& c : cases)
    {
        Delay d;
        setMode (d, c.mode);
        *d.time.sixteenths = c.sixteenths;
        *d.time.customBpm = c.customBpm;
        *d.time.ms = c.ms;
        d.multiplier->setValueNotifyingHost (c.multiplierPosition);
        prepare (d);

        // The tolerance is relative, one part in a million of the expected samples.
        EXPECT_NEAR (delayAfterBlock (d, hostPosition (c.hostBpm)), c.expected, c.expected * 1.0e-6f) << c.name;
    }
}

TEST (Delay, MultiplierRunsFromAQuarterToFourTimesWithOneAtMidTravel)
{
    Delay d;
    struct Case { float position; float value; const char* text; };
    // Positions 0, 0.5 and 1 map to 0.25, 1 and 4, shown as a percentage with two decimals.
    const Case cases[] = { { 0.0f, 0.25f, "25.00" }, { 0.5f, 1.0f, "100.00" }, { 1.0f, 4.0f, "400.00" } };

    for (const auto& c : cases)
    {
        d.multiplier->setValueNotifyingHost (c.position);
        EXPECT_NEAR (d.multiplier->get(), c.value, 1.0e-5f);
        EXPECT_EQ (d.multiplier->getCurrentValueAsText(), c.text);
    }

    EXPECT_EQ (d.multiplier->getLabel(), "%");
    // Text is read as a percentage: "50" parses to a normalised value that converts back to a
    // multiplier of 0.5.
    EXPECT_NEAR (d.multiplier->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (d.multiplier)->getValueForText ("50")), 0.5f, 1.0e-5f);
}

TEST (Delay, CustomTempoStaysInUseUntilTheHostReportsAnother)
{
    Delay d;
    setMode (d, 1);
    *d.time.sixteenths = 2.0f;
    *d.time.customBpm = 90.0f;
    prepare (d);
    // Two sixteenths at the custom 90 BPM: 60 / 90 / 2 s = 16000 samples.
    EXPECT_NEAR (delayAfterBlock (d), 16000.0f, 0.01f);

    setMode (d, 0);
    // In host sync a host with no tempo leaves the custom 90 in use.
    EXPECT_NEAR (delayAfterBlock (d, hostPosition (std::nullopt)), 16000.0f, 0.01f);
    // The host's 120 BPM replaces it: two sixteenths = 0.25 s = 12000 samples.
    EXPECT_NEAR (delayAfterBlock (d, hostPosition (120.0)), 12000.0f, 0.01f);
}

TEST (Delay, UnusableHostTemposKeepTheLastTempoAndStartNoTaps)
{
    Delay d;
    prepare (d);
    // With default settings a quarter note at 100 BPM is 0.6 s = 28800 samples.
    EXPECT_NEAR (delayAfterBlock (d, hostPosition (100.0)), 28800.0f, 0.01f);

    // NaN, zero, negative and infinite tempos are each fed for five blocks; none may move the
    // delay, the stored tempo or start a second tap.
    for (const auto bad : { std::nan (""), 0.0, -120.0, std::numeric_limits<double>::infinity() })
    {
        for (int block = 0; block < 5; ++block)
            EXPECT_NEAR (delayAfterBlock (d, hostPosition (bad)), 28800.0f, 0.01f) << bad;

        EXPECT_EQ (d.getTempo(), 100.0) << bad;
        EXPECT_EQ (d.getNumTaps(), 1) << bad;
    }
}

TEST (Delay, EchoesAreScaledByTheFeedbackOnEveryPass)
{
    // 10 ms = 480 samples; ms 0 = 1 sample, which reads the sample written just before.
    for (const auto ms : { 10.0f, 0.0f })
    {
        Delay d;
        setMode (d, 2);
        *d.time.ms = ms;
        bypassFilters (d);
        prepare (d);

        // 10 ms is exactly 480 samples, so no interpolation blurs the impulse and exact float
        // comparison holds.
        const auto D = ms > 0.0f ? 480 : 1;
        auto input = makeImpulse (2, 4 * D + 10, 0);
        // The impulse is on the left only, so any sample on the right would be crosstalk.
        input.setSample (1, 0, 0.0f);
        const auto out = runBlocks (d, input, 100);

        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            // Only echoes reach the output: the k-th lands at k·D with level 0.5^k, 0.5 being the
            // feedback these settings leave, and every other sample is exactly zero, input
            // included.
            const auto expected = i > 0 && i % D == 0 ? std::pow (0.5f, (float) (i / D)) : 0.0f;
            ASSERT_FLOAT_EQ (out.getSample (0, i), expected) << ms << ":" << i;
            ASSERT_EQ (out.getSample (1, i), 0.0f) << ms << ":" << i;
        }
    }
}

TEST (Delay, PingPongBouncesAnImpulseBetweenTheChannels)
{
    Delay d;
    setMode (d, 2);
    *d.time.ms = 10.0f;
    *d.pingPong = true;
    bypassFilters (d);
    prepare (d); // the ping-pong ramp starts where the switch is

    auto input = makeImpulse (2, 2000, 0);
    input.setSample (1, 0, 0.0f);
    const auto out = runBlocks (d, input, 512);

    struct Echo { int channel, sample; float level; };
    // With ping-pong the echoes alternate sides every 480 samples and each pair shares a level:
    // two at 0.25, then two at 0.125.
    const Echo echoes[] = { { 0, 480, 0.25f }, { 1, 960, 0.25f }, { 0, 1440, 0.125f }, { 1, 1920, 0.125f } };

    auto expected = juce::AudioBuffer<float> (2, 2000);
    expected.clear();
    for (const auto& e : echoes)
        expected.setSample (e.channel, e.sample, e.level);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2000; ++i)
            ASSERT_FLOAT_EQ (out.getSample (c, i), expected.getSample (c, i)) << c << ":" << i;
}

TEST (Delay, FeedbackZeroIsSilent)
{
    Delay d;
    *d.feedback = 0.0f;
    prepare (d);
    // Without feedback there are no echoes and the node passes no dry signal, so the output is
    // exactly silent.
    EXPECT_EQ (peak (runBlocks (d, makeNoise (2, 48000, 2), 512)), 0.0f);
}

TEST (Delay, RightGainRampsOnTheRightChannelOnly)
{
    // Constant input, 1-sample delay, feedback 0.5: both outputs settle at 1.
    Delay d;
    setMode (d, 2);
    *d.time.ms = 0.0f;
    bypassFilters (d);
    prepare (d);

    // 4800 samples of constant input let the one-sample loop settle at 1 on both sides before the
    // gain changes.
    runBlocks (d, makeConstant (2, 4800, 1.0f), 480);

    *d.rightGain = 3.981072f;
    const auto out = runBlocks (d, makeConstant (2, 960, 1.0f), 480);

    for (int i = 0; i < 960; ++i)
    {
        ASSERT_NEAR (out.getSample (0, i), 1.0f, 1.0e-5f) << i;
        // The right gain ramps linearly over the 480-sample block: sample i gets 1 + (g − 1)(i +
        // 1) / 480, reaching g at sample 479; the left stays at 1.
        const auto g = i < 479 ? 1.0f + (3.981072f - 1.0f) * (float) (i + 1) / 480.0f : 3.981072f;
        ASSERT_NEAR (out.getSample (1, i), g, 1.0e-4f) << i;
    }
}

TEST (Delay, ATimeChangeCrossfadesOverTenMillisecondsButNotTheFirstAfterAReset)
{
    Delay d;
    setMode (d, 2);
    *d.time.ms = 20.0f;
    bypassFilters (d);
    prepare (d);

    auto oneSample = makeConstant (2, 1, 0.0f);
    // One-sample blocks, so each processOnce shows the tap count after exactly one more sample.
    processOnce (d, oneSample);
    EXPECT_EQ (d.getNumTaps(), 1);

    // Changed and changed back before the next block: nothing to do.
    *d.time.ms = 30.0f;
    *d.time.ms = 20.0f;
    processOnce (d, oneSample);
    EXPECT_EQ (d.getNumTaps(), 1);

    *d.time.ms = 30.0f;
    int blocksWithTwoTaps = 0;
    for (int i = 0; i < 600; ++i)
    {
        processOnce (d, oneSample);
        blocksWithTwoTaps += d.getNumTaps() == 2 ? 1 : 0;
    }
    // A 10 ms crossfade is 480 samples; 479 of the one-sample blocks end with both taps, and the
    // old one is gone after the last.
    EXPECT_EQ (blocksWithTwoTaps, 479);
    // 30 ms at 48 kHz is 1440 samples.
    EXPECT_NEAR (d.getCurrentDelay(), 1440.0f, 0.01f);

    // After a reset the kept tap is replaced at once: an echo comes at full level at 10 ms.
    d.reset();
    *d.time.ms = 10.0f;
    auto input = makeImpulse (2, 1000, 0);
    const auto out = runBlocks (d, input, 1000);
    EXPECT_EQ (d.getNumTaps(), 1);
    // 10 ms is sample 480; the first echo at the feedback of 0.5 shows no crossfade was applied.
    EXPECT_FLOAT_EQ (out.getSample (0, 480), 0.5f);
}

TEST (Delay, FeedbackFiltersAreNamedChildrenAndShapeTheEchoes)
{
    Delay d;
    d.setName ("delay");
    EXPECT_EQ (d.getHighPass().getName(), "delay.hpf");
    EXPECT_EQ (d.getLowPass().getName(), "delay.lpf");

    const auto children = d.getChildProcessors();
    // The high-pass comes first and the low-pass second, the same order the childIndex attributes
    // in the document use.
    ASSERT_EQ (children.size(), 2);
    EXPECT_EQ (children[0], &d.getHighPass());
    EXPECT_EQ (children[1], &d.getLowPass());
    EXPECT_FALSE (d.getHighPass().bypassParam->get());
    EXPECT_FALSE (d.getLowPass().bypassParam->get());

    // A document reaches them as the node's children.
    LoadEverything context;
    // Each child is reached through its childIndex; "On" sets the low-pass bypass, and the node's
    // own feedback is read alongside.
    d.loadStateFromXml (*juce::parseXML (R"~(
        <Processor name="delay" numChildren="2">
          <Parameter id="feedback" value="0.25"/>
          <Processor childIndex="0" name="delay.hpf"><Parameter id="cutoff" value="150"/></Processor>
          <Processor childIndex="1" name="delay.lpf"><Parameter id="bypass" value="On"/></Processor>
        </Processor>)~"), context);
    EXPECT_FLOAT_EQ (d.feedback->get(), 0.25f);
    EXPECT_NEAR (d.getHighPass().cutoffParam->get(), 150.0f, 0.01f);
    EXPECT_TRUE (d.getLowPass().bypassParam->get());

    // A 100 Hz tone: the high-pass at 2 kHz takes most of it out of the echoes.
    auto echoLevel = [] (bool highPassOn)
    {
        Delay node;
        setMode (node, 2);
        *node.time.ms = 5.0f;
        *node.getLowPass().bypassParam = true;
        *node.getHighPass().bypassParam = ! highPassOn;
        // The cutoff is set through its normalised value, so 2000 Hz is mapped into 0..1 first.
        node.getHighPass().cutoffParam->setValueNotifyingHost (node.getHighPass().cutoffParam->convertTo0to1 (2000.0f));
        prepare (node);
        const auto out = runBlocks (node, makeSine (2, 24000, 100.0, rate), 512);
        // Only the second half is measured, after the filter and the 5 ms loop have settled.
        return toDecibels (rms (out, 0, 12000, 12000));
    };

    // 100 Hz sits more than four octaves under the 2 kHz high-pass, so the echoes must drop by
    // over 30 dB.
    EXPECT_LT (echoLevel (true), echoLevel (false) - 30.0);
}

TEST (Delay, TempoRampsEveryBlockNeverAllocate)
{
    Delay d;
    *d.pingPong = true;
    prepare (d, rate, 256);
    juce::Random random (4);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 256);
    double bpm = 60.0;

    // A first block runs before counting starts, so only the measured blocks below count
    // allocations.
    processOnce (d, makeNoise (2, 256, 1));
    long long allocations = 0;

    for (int b = 0; b < 2000; ++b)
    {
        // The tempo climbs by 0.2 % per block from 60 to 240 BPM, about 694 blocks a sweep, then
        // jumps back to 60, so the node sees both ramps and a sudden change.
        bpm = bpm >= 240.0 ? 60.0 : bpm * 1.002;
        d.setPositionInfo (hostPosition (bpm, true, b * 256 / rate));

        // Block lengths vary from 1 to 256 while the host time advances by 256 samples a block,
        // independent of them.
        const auto n = 1 + random.nextInt (256);
        juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), 2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                part.setSample (c, i, random.nextFloat() - 0.5f);

        // The counter covers only processBlock, so allocations by the test's own buffers are not
        // counted.
        ScopedAllocationCounter counter;
        d.processBlock (part, midi);
        allocations += counter.getCount();
        ASSERT_TRUE (allFinite (part)) << b;
    }

    EXPECT_EQ (allocations, 0);
}

// A settled delay longer than the block reads and writes its line a chunk at a time; prepared for
// blocks shorter than a chunk it goes sample by sample. Both must give the same bits, with and
// without the feedback filters and ping-pong, also while the line still holds unwritten history.
TEST (Delay, ChunkedBlocksEqualTheSampleBySampleLoop)
{
    struct Case { float ms; bool filters, pingPong; };
    // 10 ms is a whole 480 samples; 7.3 ms is 350.4 and 0.2 ms is 9.6, both fractional, the latter
    // only just longer than the 8-sample blocks.
    const Case cases[] = { { 10.0f, false, false }, { 10.0f, true, false }, { 7.3f, false, true }, { 7.3f, true, true }, { 0.2f, false, false } };
    const auto input = makeNoise (2, 6000, 8);

    for (const auto& c : cases)
    {
        Delay chunked, perSample;

        for (auto* d : { &chunked, &perSample })
        {
            setMode (*d, 2);
            *d->time.ms = c.ms;
            *d->feedback = 0.8f;
            *d->rightGain = 1.5f;
            *d->pingPong = c.pingPong;

            if (c.filters)
            {
                *d->getHighPass().bypassParam = false;
                *d->getLowPass().bypassParam = false;
                *d->getHighPass().cutoffParam = 300.0f;
                *d->getLowPass().cutoffParam = 3000.0f;
            }
            else
            {
                bypassFilters (*d);
            }
        }

        prepare (chunked, rate, 512);
        // Prepared for 8-sample blocks this instance goes sample by sample; the other, at 512,
        // reads in chunks.
        prepare (perSample, rate, 8);

        const auto a = runBlocks (chunked, input, 512);
        const auto b = runBlocks (perSample, input, 8);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << c.ms << " " << c.filters << " " << c.pingPong << " " << ch << ":" << i;

        // Guards against both runs agreeing only because they are silent.
        EXPECT_GT (peak (a), 0.1f);
    }
}

// Paired delays may leave a block's filtering and write to the other, which filters both in one
// pass; whatever the order, block lengths and states, each must give what it gives alone: when
// both filter a steady block of one chunk, when the second reads in several chunks or is not
// run for a while (bypassed, or left out), when a filter is retuned (a crossfade) and when the
// feedback ramps.
TEST (Delay, PairedDelaysGiveWhatEachGivesAlone)
{
    struct Case
    {
        const char* name;
        float secondMs;
        bool secondRunsFirst;
        // With -1 in both, every block satisfies block >= -1, so the second is never left out.
        int leftOutFrom, leftOutTo;   // blocks in which the second is not run at all
        int bypassAt, retuneAt, feedbackAt;
    };

    const Case cases[] = {
        { "steady", 45.0f, false, -1, -1, -1, -1, -1 },
        { "second first", 45.0f, true, -1, -1, -1, -1, -1 },
        { "second in chunks", 4.0f, false, -1, -1, -1, -1, -1 },
        { "second left out", 45.0f, false, 3, 6, -1, -1, -1 },
        { "second bypassed", 45.0f, false, -1, -1, 4, -1, -1 },
        { "retuned", 45.0f, false, -1, -1, -1, 3, -1 },
        { "feedback ramps", 45.0f, true, -1, -1, -1, -1, 2 },
    };

    // 16 blocks totalling 6662 samples, with lengths of 300, 17, 1 and 200 between the full 512s.
    const int blockSizes[] = { 512, 512, 512, 300, 512, 17, 512, 512, 1, 512, 512, 512, 200, 512, 512, 512 };
    int total = 0;

    for (auto n : blockSizes)
        total += n;

    const auto inputFirst = makeNoise (2, total, 11);
    const auto inputSecond = makeNoise (2, total, 12);

    for (const auto& c : cases)
    {
        Delay pairedFirst, pairedSecond, aloneFirst, aloneSecond;

        const auto setUp = [&c] (Delay& d, bool second)
        {
            setMode (d, 2);
            *d.time.ms = second ? c.secondMs : 30.0f;
            *d.feedback = second ? 0.7f : 0.8f;
            *d.rightGain = 1.5f;
            *d.pingPong = second;
            *d.getHighPass().bypassParam = false;
            *d.getLowPass().bypassParam = false;
            *d.getHighPass().cutoffParam = second ? 150.0f : 300.0f;
            *d.getLowPass().cutoffParam = second ? 5000.0f : 3000.0f;
            prepare (d, rate, 512);
        };

        setUp (pairedFirst, false);
        setUp (aloneFirst, false);
        setUp (pairedSecond, true);
        setUp (aloneSecond, true);
        // Only the paired instances are linked; the alone copies get identical settings and inputs
        // and serve as the reference.
        pairedFirst.pairWith (&pairedSecond);

        auto pairedOutFirst = inputFirst, pairedOutSecond = inputSecond, aloneOutFirst = inputFirst, aloneOutSecond = inputSecond;
        juce::MidiBuffer midi;
        int start = 0, block = 0;

        // Every call reads the shared start, so all four instances process the same span of a
        // block before start advances.
        const auto process = [&] (Delay& d, juce::AudioBuffer<float>& out, int n)
        {
            juce::AudioBuffer<float> part (out.getArrayOfWritePointers(), 2, start, n);
            d.processBlock (part, midi);
        };

        for (auto n : blockSizes)
        {
            if (block == c.bypassAt)
                for (auto* d : { &pairedSecond, &aloneSecond })
                    *d->bypassParameter = true;

            // A bypass lasts three blocks: set at bypassAt, lifted at bypassAt + 3.
            if (block == c.bypassAt + 3)
                for (auto* d : { &pairedSecond, &aloneSecond })
                    *d->bypassParameter = false;

            if (block == c.retuneAt)
                for (auto* d : { &pairedSecond, &aloneSecond })
                    *d->getLowPass().cutoffParam = 2000.0f;

            if (block == c.feedbackAt)
                for (auto* d : { &pairedFirst, &aloneFirst })
                    *d->feedback = 0.5f;

            // For "second left out" the blocks 3, 4 and 5 are skipped by both second instances.
            const auto secondRuns = block < c.leftOutFrom || block >= c.leftOutTo;

            // The paired second runs before or after its partner as the case says; the alone pair
            // keeps one order.
            if (c.secondRunsFirst && secondRuns)
                process (pairedSecond, pairedOutSecond, n);

            process (pairedFirst, pairedOutFirst, n);

            if (! c.secondRunsFirst && secondRuns)
                process (pairedSecond, pairedOutSecond, n);

            process (aloneFirst, aloneOutFirst, n);

            if (secondRuns)
                process (aloneSecond, aloneOutSecond, n);

            start += n;
            ++block;
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < total; ++i)
            {
                // Each paired output must match its alone twin bit for bit on both channels.
                ASSERT_EQ (pairedOutFirst.getSample (ch, i), aloneOutFirst.getSample (ch, i)) << c.name << " first " << ch << ":" << i;
                ASSERT_EQ (pairedOutSecond.getSample (ch, i), aloneOutSecond.getSample (ch, i)) << c.name << " second " << ch << ":" << i;
            }

        EXPECT_GT (peak (aloneOutFirst), 0.1f) << c.name;
        EXPECT_GT (peak (aloneOutSecond), 0.1f) << c.name;
    }
}
