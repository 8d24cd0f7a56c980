#include "delay/nodes/StereoDelayBuffer.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;
using qzfx::StereoDelayBuffer;

TEST (StereoDelayBuffer, FractionalReadsNullAgainstJuceLagrangeDelayLine)
{
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> reference (1000);
    reference.prepare ({ 48000.0, 64, 2 });

    StereoDelayBuffer buffer;
    buffer.setMaximumDelay (1000);

    const auto input = makeNoise (2, 5000, 3);
    juce::Random random (9);

    for (int i = 0; i < 5000; ++i)
    {
        const auto delay = 2.0f + random.nextFloat() * 990.0f;
        const auto ours = buffer.read (delay);
        const auto theirsL = reference.popSample (0, delay);
        const auto theirsR = reference.popSample (1, delay);

        if (i > 1000)
        {
            ASSERT_NEAR (ours.left, theirsL, 1.0e-6f) << i;
            ASSERT_NEAR (ours.right, theirsR, 1.0e-6f) << i;
        }

        buffer.write (input.getSample (0, i), input.getSample (1, i));
        reference.pushSample (0, input.getSample (0, i));
        reference.pushSample (1, input.getSample (1, i));
    }
}

TEST (StereoDelayBuffer, DelayOneReadsTheLastWriteAndAClearReadsSilence)
{
    StereoDelayBuffer buffer;
    buffer.setMaximumDelay (100);

    for (int i = 1; i <= 300; ++i)
        buffer.write ((float) i, (float) -i);

    EXPECT_EQ (buffer.read (1.0f).left, 300.0f);
    EXPECT_EQ (buffer.read (1.0f).right, -300.0f);
    EXPECT_EQ (buffer.read (100.0f).left, 201.0f);
    EXPECT_EQ (buffer.read (1.0e9f).left, 201.0f); // clamped to the maximum
    EXPECT_EQ (buffer.read (std::nanf ("")).left, 0.0f);

    // After a clear only what was written since is heard; older history reads as silence, even
    // at the edge of an interpolated read.
    buffer.clear();
    buffer.write (5.0f, 5.0f);
    buffer.write (7.0f, 7.0f);
    EXPECT_EQ (buffer.read (1.0f).left, 7.0f);
    EXPECT_EQ (buffer.read (2.0f).left, 5.0f);
    EXPECT_EQ (buffer.read (3.0f).left, 0.0f);
    EXPECT_EQ (buffer.read (50.0f).left, 0.0f);
    // Lagrange at 1.5 over ages 1..4 = (7, 5, 0, 0): -0.0625 x 7 + 1.5 x 0.375 x 5.
    EXPECT_FLOAT_EQ (buffer.read (2.5f).left, 2.375f);
}

// The settled delay reads a whole chunk before writing it: every read must equal the per-sample
// read bit for bit, across the line's wrap-around and in the history a clear left unwritten.
TEST (StereoDelayBuffer, BlockReadsAndWritesEqualThePerSampleOnes)
{
    const auto input = makeNoise (2, 3000, 4);

    for (const auto delay : { 2.0f, 2.25f, 3.0f, 4.5f, 16.0f, 16.7f, 40.3f, 299.9f, 300.0f })
        for (const auto clearedAt : { 0, 700 })
        {
            StereoDelayBuffer perSample, blocks;
            perSample.setMaximumDelay (300);
            blocks.setMaximumDelay (300);
            const auto position = blocks.positionOf (delay);
            ASSERT_TRUE (blocks.canReadBlock (position));

            const auto chunk = std::max (1, position.whole);
            std::vector<float> left ((size_t) chunk), right ((size_t) chunk);
            int i = 0;

            while (i < input.getNumSamples())
            {
                if (i == clearedAt && i > 0)
                {
                    perSample.clear();
                    blocks.clear();
                }

                const auto stop = clearedAt > i ? clearedAt : input.getNumSamples();
                const auto n = std::min ({ chunk, stop - i, 1 + (i / 7) % chunk });
                blocks.readBlock (position, left.data(), right.data(), n);

                for (int j = 0; j < n; ++j)
                {
                    const auto expected = perSample.read (position);
                    ASSERT_EQ (left[(size_t) j], expected.left) << delay << " " << i + j;
                    ASSERT_EQ (right[(size_t) j], expected.right) << delay << " " << i + j;
                    perSample.write (input.getSample (0, i + j), input.getSample (1, i + j));
                }

                blocks.writeBlock (input.getReadPointer (0, i), input.getReadPointer (1, i), n);
                i += n;
            }
        }
}

TEST (StereoDelayBuffer, AnExactStepOfTwoSamplesKeepsThePositionsFraction)
{
    // The reverser moves a read by two samples a sample and keeps its position while the float
    // sum is exact: the position of d + 2 is then that of d, two samples further back.
    StereoDelayBuffer line;
    line.setMaximumDelay (1 << 22);
    juce::Random random (7);
    int exactSums = 0;

    for (int i = 0; i < 200000; ++i)
    {
        // Delays from 2 samples to the line's end, fractions of every size.
        const auto d = 2.0f + std::ldexp (random.nextFloat(), random.nextInt (23));
        const auto next = d + 2.0f;

        if (next - d != 2.0f || next > (float) line.getMaximumDelay())
            continue;

        ++exactSums;
        const auto a = line.positionOf (d), b = line.positionOf (next);
        ASSERT_EQ (b.whole, a.whole + 2) << d;
        ASSERT_EQ (b.frac, a.frac) << d;
        ASSERT_EQ (b.c1, a.c1) << d;
        ASSERT_EQ (b.c2, a.c2) << d;
        ASSERT_EQ (b.c3, a.c3) << d;
        ASSERT_EQ (b.c4, a.c4) << d;
    }

    EXPECT_GT (exactSums, 100000);
}

// The reverser reads a lone tap's run at once before writing it: every read must equal the
// per-sample read (the tap two samples further back each sample) bit for bit, across the
// line's wrap-around.
TEST (StereoDelayBuffer, ReversedRunsEqualThePerSampleReads)
{
    const auto input = makeNoise (2, 5000, 9);

    for (const auto delay : { 2.0f, 2.5f, 7.25f, 100.3f, 401.0f })
        for (const auto runLength : { 1, 5, 8, 33 })
        {
            StereoDelayBuffer perSample, runs;
            perSample.setMaximumDelay (997);
            runs.setMaximumDelay (997);

            // A full history first (the run reads only what was written before it).
            int i = 0;
            for (; i < 1200; ++i)
            {
                perSample.write (input.getSample (0, i), input.getSample (1, i));
                runs.write (input.getSample (0, i), input.getSample (1, i));
            }

            std::vector<float> left ((size_t) runLength), right ((size_t) runLength);
            int reads = 0;

            // Runs from a fresh tap each time, so that the reads stay inside the line; the
            // line's wrap-around falls inside some of them.
            while (i + runLength <= input.getNumSamples())
            {
                auto position = runs.positionOf (delay);
                ASSERT_TRUE (runs.canReadReversed (position, runLength));
                runs.readReversed (position, left.data(), right.data(), runLength);

                for (int j = 0; j < runLength; ++j)
                {
                    const auto expected = perSample.read (position);
                    ASSERT_EQ (left[(size_t) j], expected.left) << delay << " " << i + j;
                    ASSERT_EQ (right[(size_t) j], expected.right) << delay << " " << i + j;
                    perSample.write (input.getSample (0, i + j), input.getSample (1, i + j));
                    position.whole += 2;
                    ++reads;
                }

                runs.writeBlock (input.getReadPointer (0, i), input.getReadPointer (1, i), runLength);
                i += runLength;
            }

            EXPECT_GT (reads, 3000);
        }

    // Points not yet written since a clear are not read at once.
    StereoDelayBuffer line;
    line.setMaximumDelay (100);
    for (int i = 0; i < 20; ++i)
        line.write (1.0f, 1.0f);

    EXPECT_TRUE (line.canReadReversed (line.positionOf (8.0f), 5));   // ages up to 7 + 8 + 3 = 18
    EXPECT_FALSE (line.canReadReversed (line.positionOf (8.0f), 7));  // ages up to 22
    EXPECT_FALSE (line.canReadReversed (line.positionOf (1.0f), 2));  // a point not yet written
}
