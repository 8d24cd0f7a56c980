#include "fx/nodes/DelayLine.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;
using qzfx::DelayLine;

namespace
{
constexpr double rate = 48000.0;

void processRange (DelayLine& d, juce::AudioBuffer<float>& buffer, int start, int end, int blockSize)
{
    juce::MidiBuffer midi;
    for (int pos = start; pos < end; pos += blockSize)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, std::min (blockSize, end - pos));
        d.processBlock (view, midi);
    }
}

/** Expects output[i] == input[i - delay] (0 before the start) on both channels. */
void expectDelayed (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int delay,
                    int from = 0, int to = -1)
{
    if (to < 0)
        to = input.getNumSamples();

    for (int ch = 0; ch < 2; ++ch)
        for (int i = from; i < to; ++i)
        {
            const auto expected = i >= delay ? input.getSample (ch, i - delay) : 0.0f;
            ASSERT_EQ (output.getSample (ch, i), expected) << "channel " << ch << " sample " << i;
        }
}
} // namespace

TEST (DelayLine, TimesRoundToWholeSamples)
{
    DelayLine ms (DelayLine::milliseconds, 1000.0f);
    DelayLine smp (DelayLine::samples, 1000.0f);
    EXPECT_EQ (ms.timeToSamples (20.0f), 0); // unprepared

    ms.prepareToPlay (rate, 256);
    smp.prepareToPlay (rate, 256);

    EXPECT_EQ (ms.timeToSamples (20.0f), 960);
    EXPECT_EQ (ms.timeToSamples (20.01f), 960);
    EXPECT_EQ (ms.timeToSamples (1000.0f), 48000);
    EXPECT_EQ (smp.timeToSamples (2.5f), 2);
    EXPECT_EQ (smp.timeToSamples (3.5f), 4);

    // Without a unit there is no delay: the input passes as it is.
    DelayLine none (7, 100.0f);
    *none.delayTime = 50.0f;
    const auto input = makeNoise (2, 1000, 1);
    expectDelayed (input, render (none, input).output, 0);
    EXPECT_EQ (none.delayTime->getLabel(), "");

    EXPECT_EQ (ms.delayTime->getLabel(), "ms");
    EXPECT_EQ (smp.delayTime->getLabel(), "samples");
}

TEST (DelayLine, OutputIsInputDelayedForAnyBlockPattern)
{
    struct Case { int unit; float maxDelay; float time; int expectedDelay; BlockPlan blocks; };
    const Case cases[] = {
        { DelayLine::milliseconds, 1000.0f, 0.0f, 0, BlockPlan::fixed (256) },
        { DelayLine::milliseconds, 1000.0f, 20.01f, 960, BlockPlan::fixed (256) },          // longer than a block
        { DelayLine::samples, 480.0f, 480.0f, 480, BlockPlan::fixed (512) },               // longer than the ring's spare room
        { DelayLine::samples, 100.0f, 100.0f, 100, BlockPlan::random (700, 64, 42) },      // blocks of random size
        { DelayLine::milliseconds, 50.0f, 50.0f, 2400, BlockPlan::varying ({ 1, 1023, 17, 512 }) },
    };

    for (const auto& c : cases)
    {
        DelayLine d (c.unit, c.maxDelay);
        *d.delayTime = c.time;

        const auto input = makeNoise (2, 20000, 17);
        auto result = render (d, input, RenderOptions { rate, c.blocks });
        expectDelayed (input, result.output, c.expectedDelay);
    }
}

TEST (DelayLine, BlocksLargerThanPreparedStillDelayCorrectly)
{
    DelayLine d (DelayLine::samples, 300.0f);
    *d.delayTime = 300.0f;
    d.prepareToPlay (rate, 64);

    const auto input = makeNoise (2, 8192, 5);
    auto output = input;
    processRange (d, output, 0, 8192, 2048); // host sends blocks 32 times the prepared size
    expectDelayed (input, output, 300);
}

TEST (DelayLine, ChangeCrossfadesFromOldToNewDelay)
{
    DelayLine d (DelayLine::samples, 1000.0f);
    *d.delayTime = 100.0f;
    *d.crossfadeTime = 10.0f; // 480 samples
    d.prepareToPlay (rate, 240);

    // A constant signal per tap position: a ramp, so the reading shows the delay in use.
    juce::AudioBuffer<float> input (2, 4800);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4800; ++i)
            input.setSample (ch, i, (float) i);

    auto output = input;
    processRange (d, output, 0, 1200, 240);
    *d.delayTime = 300.0f;
    processRange (d, output, 1200, 4800, 240);

    // Before: i - 100. During the fade: between the two readings, moving linearly. After: i - 300.
    EXPECT_EQ (output.getSample (0, 1199), 1099.0f);
    for (int k = 0; k < 479; ++k)
    {
        const auto i = 1200 + k;
        const auto fade = (k + 1) / 480.0f;
        ASSERT_NEAR (output.getSample (0, i), (1.0f - fade) * (i - 100) + fade * (i - 300), 0.05f) << i;
    }
    for (int i = 1200 + 479; i < 4800; ++i)
        ASSERT_EQ (output.getSample (1, i), (float) (i - 300)) << i;

    EXPECT_EQ (d.getTaps().size(), 1u);
}

TEST (DelayLine, TapListFollowsChangesAndBlocks)
{
    DelayLine d (DelayLine::samples, 1000.0f);
    *d.crossfadeTime = 10.0f; // 480 samples
    d.prepareToPlay (rate, 128);
    auto buffer = makeNoise (2, 4096, 1);

    auto times = [&]
    {
        std::vector<float> t;
        for (auto& tap : d.getTaps())
            t.push_back (tap.time);
        return t;
    };

    processRange (d, buffer, 0, 128, 128);
    EXPECT_EQ (times(), std::vector<float> ({ 0.0f }));

    // Two changes before the next block: the waiting tap is replaced.
    *d.delayTime = 10.0f;
    *d.delayTime = 20.0f;
    EXPECT_EQ (times(), std::vector<float> ({ 20.0f, 0.0f }));

    // Changes in consecutive blocks stack: three taps.
    processRange (d, buffer, 128, 256, 128);
    *d.delayTime = 30.0f;
    processRange (d, buffer, 256, 384, 128);
    EXPECT_EQ (times(), std::vector<float> ({ 30.0f, 20.0f, 0.0f }));
    EXPECT_EQ (d.getTaps().front().delay, 30);

    // The oldest goes when the middle one has faded in (480 samples after its change at 128);
    // the middle one when the newest has (480 after 256).
    processRange (d, buffer, 384, 640, 128);
    EXPECT_EQ (times(), std::vector<float> ({ 30.0f, 20.0f }));
    processRange (d, buffer, 640, 768, 128);
    EXPECT_EQ (times(), std::vector<float> ({ 30.0f }));

    // Preparing or resetting leaves only the newest tap.
    *d.delayTime = 40.0f;
    processRange (d, buffer, 768, 896, 128);
    *d.delayTime = 50.0f;
    d.reset();
    EXPECT_EQ (times(), std::vector<float> ({ 50.0f }));
}

TEST (DelayLine, ZeroCrossfadeSwitchesAtTheNextBlock)
{
    DelayLine d (DelayLine::samples, 1000.0f);
    *d.crossfadeTime = 0.0f;
    *d.delayTime = 10.0f;
    d.prepareToPlay (rate, 64);

    const auto input = makeNoise (2, 1024, 3);
    auto output = input;
    processRange (d, output, 0, 512, 64);
    *d.delayTime = 200.0f;
    processRange (d, output, 512, 1024, 64);

    expectDelayed (input, output, 10, 0, 512);
    expectDelayed (input, output, 200, 512, 1024);
}

TEST (DelayLine, NoAllocationWhileProcessing)
{
    DelayLine d (DelayLine::milliseconds, 1000.0f);
    d.prepareToPlay (rate, 512);
    auto buffer = makeNoise (2, 512, 2);
    juce::MidiBuffer midi;

    long long allocations = 0;
    for (int i = 0; i < 100; ++i)
    {
        if (i % 3 == 0)
            *d.delayTime = (float) (i * 7 % 1000);

        ScopedAllocationCounter counter;
        d.processBlock (buffer, midi);
        allocations += counter.getCount();
    }

    EXPECT_EQ (allocations, 0);
}

TEST (DelayLine, ChangesOnTheAudioThreadAllocateNothingAndTheTapsStayBounded)
{
    // A host sweeping the time block after block, its changes made on the rendering thread, with
    // a fade far longer than the sweep's steps: more changes stack up than the list holds.
    DelayLine d (DelayLine::samples, 1000.0f);
    *d.crossfadeTime = 500.0f;
    d.prepareToPlay (rate, 64);

    auto buffer = makeConstant (2, 64, 1.0f);
    juce::MidiBuffer midi;
    long long allocations = 0;
    const auto changes = 3 * DelayLine::maximumTaps;

    for (int i = 0; i < changes; ++i)
    {
        ScopedAllocationCounter counter;
        d.delayTime->setValueNotifyingHost (d.delayTime->convertTo0to1 ((float) (1 + i)));
        d.processBlock (buffer, midi);
        allocations += counter.getCount();
    }

    EXPECT_EQ (allocations, 0);

    const auto taps = d.getTaps();
    EXPECT_EQ ((int) taps.size(), DelayLine::maximumTaps);
    EXPECT_EQ (taps.front().time, (float) changes);

    // The fades still end on the newest time: the constant input comes out as it went in.
    auto output = makeConstant (2, (int) rate, 1.0f);
    processRange (d, output, 0, output.getNumSamples(), 64);
    EXPECT_EQ (d.getTaps().size(), 1u);
    EXPECT_FLOAT_EQ (output.getSample (0, output.getNumSamples() - 1), 1.0f);
}
