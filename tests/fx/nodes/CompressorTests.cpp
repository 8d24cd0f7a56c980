#include "fx/nodes/Compressor.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <utility>

using namespace lumidra::test;
using qzfx::Compressor;

namespace
{
constexpr double rate = 48000.0;

/** Four channels: main pair, then a sidechain pair held at a constant level. */
juce::AudioBuffer<float> mainAndSidechain (const juce::AudioBuffer<float>& main, float sidechainLevel)
{
    juce::AudioBuffer<float> b (4, main.getNumSamples());
    b.copyFrom (0, 0, main, 0, 0, main.getNumSamples());
    b.copyFrom (1, 0, main, 1, 0, main.getNumSamples());
    juce::FloatVectorOperations::fill (b.getWritePointer (2), sidechainLevel, b.getNumSamples());
    juce::FloatVectorOperations::fill (b.getWritePointer (3), -sidechainLevel, b.getNumSamples());
    return b;
}

juce::AudioBuffer<float> run (Compressor& c, juce::AudioBuffer<float> buffer, int blockSize = 256)
{
    juce::MidiBuffer midi;
    for (int pos = 0; pos < buffer.getNumSamples(); pos += blockSize)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 4, pos, std::min (blockSize, buffer.getNumSamples() - pos));
        c.processBlock (view, midi);
    }
    return buffer;
}

float db (float gain) { return (float) toDecibels (gain); }
} // namespace

TEST (CompressorGainComputer, KneeCurveIsContinuousAndMeetsBothLines)
{
    struct Case { float threshold, ratio, knee; };
    const Case cases[] = { { -20.0f, 4.0f, 0.0f }, { -20.0f, 4.0f, 12.0f }, { -6.0f, 50.0f, 40.0f }, { -40.0f, 1.5f, 100.0f } };

    for (const auto& c : cases)
    {
        Compressor::Channel ch;
        ch.update (10.0f, 10.0f, 50.0f, c.threshold, c.ratio, c.knee);

        // Below the knee nothing; above it the ratio line.
        EXPECT_EQ (ch.computeGain (std::pow (10.0f, (c.threshold - c.knee / 2 - 1.0f) / 20.0f)), 1.0f);
        const auto above = c.threshold + c.knee / 2 + 6.0f;
        EXPECT_NEAR (db (ch.computeGain (std::pow (10.0f, above / 20.0f))), (above - c.threshold) * (1.0f / c.ratio - 1.0f), 1.0e-3f);

        // Output level in dB, swept in 0.01 dB steps across the knee: no jumps, never rising
        // faster than the input.
        float previous = 0.0f;
        for (float in = c.threshold - c.knee / 2 - 3.0f; in < c.threshold + c.knee / 2 + 3.0f; in += 0.01f)
        {
            const auto level = std::pow (10.0f, in / 20.0f);
            const auto outDb = in + db (ch.computeGain (level));

            if (in > c.threshold - c.knee / 2 - 2.99f)
            {
                ASSERT_LT (std::abs (outDb - previous), 0.0101f + 1.0e-3f) << "knee " << c.knee << " at " << in;
                ASSERT_GT (outDb - previous, 0.0f);
            }
            previous = outDb;
        }
    }
}

TEST (CompressorGainComputer, RatioOneIsExactlyUnity)
{
    Compressor::Channel ch;
    for (float knee : { 0.0f, 20.0f })
    {
        ch.update (10.0f, 10.0f, 50.0f, -30.0f, 1.0f, knee);
        for (float level : { 0.001f, 0.03f, 0.0316f, 0.5f, 1.0f, 30.0f })
            EXPECT_EQ (ch.computeGain (level), 1.0f) << level;
    }

    // The shortcut at 1:1 follows the same envelopes as the full computation, also while the gain
    // recovers from a reduction made at another ratio.
    for (float knee : { 0.0f, 20.0f })
    {
        Compressor::Channel full, shortcut;
        juce::Random random (5);

        for (auto* channel : { &full, &shortcut })
            channel->update (1.0f, 30.0f, 20.0f, -30.0f, 4.0f, knee);

        for (int i = 0; i < 2000; ++i)
        {
            const auto x = random.nextFloat() * 2.0f - 1.0f;
            ASSERT_EQ (full.process (x), shortcut.process (x));

            if (i == 1000)
                for (auto* channel : { &full, &shortcut })
                    channel->update (1.0f, 30.0f, 20.0f, -30.0f, 1.0f, knee);

            if (i > 1000)
            {
                ASSERT_TRUE (shortcut.isUnity());
                const auto y = random.nextFloat() * 2.0f - 1.0f;
                ASSERT_EQ (full.process (y), shortcut.processUnity (y)) << i;
                ASSERT_EQ (full.peakEnvelope, shortcut.peakEnvelope);
            }
        }
    }

    Compressor c;
    *c.ratio = 1.0f;
    *c.threshold = -60.0f;
    const auto input = mainAndSidechain (makeNoise (2, 2048, 3), 0.9f);
    const auto out = render (c, input).output;

    for (int channel = 0; channel < 4; ++channel)
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ (out.getSample (channel, i), channel < 2 ? input.getSample (channel, i) : 1.0f);
}

TEST (Compressor, SteadyLevelIsReducedByTheRatioAndReductionIsReported)
{
    struct Case { float threshold, ratio, sidechainDb, expectedReductionDb; };
    const Case cases[] = { { -20.0f, 4.0f, -8.0f, 9.0f }, { -6.0f, 2.0f, 0.0f, 3.0f }, { -30.0f, 10.0f, -40.0f, 0.0f } };

    for (const auto& c : cases)
    {
        Compressor comp;
        *comp.threshold = c.threshold;
        *comp.ratio = c.ratio;
        comp.prepareToPlay (rate, 256);

        const auto sidechain = std::pow (10.0f, c.sidechainDb / 20.0f);
        const auto out = run (comp, mainAndSidechain (makeConstant (2, 9600, 0.5f), sidechain));

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (db (out.getSample (ch, 9599) / 0.5f), -c.expectedReductionDb, 0.01f);
            EXPECT_NEAR (db (out.getSample (ch + 2, 9599)), c.expectedReductionDb, 0.01f);
        }
    }
}

TEST (Compressor, ReductionOutputIsTheInverseOfTheAppliedGain)
{
    Compressor c;
    *c.threshold = -30.0f;
    *c.knee = 10.0f;
    *c.attack = 2.0f;
    *c.release = 40.0f;

    // Sidechain with bursts so the envelope keeps moving; main a constant 1 to read the gain.
    auto input = mainAndSidechain (makeConstant (2, 9600, 1.0f), 0.0f);
    const auto bursts = makeNoise (2, 9600, 12, 0.8f);
    for (int i = 0; i < 9600; ++i)
        if ((i / 1200) % 2 == 0)
        {
            input.setSample (2, i, bursts.getSample (0, i));
            input.setSample (3, i, bursts.getSample (1, i));
        }

    const auto out = render (c, input).output;
    float deepest = 1.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 9600; ++i)
        {
            ASSERT_NEAR (out.getSample (ch, i) * out.getSample (ch + 2, i), 1.0f, 1.0e-5f) << i;
            deepest = std::min (deepest, out.getSample (ch, i));
        }
    EXPECT_LT (db (deepest), -6.0f);
}

TEST (Compressor, AttackAndReleaseAreHalfLives)
{
    Compressor c;
    *c.threshold = -20.0f;
    *c.ratio = 50.0f;
    *c.attack = 10.0f;   // 480 samples
    *c.release = 20.0f;  // 960 samples
    *c.pfRelease = 0.0f; // plain rectifier
    c.prepareToPlay (rate, 480);

    // 0.5 on the sidechain: static gain g = (0.5 / 0.1)^(1/50 - 1).
    const auto g = std::pow (5.0f, 1.0f / 50.0f - 1.0f);
    auto loud = run (c, mainAndSidechain (makeConstant (2, 960, 1.0f), 0.5f), 480);
    EXPECT_NEAR (loud.getSample (0, 479), g + (1.0f - g) * 0.5f, 1.0e-3f);  // half way after one half-life
    EXPECT_NEAR (loud.getSample (0, 959), g + (1.0f - g) * 0.25f, 1.0e-3f);

    const auto start = loud.getSample (0, 959);
    auto quiet = run (c, mainAndSidechain (makeConstant (2, 960, 1.0f), 0.0f), 480);
    EXPECT_NEAR (quiet.getSample (0, 959), 1.0f - (1.0f - start) * 0.5f, 1.0e-3f);

    // Zero times: instant.
    *c.attack = 0.0f;
    *c.release = 0.0f;
    auto instant = run (c, mainAndSidechain (makeConstant (2, 4, 1.0f), 0.5f), 4);
    EXPECT_NEAR (instant.getSample (0, 0), g, 1.0e-5f);
    instant = run (c, mainAndSidechain (makeConstant (2, 4, 1.0f), 0.0f), 4);
    EXPECT_EQ (instant.getSample (0, 0), 1.0f);
}

TEST (Compressor, MakeupAndMixApplyToTheWetPartOnly)
{
    Compressor c;
    *c.gain = 6.0f;
    *c.mix = 0.5f;
    const auto input = mainAndSidechain (makeNoise (2, 1024, 2), 0.0f);
    const auto out = render (c, input).output;

    const auto factor = 0.5f + 0.5f * std::pow (10.0f, 6.0f / 20.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1024; ++i)
            ASSERT_NEAR (out.getSample (ch, i), input.getSample (ch, i) * factor, 1.0e-6f);
}

TEST (Compressor, SidechainDebugReplacesOnlyTheRightOutput)
{
    auto input = mainAndSidechain (makeNoise (2, 2048, 5), 0.0f);
    const auto side = makeNoise (2, 2048, 6, 0.9f);
    input.copyFrom (2, 0, side, 0, 0, 2048);
    input.copyFrom (3, 0, side, 1, 0, 2048);

    Compressor normal, debug;
    *debug.sidechainDebug = true;
    for (auto* c : { &normal, &debug })
        *c->threshold = -24.0f;

    const auto a = render (normal, input).output;
    const auto b = render (debug, input).output;

    for (int i = 0; i < 2048; ++i)
    {
        ASSERT_EQ (b.getSample (0, i), a.getSample (0, i));
        ASSERT_EQ (b.getSample (1, i), input.getSample (3, i));
        ASSERT_EQ (b.getSample (2, i), a.getSample (2, i));
        ASSERT_EQ (b.getSample (3, i), a.getSample (3, i));
    }
}

TEST (Compressor, OwnBypassGlidesToDryAndReportsNoReduction)
{
    Compressor c;
    *c.threshold = -40.0f;
    c.prepareToPlay (rate, 960);
    run (c, mainAndSidechain (makeConstant (2, 960, 1.0f), 0.9f), 960);

    *c.bypass = true;
    const auto out = run (c, mainAndSidechain (makeConstant (2, 960, 1.0f), 0.9f), 960);

    EXPECT_LT (out.getSample (0, 0), 0.5f);           // still compressed at the start of the glide
    EXPECT_EQ (out.getSample (0, 479), 1.0f);         // dry after 10 ms
    for (int i = 0; i < 960; ++i)
        ASSERT_EQ (out.getSample (2, i), 1.0f);
}

TEST (Compressor, ProcessorBypassKeepsReductionOutputsAtUnity)
{
    Compressor c;
    *c.threshold = -40.0f;
    c.prepareToPlay (rate, 256);
    const auto input = mainAndSidechain (makeNoise (2, 256, 9), 0.9f);
    run (c, input);

    *c.bypassParameter = true;
    const auto fading = run (c, input); // the 10 ms crossfade spans this block and the next
    const auto fadeEnd = run (c, input);
    const auto bypassed = run (c, input);
    *c.bypassParameter = false;
    const auto resumed = run (c, input);

    for (int i = 0; i < 256; ++i)
    {
        // Between the reduction and 1 while fading, never raw sidechain audio.
        ASSERT_GE (fading.getSample (2, i), 1.0f);
        ASSERT_GE (fadeEnd.getSample (2, i), 1.0f);
        ASSERT_GE (fadeEnd.getSample (3, i), 1.0f);
        ASSERT_EQ (bypassed.getSample (2, i), 1.0f);
        ASSERT_EQ (bypassed.getSample (3, i), 1.0f);
        ASSERT_EQ (bypassed.getSample (0, i), input.getSample (0, i));
        ASSERT_GE (resumed.getSample (3, i), 1.0f);
    }
}

TEST (Compressor, ChannelNamesAndNoAllocation)
{
    Compressor c;
    EXPECT_EQ (c.getInputChannelPairName (0), "Main input");
    EXPECT_EQ (c.getInputChannelPairName (2), "Sidechain input");
    EXPECT_EQ (c.getOutputChannelPairName (0), "Main output");
    EXPECT_EQ (c.getOutputChannelPairName (2), "GR meter output");
    EXPECT_EQ (c.getTotalNumInputChannels(), 4);

    *c.knee = 20.0f;
    c.prepareToPlay (rate, 512);
    auto block = mainAndSidechain (makeNoise (2, 512, 1), 0.3f);
    juce::MidiBuffer midi;
    c.processBlock (block, midi);

    ScopedAllocationCounter counter;
    for (int i = 0; i < 50; ++i)
    {
        *c.gain = (float) (i % 5);
        c.processBlock (block, midi);
    }
    EXPECT_EQ (counter.getCount(), 0);
    EXPECT_TRUE (allFinite (block));
}

TEST (Compressor, OneToOneBlocksMatchTheSampleBySampleComputationWithTheFollowersAtRest)
{
    // At 1:1 with settled ramps the node works in whole-block passes; the samples must stay those
    // of the per-sample computation. Nothing depends on the followers there: they rest, and a
    // later ratio change starts them from 0.
    Compressor c;
    *c.ratio = 1.0f;
    *c.threshold = -40.0f;
    *c.mix = 0.6f;
    *c.gain = 4.0f;
    c.prepareToPlay (rate, 512);

    juce::AudioBuffer<float> buffer (4, 100);
    juce::MidiBuffer midi;
    juce::Random random (11);
    auto left = c.getLeftChannel(), right = c.getRightChannel();
    const auto m = 0.6f, makeup = Compressor::makeupGainFor (4.0f);

    // Blocks 8-13 have a silent side chain (a NaN ending block 12).
    *c.pfRelease = 0.0f;

    for (int block = 0; block < 30; ++block)
    {
        if (block == 20)
            *c.ratio = 4.0f;

        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, ch >= 2 && block >= 8 && block < 14 ? 0.0f : (random.nextFloat() * 2.0f - 1.0f) * (ch < 2 ? 0.5f : 0.3f));

        if (block == 12)
            buffer.setSample (3, buffer.getNumSamples() - 1, std::numeric_limits<float>::quiet_NaN());

        const juce::AudioBuffer<float> input (buffer);
        c.processBlock (buffer, midi);

        for (auto* channel : { &left, &right })
            channel->update (c.attack->get(), c.release->get(), c.pfRelease->get(), c.threshold->get(), c.ratio->get(), c.knee->get());

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // As the node's own per-sample path: the 1:1 shortcut where both channels allow it.
            const auto unity = left.isUnity() && right.isUnity();
            const auto gl = unity ? left.processUnity (input.getSample (2, i)) : left.process (input.getSample (2, i));
            const auto gr = unity ? right.processUnity (input.getSample (3, i)) : right.process (input.getSample (3, i));
            const auto xl = input.getSample (0, i), xr = input.getSample (1, i);
            ASSERT_EQ (buffer.getSample (0, i), xl * (1.0f - m) + xl * gl * makeup * m) << block << " " << i;
            ASSERT_EQ (buffer.getSample (1, i), xr * (1.0f - m) + xr * gr * makeup * m) << block << " " << i;
            ASSERT_EQ (buffer.getSample (2, i), 1.0f / gl);
            ASSERT_EQ (buffer.getSample (3, i), 1.0f / gr);
        }

        if (block < 20)
            left.peakEnvelope = right.peakEnvelope = 0.0f;

        ASSERT_EQ (c.getLeftChannel().peakEnvelope, left.peakEnvelope) << block;
        ASSERT_EQ (c.getRightChannel().peakEnvelope, right.peakEnvelope) << block;
    }

    // The last blocks compress, the followers restarted from rest.
    EXPECT_LT (c.getLeftChannel().gainEnvelope, 0.9f);
}

TEST (Compressor, ARatioRaisedFromOneToOneDucksAsIfTheFollowersHadRunAllAlong)
{
    // At 1:1, once the gain has come back to rest, the followers rest. A ratio raised while the
    // side chain plays (the ducker's amount turned up) starts them from 0, and their instant
    // attack takes the next peak: the gain must come down as that of a compressor whose followers
    // ran all along, never more, within a period of the side chain, and by no larger step (no
    // click). The side chain first plays 12 dB louder, compressed and then at 1:1 while the gain
    // recovers, and drops to its level only once the gain rests: a follower left where it was
    // would duck too hard. Raised before the gain rests, nothing changes. The ducker's settings.
    struct Case { const char* name; double frequency; float level; };
    const Case cases[] = { { "noise -10 dB", 0.0, 0.3f }, { "440 Hz -10 dB", 440.0, 0.3f },
                           { "110 Hz -40 dB", 110.0, 0.01f }, { "50 Hz -38 dB", 50.0, 0.0126f } };
    constexpr int blockSize = 128, unityFrom = 30, quietFrom = 900, numBlocks = 1080;

    for (const int raisedAt : { 200, 1000 })
    {
        for (const auto& sideChain : cases)
        {
            Compressor c;
            *c.attack = 5.0f;
            *c.release = 175.0f;
            *c.pfRelease = 43.7f;
            *c.threshold = -45.0f;
            *c.knee = 6.0f;
            *c.ratio = 5.0f;
            c.prepareToPlay (rate, blockSize);

            auto side = sideChain.frequency > 0.0 ? makeSine (2, blockSize * numBlocks, sideChain.frequency, rate, sideChain.level)
                                                  : makeNoise (2, blockSize * numBlocks, 7, sideChain.level);
            side.applyGain (0, blockSize * quietFrom, 4.0f);
            auto reference = c.getLeftChannel();
            juce::AudioBuffer<float> buffer (4, blockSize);
            juce::MidiBuffer midi;
            float largestStep = 0.0f, largestReferenceStep = 0.0f, previous = 1.0f, previousReference = 1.0f;

            for (int block = 0; block < numBlocks; ++block)
            {
                if (block == unityFrom || block == raisedAt)
                    *c.ratio = block == unityFrom ? 1.0f : 5.0f;

                reference.update (c.attack->get(), c.release->get(), c.pfRelease->get(), c.threshold->get(), c.ratio->get(), c.knee->get());
                buffer.clear();
                for (int ch = 2; ch < 4; ++ch)
                    buffer.copyFrom (ch, 0, side, ch - 2, block * blockSize, blockSize);

                c.processBlock (buffer, midi);

                for (int i = 0; i < blockSize; ++i)
                {
                    const auto gain = 1.0f / buffer.getSample (2, i);
                    const auto expected = reference.process (side.getSample (0, block * blockSize + i));
                    const auto ms = (double) ((block - raisedAt) * blockSize + i) / rate * 1000.0;

                    if (block < raisedAt || raisedAt < quietFrom)
                    {
                        ASSERT_EQ (buffer.getSample (2, i), 1.0f / expected) << sideChain.name << " at " << ms << " ms";
                        continue;
                    }

                    ASSERT_GE (gain, expected * (1.0f - 1.0e-6f)) << sideChain.name << " at " << ms << " ms";
                    const auto tolerance = ms >= 40.0 ? 0.05f : (ms >= 10.0 ? 0.5f : 100.0f);
                    ASSERT_LT (db (gain) - db (expected), tolerance) << sideChain.name << " at " << ms << " ms";

                    largestStep = std::max (largestStep, std::abs (gain - previous));
                    largestReferenceStep = std::max (largestReferenceStep, std::abs (expected - previousReference));
                    previous = gain;
                    previousReference = expected;
                }

                // The gain had come back to rest, and the followers with it.
                if (block == quietFrom - 1 && raisedAt > quietFrom)
                {
                    ASSERT_EQ (c.getLeftChannel().peakEnvelope, 0.0f) << sideChain.name;
                }
            }

            if (raisedAt > quietFrom)
            {
                // Ducked by then, and no faster than the attack would have.
                EXPECT_LT (db (previous), -3.0f) << sideChain.name;
                EXPECT_LE (largestStep, largestReferenceStep * (1.0f + 1.0e-5f)) << sideChain.name;
            }
        }
    }
}

TEST (Compressor, QuietSideChainBlocksMatchTheSampleBySampleComputation)
{
    // A compressor whose gain envelope has come back to rest (at 1, or an ulp below) works in
    // whole-block passes while its followers stay at or below the knee; the samples, the
    // followers and the gain envelope
    // stay those of the per-sample computation through silent, quiet, loud and barely-over-the-
    // knee side-chain blocks, with and without a knee.
    struct Case { float threshold, knee; };

    for (const auto& setting : { Case { -20.0f, 0.0f }, Case { -20.0f, 12.0f }, Case { -60.0f, 6.0f } })
    {
        Compressor c;
        *c.ratio = 4.0f;
        *c.threshold = setting.threshold;
        *c.knee = setting.knee;
        *c.attack = 0.0f;
        *c.release = 0.05f;
        *c.pfRelease = 0.2f;
        *c.mix = 0.7f;
        *c.gain = 2.0f;
        c.prepareToPlay (rate, 512);

        juce::AudioBuffer<float> buffer (4, 128);
        juce::MidiBuffer midi;
        juce::Random random (5);
        auto left = c.getLeftChannel(), right = c.getRightChannel();
        const auto m = 0.7f, makeup = Compressor::makeupGainFor (2.0f);
        const auto kneeLow = juce::Decibels::decibelsToGain (setting.threshold - 0.5f * setting.knee);

        // Side-chain peak per block, relative to the knee's lower edge (0: silent).
        const float levels[] = { 0.0f, 0.5f, 0.9f, 0.0f, 3.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
                                 1.01f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f };
        int quietBlocks = 0;

        for (size_t block = 0; block < std::size (levels); ++block)
        {
            const auto level = levels[block] * kneeLow;

            for (int ch = 0; ch < 4; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * (ch < 2 ? 0.5f : level));

            const juce::AudioBuffer<float> input (buffer);
            const auto envelopesBefore = std::make_pair (left.gainEnvelope, right.gainEnvelope);
            c.processBlock (buffer, midi);

            for (auto* channel : { &left, &right })
                channel->update (c.attack->get(), c.release->get(), c.pfRelease->get(), c.threshold->get(), c.ratio->get(), c.knee->get());

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto gl = left.process (input.getSample (2, i));
                const auto gr = right.process (input.getSample (3, i));
                const auto xl = input.getSample (0, i), xr = input.getSample (1, i);
                const auto same = [] (float a, float b) { return a == b || (std::isnan (a) && std::isnan (b)); };
                ASSERT_TRUE (same (buffer.getSample (0, i), xl * (1.0f - m) + xl * gl * makeup * m)) << block << " " << i;
                ASSERT_TRUE (same (buffer.getSample (1, i), xr * (1.0f - m) + xr * gr * makeup * m)) << block << " " << i;
                ASSERT_TRUE (same (buffer.getSample (2, i), 1.0f / gl)) << block << " " << i;
                ASSERT_TRUE (same (buffer.getSample (3, i), 1.0f / gr)) << block << " " << i;
            }

            quietBlocks += levels[block] < 1.0f && envelopesBefore == std::make_pair (left.gainEnvelope, right.gainEnvelope) ? 1 : 0;
            const auto same = [] (float a, float b) { return a == b || (std::isnan (a) && std::isnan (b)); };
            ASSERT_TRUE (same (c.getLeftChannel().peakEnvelope, left.peakEnvelope)) << block;
            ASSERT_TRUE (same (c.getRightChannel().peakEnvelope, right.peakEnvelope)) << block;
            ASSERT_TRUE (same (c.getLeftChannel().gainEnvelope, left.gainEnvelope)) << block;
            ASSERT_TRUE (same (c.getRightChannel().gainEnvelope, right.gainEnvelope)) << block;
        }

        // The quiet stretches did come to rest.
        EXPECT_GT (quietBlocks, 5);
    }
}
