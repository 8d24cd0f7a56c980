#include "delay/nodes/PitchShifter.h"

#include "SpectrumSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;
using qzfx::PitchShifter;

namespace
{
void setShift (PitchShifter& p, int coarse, float fine = 0.0f)
{
    *p.shiftCoarse = coarse;
    *p.shiftFine = fine;
}

/** The shifter's algorithm on JUCE's own Lagrange delay line, sample by sample: its clamps, its
    shared delay state (a negative delay reads where the last read left it) and its arithmetic. */
juce::AudioBuffer<float> referenceShifter (const PitchShifter& p, const juce::AudioBuffer<float>& input, double rate, int maxBlock)
{
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> line;
    line.prepare ({ rate, (juce::uint32) maxBlock, 2 });
    line.setMaximumDelayInSamples ((int) std::ceil (rate) + maxBlock);

    const auto g = PitchShifter::makeGrain (rate, p.delay->get(), p.shiftCoarse->get(), p.shiftFine->get(), p.grainSize->get(),
                                            p.crossFade->get());
    auto out = input;
    float tap = -1.0f, fading = 0.0f;
    bool crossfading = false;
    int counter = 0;

    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const auto gNew = crossfading ? juce::jmin (1.0f, (float) counter / (float) g.crossfadeLength) : 1.0f;

        for (int ch = 0; ch < 2; ++ch)
        {
            line.pushSample (ch, input.getSample (ch, i));
            const auto old = crossfading ? line.popSample (ch, fading, false) : 0.0f;
            const auto current = line.popSample (ch, tap, true);
            out.setSample (ch, i, (1.0f - gNew) * old + gNew * current);
        }

        if (crossfading)
        {
            fading += g.step;
            if (++counter >= g.crossfadeLength)
                crossfading = false;
        }

        tap += g.step;

        if (tap < g.lo || tap > g.hi)
        {
            crossfading = true;
            counter = 0;
            fading = tap;
            tap = g.target;
        }
    }

    return out;
}
} // namespace

TEST (PitchShifterGrain, WorkedExampleAt44100)
{
    const auto g = PitchShifter::makeGrain (44100.0, 10.0f, 0, -0.1f, 0.75f, 35.0f);

    EXPECT_FLOAT_EQ (g.lo, 110.25f);
    EXPECT_FLOAT_EQ (g.hi, 771.75f);
    EXPECT_NEAR (g.step, 0.0057596f, 1.0e-6f);
    EXPECT_FLOAT_EQ (g.target, g.lo); // drifting up, the tap restarts at the low edge
    EXPECT_EQ (g.crossfadeLength, 1544);
    EXPECT_NEAR ((g.hi - g.lo) / g.step, 114852.0f, 20.0f);
}

TEST (PitchShifterGrain, StepsTargetsAndCrossfadeLengths)
{
    struct Case { double rate; int coarse; float fine; float grain; float crossFade; float step; float target; int length; };
    const Case cases[] = {
        // An octave up: the tap runs down by one sample per sample and restarts at the top. The
        // fade is held to the 110 samples in which the fading tap reaches delay 0.
        { 44100.0, 12, 0.0f, 0.75f, 35.0f, -1.0f, 771.75f, 110 },
        // An octave down: up by half a sample; a fade no longer than the window's 1323 samples.
        { 44100.0, -12, 0.0f, 0.75f, 35.0f, 0.5f, 110.25f, 1323 },
        // A whole tone up at 48 kHz: centre 480, window 120-840, step 1 - 2^(2/12).
        { 48000.0, 2, 0.0f, 0.75f, 35.0f, -0.12246205f, 840.0f, 979 },
        // No shift: the tap rests at the centre and the fade keeps its length.
        { 48000.0, 0, 0.0f, 0.75f, 35.0f, 0.0f, 480.0f, 1680 },
        // Short fades keep their length; the shortest setting at a low rate is one sample, not 0.
        { 48000.0, 12, 0.0f, 0.75f, 1.0f, -1.0f, 840.0f, 48 },
        { 4000.0, 0, 0.0f, 0.75f, 0.1f, 0.0f, 40.0f, 1 },
        // A window of one point allows a fade of one sample.
        { 48000.0, 5, 0.0f, 0.0f, 35.0f, 1.0f - std::pow (2.0f, 5.0f / 12.0f), 480.0f, 1 },
    };

    for (const auto& c : cases)
    {
        const auto g = PitchShifter::makeGrain (c.rate, 10.0f, c.coarse, c.fine, c.grain, c.crossFade);
        EXPECT_NEAR (g.step, c.step, 1.0e-6f) << c.coarse << " at " << c.rate;
        EXPECT_FLOAT_EQ (g.target, c.target) << c.coarse << " at " << c.rate;
        EXPECT_EQ (g.crossfadeLength, c.length) << c.coarse << " at " << c.rate;
    }
}

TEST (PitchShifter, TheTapJumpsOncePerWindowAndEachFadeRunsItsLength)
{
    // The worked example: the tap crosses the window in about 114852 samples, then fades over
    // 1544 samples from the high edge back to the low one.
    PitchShifter p;
    setShift (p, 0, -0.1f);
    p.setRateAndBufferSizeDetails (44100.0, 441);
    p.prepareToPlay (44100.0, 441);

    juce::AudioBuffer<float> block (2, 1);
    juce::MidiBuffer midi;
    std::vector<int> starts;
    bool was = false;
    int fadeSamples = 0;

    for (int i = 0; i < 240000; ++i)
    {
        block.clear();
        p.processBlock (block, midi);

        if (p.isCrossfading() && ! was)
            starts.push_back (i);
        if (p.isCrossfading() && starts.size() == 2)
            ++fadeSamples;
        was = p.isCrossfading();
    }

    // The first jump comes at once (the tap starts outside the window after a reset). The tap's
    // float accumulation of a step this small runs about 0.1 % slow.
    ASSERT_EQ (starts.size(), 3u);
    EXPECT_EQ (starts[0], 0);
    EXPECT_NEAR (starts[2] - starts[1], 114852, 200);
    EXPECT_EQ (fadeSamples, 1544);
    EXPECT_EQ (p.getCrossfadeLength(), 1544);
}

TEST (PitchShifter, ShiftedSinesKeepTheirPitchAndTheirSmoothness)
{
    // A 440 Hz sine at the default grain (10 ms, 0.75, 35 ms crossfade): the spectral peak moves
    // by the shift, and the largest sample-to-sample step stays within twice that of a clean
    // sine at the new pitch (a fade longer than the grain drops its fading tap and clicks).
    // Each jump of the tap slips the phase of the tone, so its spectrum is a comb of lines spaced
    // by the jump rate around the shifted pitch: the peak lies within half a spacing of it.
    constexpr double rate = 44100.0;
    struct Case { int coarse; double expected; };
    const Case cases[] = { { 12, 880.0 }, { 2, 493.883 }, { -12, 220.0 }, { 7, 659.255 } };

    for (const auto& c : cases)
    {
        PitchShifter p;
        setShift (p, c.coarse);
        const auto out = render (p, makeSine (2, 44100, 440.0, rate, 0.5f), { rate, BlockPlan::random (1024, 200, 4) }).output;

        const auto grain = PitchShifter::makeGrain (rate, 10.0f, c.coarse, 0.0f, 0.75f, 35.0f);
        const auto jumpRate = rate * std::abs (grain.step) / (grain.hi - grain.lo);

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (peakFrequency (out.getReadPointer (ch, 8192), 15, rate), c.expected, 0.5 * jumpRate) << c.coarse;

            const auto clean = makeSine (1, 44100, c.expected, rate, 0.5f);
            EXPECT_LT (largestStep (out, ch, 4410, 44100 - 4410), 2.0f * largestStep (clean, 0, 1, 44099)) << c.coarse;
        }
    }
}

TEST (PitchShifter, NoShiftOrNoGrainIsAPlainDelay)
{
    constexpr double rate = 48000.0;
    const auto input = makeNoise (2, 9600, 17);

    {
        // Without a shift the tap rests at the centre: 10 ms = 480 samples. After a reset the
        // first reads (sample 0, and the fading tap of sample 1 on the left) are at the line's
        // own delay, 0, until a tap sets it.
        PitchShifter p;
        const auto out = render (p, input, { rate, BlockPlan::random (512, 100, 2) }).output;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 2; i < 9600; ++i)
                ASSERT_NEAR (out.getSample (ch, i), i >= 480 ? input.getSample (ch, i - 480) : 0.0f, 1.0e-6f) << ch << ":" << i;
    }

    {
        // A window of one point: the tap never gets a weight, and the sound is the input
        // delayed by centre + step samples with its pitch unchanged.
        PitchShifter p;
        *p.grainSize = 0.0f;
        setShift (p, 7);
        const auto sine = makeSine (2, 32768, 1000.0, rate);
        const auto out = render (p, sine, { rate }).output;
        EXPECT_NEAR (peakFrequency (out.getReadPointer (0, 1024), 14, rate), 1000.0, 0.5);
        EXPECT_NEAR (rms (out, 0, 2000, 20000) / rms (sine, 0, 2000, 20000), 1.0f, 0.01f);
        EXPECT_LT (largestStep (out, 0, 1000, 30000), 1.05f * largestStep (sine, 0, 1000, 30000));
    }
}

TEST (PitchShifter, SampleForSampleWhatJucesLagrangeDelayLineGives)
{
    // Exactly, through the start after a reset (the first taps lie outside the window, and the
    // fading tap's negative delays read where the last read left the line), several jumps and
    // fades, and blocks of any size.
    constexpr double rate = 48000.0;
    struct Case { float delayMs; int coarse; float fine; float grain; float crossFadeMs; BlockPlan blocks; };
    const Case cases[] = {
        { 2.0f, 0, -0.1f, 0.75f, 35.0f, BlockPlan::random (700, 40, 3) },   // drifting down, long fades
        { 12.0f, 0, 0.08f, 0.75f, 35.0f, BlockPlan::fixed (512) },         // a widener's few cents up, long blocks
        { 10.0f, 12, 0.0f, 0.75f, 35.0f, BlockPlan::fixed (128) },         // an octave up, fades held short
        { 5.0f, -7, 0.3f, 0.4f, 3.0f, BlockPlan::fixed (1) },              // down, short fades
        { 1.0f, 0, 0.0f, 0.75f, 35.0f, BlockPlan::fixed (512) },           // no shift: a plain delay
        { 1.3f, 0, 0.0f, 0.75f, 35.0f, BlockPlan::random (700, 40, 5) },   // no shift, between samples
        { 99.0f, 0, 0.0f, 0.2f, 2.0f, BlockPlan::random (2048, 40, 7) },   // no shift, a long delay
        { 10.0f, 5, 0.0f, 0.0f, 35.0f, BlockPlan::random (300, 30, 9) },   // a window of one point
    };

    for (const auto& c : cases)
    {
        PitchShifter p;
        *p.delay = c.delayMs;
        setShift (p, c.coarse, c.fine);
        *p.grainSize = c.grain;
        *p.crossFade = c.crossFadeMs;

        // Longer than the shifter's ring (65536 samples at this rate): reads and writes wrap.
        const auto input = makeNoise (2, 70000, 23);
        const auto out = render (p, input, { rate, c.blocks }).output;
        const auto reference = referenceShifter (p, input, rate, c.blocks.maximumBlockSize());

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (ch, i), reference.getSample (ch, i))
                    << c.coarse << " semitones, " << c.delayMs << " ms, channel " << ch << ", sample " << i;
    }
}

TEST (PitchShifter, OnlyTheFirstTwoChannelsAreProcessed)
{
    PitchShifter p;
    p.setRateAndBufferSizeDetails (48000.0, 64);
    p.prepareToPlay (48000.0, 64);

    auto block = makeNoise (3, 64, 1);
    const auto third = makeNoise (3, 64, 1);
    juce::MidiBuffer midi;
    p.processBlockUnbypassed (block, midi);

    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (block.getSample (2, i), third.getSample (2, i));
}
