#include "delay/nodes/CrossfadeList.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;
using qzfx::CrossfadeList;
using qzfx::StereoSample;

namespace
{
/** A per-sample item: a constant level, left and right alike. */
struct Level
{
    float value = 0.0f;
};

StereoSample readLevel (Level& item)
{
    return { item.value, item.value };
}

/** A block item: multiplies its input by a factor; counts the history clears. */
struct Scaler
{
    float factor = 1.0f;
    int clears = 0;

    void process (const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output)
    {
        for (size_t c = 0; c < output.getNumChannels(); ++c)
            for (size_t i = 0; i < output.getNumSamples(); ++i)
                output.setSample ((int) c, (int) i, factor * input.getSample ((int) c, (int) i));
    }

    void clearHistory()     { ++clears; }
};

/** A prepared list holding one item. */
struct LevelList : CrossfadeList<Level>
{
    LevelList (double rate, float firstLevel)
    {
        prepare (rate, 512);
        add ({ firstLevel });
    }
};
} // namespace

TEST (CrossfadeList, AnAddToAnEmptyListPlaysAtFullLevelAtOnce)
{
    CrossfadeList<Level> list;
    list.prepare (48000.0, 512);
    EXPECT_EQ (list.mixNextSample (readLevel).left, 0.0f);

    list.add ({ 0.7f });
    const auto s = list.mixNextSample (readLevel);
    EXPECT_EQ (s.left, 0.7f);
    EXPECT_EQ (s.right, 0.7f);
    EXPECT_EQ (list.getNumItems(), 1);
}

TEST (CrossfadeList, AddsWithoutAMixBetweenThemMergeIntoOneFade)
{
    LevelList list (48000.0, 1.0f);
    list.mixNextSample (readLevel);

    list.add ({ 2.0f });
    list.add ({ 3.0f });
    EXPECT_EQ (list.getNumItems(), 2);
    EXPECT_EQ (list.getItem (0).value, 3.0f);

    // The first sample of the fade: 1/480 of the newest over the oldest.
    const auto g = 1.0f / 480.0f;
    EXPECT_FLOAT_EQ (list.mixNextSample (readLevel).left, g * 3.0f + (1.0f - g) * 1.0f);
}

TEST (CrossfadeList, TheNewItemIsFullyInOnTheSampleTheFloatGainReachesOne)
{
    struct Case { double rate; int sample; };
    const Case cases[] = { { 48000.0, 480 }, { 96000.0, 961 }, { 192000.0, 1921 }, { 44100.0, 441 } };

    for (const auto& c : cases)
    {
        LevelList list (c.rate, 0.0f);
        list.mixNextSample (readLevel);
        list.add ({ 1.0f });

        int fullAt = -1;
        for (int n = 1; n <= 3000 && fullAt < 0; ++n)
            if (list.mixNextSample (readLevel).left == 1.0f)
                fullAt = n;

        EXPECT_EQ (fullAt, c.sample) << c.rate;
        EXPECT_EQ (list.getNumItems(), 1) << c.rate;
    }
}

TEST (CrossfadeList, StackedChangesCompleteMiddleFirstThenTheNewest)
{
    LevelList list (48000.0, 0.0f);
    list.mixNextSample (readLevel);
    list.add ({ 1.0f });

    for (int n = 0; n < 100; ++n)
        list.mixNextSample (readLevel);

    list.add ({ 2.0f });
    ASSERT_EQ (list.getNumItems(), 3);

    // The middle item started 100 samples earlier: it completes on the 380th sample from here
    // and replaces the oldest; the newest then fades over it alone.
    for (int n = 1; n < 380; ++n)
        list.mixNextSample (readLevel);
    EXPECT_EQ (list.getNumItems(), 3);

    const auto atSwitch = list.mixNextSample (readLevel).left;
    EXPECT_EQ (list.getNumItems(), 2);
    EXPECT_EQ (list.getItem (1).value, 1.0f);
    const auto g = list.getGain (0);
    EXPECT_NEAR (g, 380.0f / 480.0f, 1.0e-4f);
    EXPECT_NEAR (atSwitch, g * 2.0f + (1.0f - g) * 1.0f, 1.0e-5f);

    for (int n = 0; n < 99; ++n)
        list.mixNextSample (readLevel);
    EXPECT_EQ (list.getNumItems(), 2);
    EXPECT_EQ (list.mixNextSample (readLevel).left, 2.0f);
    EXPECT_EQ (list.getNumItems(), 1);
}

TEST (CrossfadeList, ResetKeepsTheNewestAtFullLevelAndItsNextAddReplacesIt)
{
    CrossfadeList<Scaler> list;
    list.prepare (48000.0, 64);
    list.add ({ 1.0f });

    juce::AudioBuffer<float> block (2, 64);
    list.processBlock (block);
    list.add ({ 2.0f });
    list.processBlock (block);
    list.add ({ 3.0f });
    ASSERT_EQ (list.getNumItems(), 3);

    list.reset();
    EXPECT_EQ (list.getNumItems(), 1);
    EXPECT_EQ (list.getItem (0).factor, 3.0f);
    EXPECT_EQ (list.getItem (0).clears, 1);
    EXPECT_EQ (list.getGain (0), 1.0f);

    // Nothing mixed since the reset: the next add takes the kept item's place without a fade.
    list.add ({ 5.0f });
    auto ones = makeConstant (2, 64, 1.0f);
    list.processBlock (ones);
    EXPECT_EQ (list.getNumItems(), 1);
    EXPECT_EQ (ones.getSample (0, 0), 5.0f);
    EXPECT_EQ (ones.getSample (1, 63), 5.0f);
}

TEST (CrossfadeList, BlockFormFadesLikeThePerSampleFormAndSplitsLongBlocks)
{
    CrossfadeList<Scaler> list;
    list.prepare (48000.0, 100); // blocks of 1000 run in ten pieces

    auto silence = makeConstant (2, 16, 1.0f);
    CrossfadeList<Scaler> empty;
    empty.prepare (48000.0, 16);
    empty.processBlock (silence);
    EXPECT_EQ (peak (silence), 0.0f);

    list.add ({ 1.0f });
    auto first = makeConstant (2, 10, 1.0f);
    list.processBlock (first);
    list.add ({ 3.0f });

    const auto input = makeNoise (2, 1000, 5);
    auto out = input;
    list.processBlock (out);

    float g = 0.0f;
    for (int i = 0; i < 1000; ++i)
    {
        g += 1.0f / 480.0f;
        const auto gain = g < 1.0f ? (1.0f - g) * 1.0f + g * 3.0f : 3.0f;
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR (out.getSample (c, i), gain * input.getSample (c, i), 1.0e-5f) << c << ":" << i;
    }

    EXPECT_EQ (list.getNumItems(), 1);
}

TEST (CrossfadeList, BurstsOfChangesNeverAllocateOrOutgrowThePool)
{
    for (const auto rate : { 44100.0, 192000.0 })
    {
        CrossfadeList<Level> list;
        list.prepare (rate, 32);
        list.add ({ 0.0f });
        juce::Random random (7);
        int most = 0;

        ScopedAllocationCounter counter;

        for (int n = 0; n < (int) rate / 4; ++n)
        {
            // An add on most samples, sometimes two in a row: every sample of a fade may start
            // a new item.
            if (random.nextInt (10) < 9)
                list.add ({ random.nextFloat() });
            if (random.nextInt (10) == 0)
                list.add ({ random.nextFloat() });
            if (n % 32 == 0)
                list.add ({ random.nextFloat() });

            const auto s = list.mixNextSample (readLevel);
            ASSERT_TRUE (std::isfinite (s.left));
            most = std::max (most, list.getNumItems());
        }

        EXPECT_EQ (counter.getCount(), 0) << rate;
        // A full pool would make an add replace the newest item instead of fading it in.
        EXPECT_LT (most, list.getCapacity()) << rate;
        EXPECT_GT (most, 100) << rate;
    }
}
