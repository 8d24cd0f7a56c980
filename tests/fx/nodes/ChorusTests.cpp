#include "fx/nodes/Chorus.h"

#include "support/TestSupport.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

using namespace lumidra::test;
using qzfx::Chorus;

namespace
{
constexpr double rate = 48000.0;

void setLfos (Chorus& c, float f0, float f1, float f2)
{
    *c.lfoFrequencies[0] = f0;
    *c.lfoFrequencies[1] = f1;
    *c.lfoFrequencies[2] = f2;
}
} // namespace

TEST (Chorus, ZeroDepthIsThreeTimesTheInputDelayed)
{
    Chorus c;
    *c.delay = 10.0f; // 480 samples
    *c.depth = 0.0f;
    *c.outputGain = 0.5f;

    const auto input = makeNoise (2, 4096, 21);
    const auto out = render (c, input, { rate, BlockPlan::random (300, 50, 3) }).output;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
        {
            const auto expected = i >= 480 ? 1.5f * input.getSample (ch, i - 480) : 0.0f;
            // The delay parameter's round trip through its skewed range leaves it a hair off 10 ms.
            ASSERT_NEAR (out.getSample (ch, i), expected, 5.0e-4f) << ch << ":" << i;
        }
}

TEST (Chorus, StillLfosReadAtTheMiddleOfTheSweepWithStereoOffset)
{
    struct Case { float stereoPhase; int leftPeak; int rightPeak; };
    // delay 10 ms, depth 2 ms: the left voices sit at 11 ms (528 samples); the right ones at
    // ((sin phase) x 0.5 + 0.5) x 2 + 10 ms.
    const Case cases[] = { { 0.0f, 528, 528 }, { 90.0f, 528, 576 }, { -90.0f, 528, 480 } };

    for (const auto& c : cases)
    {
        Chorus chorus;
        *chorus.delay = 10.0f;
        *chorus.depth = 2.0f;
        *chorus.stereoPhase = c.stereoPhase;
        setLfos (chorus, 0.0f, 0.0f, 0.0f);

        const auto out = render (chorus, makeImpulse (2, 1024)).output;
        EXPECT_EQ (firstSampleAbove (out, 0, 1.0f), c.leftPeak) << c.stereoPhase;
        EXPECT_EQ (firstSampleAbove (out, 1, 1.0f), c.rightPeak) << c.stereoPhase;
        EXPECT_NEAR (peak (out), 3.0f, 1.0e-4f);
    }
}

TEST (Chorus, StereoPhaseZeroKeepsIdenticalChannelsAndOtherPhasesWiden)
{
    auto render2 = [] (float phase)
    {
        Chorus c;
        *c.depth = 8.0f;
        *c.stereoPhase = phase;
        juce::AudioBuffer<float> input (2, 24000);
        const auto mono = makeNoise (1, 24000, 4);
        input.copyFrom (0, 0, mono, 0, 0, 24000);
        input.copyFrom (1, 0, mono, 0, 0, 24000);
        return render (c, input).output;
    };

    const auto same = render2 (0.0f);
    for (int i = 0; i < 24000; ++i)
        ASSERT_EQ (same.getSample (0, i), same.getSample (1, i)) << i;

    const auto wide = render2 (180.0f);
    juce::AudioBuffer<float> difference (1, 24000);
    difference.copyFrom (0, 0, wide, 0, 0, 24000);
    difference.addFrom (0, 0, wide, 1, 0, 24000, -1.0f);
    EXPECT_GT (toDecibels (rms (difference, 0, 4800)), toDecibels (rms (wide, 0, 4800)) - 12.0);
}

TEST (Chorus, EachChannelIsWhatItGivesWithItsOwnSignalOnBothSides)
{
    // Sides that read at the same delays are read together: neither may take the other's signal.
    // With and without a stereo offset, three voices or three in unison, blocks of any length.
    struct Case { float stereoPhase; bool unison; };

    for (const auto c : { Case { 0.0f, false }, Case { 0.0f, true }, Case { 30.0f, false }, Case { 30.0f, true } })
    {
        const auto run = [&c] (const juce::AudioBuffer<float>& input)
        {
            Chorus chorus;
            *chorus.depth = 6.0f;
            *chorus.stereoPhase = c.stereoPhase;

            if (c.unison)
                for (auto* f : chorus.lfoFrequencies)
                    *f = 0.9f;

            return render (chorus, input, { 48000.0, BlockPlan::random (300, 20, 5) }).output;
        };

        const auto stereo = makeNoise (2, 12000, 8);
        const auto both = run (stereo);

        for (int ch = 0; ch < 2; ++ch)
        {
            juce::AudioBuffer<float> twice (2, 12000);
            twice.copyFrom (0, 0, stereo, ch, 0, 12000);
            twice.copyFrom (1, 0, stereo, ch, 0, 12000);
            const auto alone = run (twice);

            for (int i = 0; i < 12000; ++i)
                ASSERT_EQ (both.getSample (ch, i), alone.getSample (ch, i)) << c.stereoPhase << " " << c.unison << " " << ch << ":" << i;
        }
    }
}

TEST (Chorus, ModulationMakesTheVoicesBeat)
{
    // A steady tone: with still voices the output level is steady; moving voices interfere.
    auto levelSpreadDb = [] (float depth)
    {
        Chorus c;
        *c.depth = depth;
        setLfos (c, 0.5f, 1.0f, 1.5f);
        const auto out = render (c, makeSine (2, 96000, 1000.0, rate)).output;

        double lo = 1000.0, hi = -1000.0;
        for (int start = 9600; start + 480 <= 96000; start += 480)
        {
            const auto db = toDecibels (rms (out, 0, start, 480));
            lo = std::min (lo, db);
            hi = std::max (hi, db);
        }
        return hi - lo;
    };

    EXPECT_LT (levelSpreadDb (0.0f), 0.1);
    EXPECT_GT (levelSpreadDb (5.0f), 6.0);
}

TEST (Chorus, OutputGainRampsAndOtherSettingsApplyNextBlock)
{
    Chorus c;
    *c.depth = 0.0f;
    *c.delay = 0.0f;
    c.prepareToPlay (rate, 480);

    juce::AudioBuffer<float> ones (2, 960);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (ones.getWritePointer (ch), 1.0f, 960);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> warm (2, 480);
    warm.makeCopyOf (ones);
    c.processBlock (warm, midi);

    *c.outputGain = 0.25f;
    c.processBlock (ones, midi);

    EXPECT_NEAR (ones.getSample (0, 239), 3.0f * (1.0f - 0.75f * 0.5f), 1.0e-4f);
    EXPECT_NEAR (ones.getSample (1, 479), 0.75f, 1.0e-5f);
    EXPECT_NEAR (ones.getSample (1, 959), 0.75f, 1.0e-5f);
}

TEST (Chorus, BypassPassesTheInputAndProcessingDoesNotAllocate)
{
    Chorus c;
    c.prepareToPlay (rate, 512);
    juce::MidiBuffer midi;

    auto block = makeNoise (2, 512, 6);
    c.processBlock (block, midi);

    {
        ScopedAllocationCounter counter;
        for (int i = 0; i < 50; ++i)
            c.processBlock (block, midi);
        EXPECT_EQ (counter.getCount(), 0);
        EXPECT_TRUE (allFinite (block));
    }

    *c.bypassParameter = true;
    auto fade = makeNoise (2, 512, 7);
    c.processBlock (fade, midi); // the 10 ms fade

    const auto input = makeNoise (2, 512, 8);
    auto out = input;
    c.processBlock (out, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (out.getSample (ch, i), input.getSample (ch, i));
}

TEST (Chorus, BlockRateDelaysFollowTheSineOfEverySample)
{
    // The reference: every voice's delay from its sine at every sample (double precision),
    // through JUCE's Lagrange delay line.
    // A 3 kHz tone at full scale through three voices: an error of 1e-4 of a sample in the
    // voices' delays shows as about 2.4e-4 here.
    struct Settings { float delay, depth, stereoPhase, f0, f1, f2, tolerance; };
    const Settings cases[] = { { 14.0f, 3.0f, 90.0f, 0.13f, 0.21f, 0.31f, 1.0e-4f },   // Lumidra Verb's Space mode
                               { 30.0f, 1.0f, 45.0f, 0.5f, 1.0f, 1.5f, 2.0e-4f },      // the defaults
                               { 5.0f, 8.0f, -120.0f, 2.0f, 3.5f, 5.0f, 2.0e-3f },     // fast and deep
                               { 3.0f, 1.2f, 0.0f, 0.9f, 0.9f, 0.9f, 2.0e-4f } };      // in unison (one voice read)

    const auto input = makeSine (2, 48000, 3000.0, rate);

    for (const auto& s : cases)
    {
        Chorus chorus;
        *chorus.delay = s.delay;
        *chorus.depth = s.depth;
        *chorus.stereoPhase = s.stereoPhase;
        setLfos (chorus, s.f0, s.f1, s.f2);
        const auto out = render (chorus, input, { rate, BlockPlan::random (600, 51, 5) }).output;

        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> line;
        line.prepare ({ rate, 512, 2 });
        line.setMaximumDelayInSamples ((int) std::ceil (0.12 * rate) + 8);
        double phases[3] {};
        const double freqs[3] { s.f0, s.f1, s.f2 };
        const auto d = (double) chorus.delay->get(), w = (double) chorus.depth->get();
        const auto phi = (double) chorus.stereoPhase->get() * juce::MathConstants<double>::pi / 180.0;
        float worst = 0.0f;

        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                line.pushSample (ch, input.getSample (ch, i));
                float sum = 0.0f;
                for (int k = 0; k < 3; ++k)
                    sum += line.popSample (ch, (float) (((std::sin (phases[k] + (ch == 1 ? phi : 0.0)) * 0.5 + 0.5) * w + d) * rate / 1000.0), k == 2);
                worst = std::max (worst, std::abs (sum - out.getSample (ch, i)));
            }

            for (int k = 0; k < 3; ++k)
                phases[k] = std::fmod (phases[k] + juce::MathConstants<double>::twoPi * freqs[k] / rate, juce::MathConstants<double>::twoPi);
        }

        EXPECT_LT (worst, s.tolerance) << s.delay << " " << s.depth;
    }
}

TEST (Chorus, BlocksOfOneSegmentOrManyRenderAlike)
{
    // A block of 512 samples carries each segment's end delays into the next segment; blocks of
    // 16 (one segment each) take every sine afresh. The renders match bit for bit, through the
    // LFOs' wraps, with voices apart and in unison.
    struct Settings { float f0, f1, f2; };
    for (const auto& s : { Settings { 0.5f, 1.0f, 9.5f }, Settings { 0.9f, 0.9f, 0.9f } })
    {
        Chorus bySegment, byBlock;
        for (auto* c : { &bySegment, &byBlock })
        {
            *c->delay = 5.0f;
            *c->depth = 3.0f;
            *c->stereoPhase = 70.0f;
            setLfos (*c, s.f0, s.f1, s.f2);
        }

        const auto input = makeNoise (2, 48000, 12);
        const auto expected = render (bySegment, input, { rate, BlockPlan::fixed (16) }).output;
        const auto out = render (byBlock, input, { rate, BlockPlan::fixed (512) }).output;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (ch, i), expected.getSample (ch, i)) << s.f0 << " Hz, channel " << ch << ", sample " << i;
    }
}

TEST (Chorus, BlocksThatCutSegmentsRenderAlike)
{
    // Host blocks that end inside a segment (single samples, odd sizes, random ones): the delays
    // still ramp between the points of the segments counted from the reset. Fast, deep LFOs,
    // where a ramp drawn between other points would be heard.
    const auto input = makeNoise (2, 48000, 13);

    const auto renderAt = [&] (const BlockPlan& plan)
    {
        Chorus c;
        *c.delay = 2.0f;
        *c.depth = 20.0f;
        *c.stereoPhase = 90.0f;
        setLfos (c, 7.0f, 9.5f, 10.0f);
        return render (c, input, { rate, plan }).output;
    };

    const auto expected = renderAt (BlockPlan::fixed (512));

    for (const auto& plan : { BlockPlan::fixed (1), BlockPlan::fixed (7), BlockPlan::fixed (100), BlockPlan::random (700, 200, 5) })
    {
        const auto out = renderAt (plan);
        float worst = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (out.getSample (ch, i) - expected.getSample (ch, i)));

        EXPECT_LT (worst, 1.0e-6f) << "blocks of " << plan.maximumBlockSize();
    }
}

TEST (Chorus, VectorReadsGiveWhatSampleBySampleReadsGive)
{
    // Without depth every segment reads at one delay however the block is cut, so blocks of
    // three samples (each read on its own) and of 512 (read in vectors, through the ring's wrap)
    // must render alike bit for bit: at a fraction of a sample and at a whole one, with the
    // voices in unison and apart, in both gains' paths.
    struct Case { float delay; float f0, f1, f2; float gain; };
    const Case cases[] = { { 3.01f, 0.9f, 0.9f, 0.9f, 0.333f },   // in unison, between samples
                           { 3.01f, 0.5f, 1.0f, 1.5f, 1.0f },     // voices apart
                           { 10.0f, 0.9f, 0.9f, 0.9f, 1.0f } };   // near a whole-sample delay

    const auto input = makeNoise (2, 20000, 17);

    for (const auto& c : cases)
    {
        Chorus byVector, bySample;
        for (auto* chorus : { &byVector, &bySample })
        {
            *chorus->delay = c.delay;
            *chorus->depth = 0.0f;
            *chorus->stereoPhase = 30.0f;
            *chorus->outputGain = c.gain;
            setLfos (*chorus, c.f0, c.f1, c.f2);
        }

        const auto expected = render (bySample, input, { rate, BlockPlan::fixed (3) }).output;
        const auto out = render (byVector, input, { rate, BlockPlan::fixed (512) }).output;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (ch, i), expected.getSample (ch, i)) << c.delay << " ms, channel " << ch << ", sample " << i;
    }
}
