#include "delay/nodes/Reverser.h"

#include "DelayTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;
using qzfx::Reverser;

namespace
{
constexpr double rate = 48000.0;

void prepare (Reverser& r, int blockSize = 512)
{
    r.setRateAndBufferSizeDetails (rate, blockSize);
    r.prepareToPlay (rate, blockSize);
}

void useMilliseconds (Reverser& r, float ms)
{
    r.time.mode->setValueNotifyingHost (1.0f);
    *r.time.ms = ms;
}

/** x[n] = (n + 1) / 100000 on both channels. */
juce::AudioBuffer<float> makeRamp (int length)
{
    juce::AudioBuffer<float> b (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, (float) (i + 1) * 1.0e-5f);
    return b;
}

/** Checks that segment k of the output (12000 samples from 12000 k) plays the input backwards
    from `newest`, after the 10 ms fade: out[12000 k + j] = in[newest - j]. */
void expectReversedSegment (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int k, int newest)
{
    for (int j = 480; j < 12000; ++j)
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR (out.getSample (c, 12000 * k + j), in.getSample (c, newest - j), 1.0e-6f)
                << "segment " << k << " sample " << j;
}
} // namespace

TEST (Reverser, HalfWindowSegmentsPlayThePreviousInputBackwards)
{
    Reverser r;
    useMilliseconds (r, 500.0f);
    prepare (r);

    const auto in = makeRamp (48000);
    const auto out = runBlocks (r, in, 512);
    EXPECT_EQ (r.getWindow(), 24000.0f);

    // Stopped host: the first tap starts at delay 1, so segment k plays from sample 12000 k - 1.
    for (int k = 1; k < 4; ++k)
        expectReversedSegment (in, out, k, 12000 * k - 1);

    // Nothing comes out before the line holds what the tap reads.
    EXPECT_EQ (peak (out, 0, 12000), 0.0f);
}

TEST (Reverser, APreparationStartsTheSegmentsAgainAsInAFreshReverser)
{
    // A state restored into a fresh instance must sound as the instance that saved it once both
    // are prepared: wherever the last run left the segments, they start again from the present.
    const auto in = makeRamp (48000);

    for (const auto played : { 5000, 12345, 30000 })
    {
        Reverser used, fresh;
        useMilliseconds (used, 500.0f);
        useMilliseconds (fresh, 500.0f);
        prepare (used);
        runBlocks (used, makeRamp (played), 512);

        prepare (used);
        prepare (fresh);
        const auto afterUse = runBlocks (used, in, 512);
        const auto expected = runBlocks (fresh, in, 512);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < in.getNumSamples(); ++i)
                ASSERT_EQ (afterUse.getSample (c, i), expected.getSample (c, i)) << played << " samples before, sample " << i;
    }
}

TEST (Reverser, SegmentsFollowTheHostTimelineAndALoopJumpFadesOnce)
{
    Reverser r;
    r.time.mode->setValueNotifyingHost (0.0f); // host sync: 4 sixteenths at 120 BPM, 0.5 s
    prepare (r, 256);

    const auto in = makeRamp (48000);
    double hostSeconds = 0.0;
    const auto playing = [&] (int, int n)
    {
        r.setPositionInfo (hostPosition (120.0, true, hostSeconds));
        hostSeconds += n / rate;
    };

    const auto out = runBlocks (r, in, 256, playing);
    EXPECT_EQ (r.getWindow(), 24000.0f);

    // Boundaries where 2 x rate x host time is a multiple of the window: every 12000 samples,
    // each segment playing the 12000 samples before it.
    for (int k = 1; k < 4; ++k)
        expectReversedSegment (in, out, k, 12000 * k);

    // A jump to 5.1 s (inside a segment, 2400 samples before its end): exactly one new tap.
    hostSeconds = 5.1;
    const auto startedBefore = r.getNumTapsStarted();
    runBlocks (r, makeRamp (256 * 8), 256, playing);
    EXPECT_EQ (r.getNumTapsStarted() - startedBefore, 1);
    EXPECT_NEAR (r.getReadDelay(), std::fmod (2.0 * rate * hostSeconds, 24000.0), 0.01);
}

TEST (Reverser, BlocksWithoutAFreshHostTimeRunOnTheirOwnPosition)
{
    Reverser r;
    r.time.mode->setValueNotifyingHost (0.0f);
    prepare (r, 256);

    double hostSeconds = 1.0; // a segment boundary: the next one is 12000 samples on
    const auto playing = [&] (int, int n)
    {
        r.setPositionInfo (hostPosition (120.0, true, hostSeconds));
        hostSeconds += n / rate;
    };

    runBlocks (r, makeRamp (256 * 4), 256, playing);
    const auto started = r.getNumTapsStarted();

    // Playing with a tempo but no time (as the LV2 wrapper between time events), then no new
    // position at all: the old time must not pull the reader back every block.
    runBlocks (r, makeRamp (256 * 16), 256, [&] (int, int) { r.setPositionInfo (hostPosition (120.0, true)); });
    runBlocks (r, makeRamp (256 * 16), 256);
    EXPECT_EQ (r.getNumTapsStarted(), started);
    EXPECT_EQ (r.getNumTaps(), 1);
}

TEST (Reverser, WindowStaysInsideItsLine)
{
    struct Case { const char* name; int mode; float sixteenths, ms; double hostBpm; float window; };
    const auto longest = (float) (std::ceil (25.0 * rate) - 1.0);
    const Case cases[] = {
        { "2/1 at 10 BPM is 48 s", 0, 32.0f, 500.0f, 10.0, longest },
        { "0 ms", 2, 4.0f, 0.0f, 120.0, 2.0f },
        { "0 sixteenths", 0, 0.0f, 500.0f, 120.0, 2.0f },
        { "a tempo of 0 keeps 120", 0, 4.0f, 500.0f, 0.0, 24000.0f },
    };

    for (const auto& c : cases)
    {
        Reverser r;
        r.time.mode->setValueNotifyingHost (r.time.mode->convertTo0to1 ((float) c.mode));
        *r.time.sixteenths = c.sixteenths;
        *r.time.ms = c.ms;
        prepare (r);

        const auto out = runBlocks (r, makeNoise (2, 4096, 3), 512,
                                    [&] (int, int) { r.setPositionInfo (hostPosition (c.hostBpm)); });
        EXPECT_EQ (r.getWindow(), c.window) << c.name;
        EXPECT_TRUE (allFinite (out)) << c.name;
        EXPECT_TRUE (std::isfinite (r.getReadDelay())) << c.name;
        EXPECT_LT (r.getReadDelay(), c.window + 2.0f) << c.name;
    }
}

TEST (Reverser, RunsOfALoneTapEqualTheSampleBySampleReads)
{
    // Blocks of 7 samples read tap by tap (shorter than a run); blocks of 700 read a lone tap's
    // runs at once. Both give the same output bit for bit: through segment ends and fades, and
    // delays whose sums round once past 2^14 samples. One host time, before the first block,
    // puts the read at a fraction of a sample (1.37 plus a multiple of 2); whole windows of an
    // even number of samples keep every segment's start there.
    for (const auto ms : { 500.0f, 250.0f, 41.625f })
    {
        Reverser bySample, byRun;
        const auto start = hostPosition (120.0, true, (1.37 + 2.0 * 1000.0) / (2.0 * rate));

        for (auto* r : { &bySample, &byRun })
        {
            useMilliseconds (*r, ms);
            prepare (*r, r == &bySample ? 7 : 700);
            r->setPositionInfo (start);
        }

        const auto in = makeNoise (2, 96000, 3);
        const auto expected = runBlocks (bySample, in, 7);
        const auto out = runBlocks (byRun, in, 700);
        EXPECT_NEAR (std::fmod (byRun.getReadDelay(), 2.0f), 1.37f, 0.01f) << ms;
        EXPECT_GT (peak (out, 0, 96000), 0.1f) << ms;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < in.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), expected.getSample (c, i)) << ms << " ms, channel " << c << ", sample " << i;
    }
}

TEST (Reverser, EveryBlockSizeRendersTheSameAtAWindowOfAFractionalLength)
{
    // At 44.1 kHz 333 ms is a window of 14685.3 samples, so segments start at fractional delays,
    // some below one sample; a block that starts just after such a start must not move it.
    constexpr double rate44 = 44100.0;
    const auto in = makeNoise (2, 88200, 5);
    juce::AudioBuffer<float> reference;

    for (const auto blockSize : { 1024, 1, 2, 3, 7 })
    {
        Reverser r;
        useMilliseconds (r, 333.0f);
        r.setRateAndBufferSizeDetails (rate44, blockSize);
        r.prepareToPlay (rate44, blockSize);
        const auto out = runBlocks (r, in, blockSize);
        EXPECT_GT (peak (out, 0, in.getNumSamples()), 0.1f) << blockSize;

        if (blockSize == 1024)
        {
            reference = out;
            continue;
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < in.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), reference.getSample (c, i)) << "block " << blockSize << ", channel " << c << ", sample " << i;
    }
}
