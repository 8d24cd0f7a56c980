#include "conv/ImpulseResponse.h"
#include "conv/FFTEngine_pffft.h"
#include "fx/core/DiagnosticLog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdlib>

using qzconv::ImpulseResponse;

namespace
{
juce::AudioBuffer<float> stereo (int length)
{
    juce::AudioBuffer<float> b (2, length);
    b.clear();
    return b;
}

/** Prepares with the timing line turned on, and returns what the preparation wrote. */
std::string prepareCapturingOutput (ImpulseResponse& ir, int blockSize, double rate)
{
    setenv (qzfx::informationLinesVariable, "1", 1);
    testing::internal::CaptureStderr();
    ir.prepare (blockSize, rate);
    auto printed = testing::internal::GetCapturedStderr();
    unsetenv (qzfx::informationLinesVariable);
    return printed;
}

struct SetShape { int order, start, blocks; };

std::vector<SetShape> tailShape (const ImpulseResponse& ir)
{
    std::vector<SetShape> shape;

    for (auto* set : ir.getTailSets())
        shape.push_back ({ set->order, set->start, set->blocks.size() });

    return shape;
}
} // namespace

TEST (ImpulseResponse, PartitionSizeFollowsBlockSize)
{
    const std::pair<int, int> cases[] = { { 1, 32 }, { 32, 32 }, { 33, 64 }, { 441, 512 }, { 512, 512 },
                                          { 32768, 32768 }, { 65536, 32768 } };

    for (auto [blockSize, expected] : cases)
    {
        ImpulseResponse ir (lumidra::test::makeImpulse (2, 100), "x", 48000.0);
        prepareCapturingOutput (ir, blockSize, 48000.0);
        EXPECT_EQ (ir.getPartitionSize(), expected) << blockSize;
    }
}

TEST (ImpulseResponse, ResamplesToTheProcessingRate)
{
    const std::pair<double, int> cases[] = { { 44100.0, 44100 }, { 96000.0, 96000 }, { 48000.0, 48000 } };

    for (auto [rate, expected] : cases)
    {
        ImpulseResponse ir (lumidra::test::makeNoise (2, 48000, 1), "x", 48000.0);
        prepareCapturingOutput (ir, 512, rate);
        EXPECT_EQ (ir.getPreparedLength(), expected) << rate;
    }

    // A resampled sine keeps its frequency: 1 kHz at 48 kHz is still 1 kHz at 44.1 kHz, so its
    // period in samples becomes 44.1.
    auto sine = lumidra::test::makeSine (2, 4800, 1000.0, 48000.0, 0.5f);
    ImpulseResponse ir (sine, "sine", 48000.0);
    prepareCapturingOutput (ir, 8192, 44100.0);
    const auto& head = ir.getHead();
    int crossings = 0;

    for (int i = 1001; i < 4001; ++i)
        if (head.getSample (0, i - 1) < 0.0f && head.getSample (0, i) >= 0.0f)
            ++crossings;

    EXPECT_NEAR (crossings, 3000.0 / 44.1, 1.0);
}

TEST (ImpulseResponse, NormalisesTheLouderChannelToAnEighth)
{
    struct Case { float left, right, expectedLeft, expectedRight; };
    const Case cases[] = {
        { 1.0f, 1.0f, 0.125f, 0.125f },   // unit impulse
        { 0.0f, 1.0f, 0.0f, 0.125f },     // one channel silent
        { 2.0f, 0.5f, 0.125f, 0.03125f }, // the quieter channel keeps its relative level
        { 0.0f, 0.0f, 0.0f, 0.0f },       // all zero: gain 1, zero spectra
    };

    for (const auto& c : cases)
    {
        auto audio = stereo (64);
        audio.setSample (0, 0, c.left);
        audio.setSample (1, 0, c.right);
        ImpulseResponse ir (audio, "x", 48000.0);
        prepareCapturingOutput (ir, 64, 48000.0);

        EXPECT_FLOAT_EQ (ir.getHead().getSample (0, 0), c.expectedLeft);
        EXPECT_FLOAT_EQ (ir.getHead().getSample (1, 0), c.expectedRight);

        // Head spectra of an impulse at 0 are flat at the impulse's level.
        auto* set = ir.getHeadSet (6);
        ASSERT_NE (set, nullptr);
        EXPECT_FLOAT_EQ (set->blocks[0]->spectrum[1].get()[0], c.expectedRight);
        EXPECT_FLOAT_EQ (set->blocks[0]->spectrum[1].get()[5], c.expectedRight);

        // A head of one sample is added as a tap instead, outside the transforms.
        EXPECT_TRUE (set->blocks[0]->silent[1]);
        ASSERT_EQ (ir.getTaps (1).size(), c.right == 0.0f ? 0u : 1u);
        if (c.right != 0.0f)
        {
            EXPECT_FLOAT_EQ (ir.getTaps (1)[0].gain, c.expectedRight);
        }
    }
}

TEST (ImpulseResponse, HeadAndTailPartitions)
{
    // 700 samples at P0 = 512: heads of orders 5..9, one tail block of 188 samples.
    {
        ImpulseResponse ir (lumidra::test::makeNoise (2, 700, 2), "x", 48000.0);
        prepareCapturingOutput (ir, 512, 48000.0);

        ASSERT_EQ (ir.getHeadSets().size(), 5);

        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ (ir.getHeadSets()[i]->order, 5 + i);
            EXPECT_EQ (ir.getHeadSets()[i]->blocks.size(), 512 >> (5 + i));
        }

        const auto shape = tailShape (ir);
        ASSERT_EQ (shape.size(), 2u);
        EXPECT_EQ (shape[0].blocks, 0);
        EXPECT_EQ (shape[1].order, 9);
        EXPECT_EQ (shape[1].start, 512);
        EXPECT_EQ (shape[1].blocks, 1);
    }

    // A long response: 4 x 512 from 512, 4 x 2048 from 2560, 4 x 8192 from 10752, then 32768
    // to the end (the last block shorter). With 100 samples left after the order-13 set instead,
    // they become one order-7 block.
    struct LongCase { int length; std::vector<std::tuple<int, int, int>> expected; };
    const LongCase longCases[] = {
        { 43520 + 5 * 32768 + 100, { { 9, 0, 0 }, { 9, 512, 4 }, { 11, 2560, 4 }, { 13, 10752, 4 }, { 15, 43520, 6 } } },
        { 43520 + 100,             { { 9, 0, 0 }, { 9, 512, 4 }, { 11, 2560, 4 }, { 13, 10752, 4 }, { 7, 43520, 1 } } },
    };

    for (const auto& longCase : longCases)
    {
        ImpulseResponse ir (lumidra::test::makeNoise (2, longCase.length, 3), "x", 48000.0);
        prepareCapturingOutput (ir, 512, 48000.0);

        const auto shape = tailShape (ir);
        const auto& expected = longCase.expected;
        ASSERT_EQ (shape.size(), expected.size());

        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ (shape[i].order, std::get<0> (expected[i])) << i;
            EXPECT_EQ (shape[i].start, std::get<1> (expected[i])) << i;
            EXPECT_EQ (shape[i].blocks, std::get<2> (expected[i])) << i;
        }
    }

    // Shorter than one partition: padded, head only.
    {
        ImpulseResponse ir (lumidra::test::makeNoise (2, 100, 4), "x", 48000.0);
        prepareCapturingOutput (ir, 1024, 48000.0);
        EXPECT_EQ (ir.getPreparedLength(), 1024);
        const auto shape = tailShape (ir);
        ASSERT_EQ (shape.size(), 2u);
        EXPECT_EQ (shape[1].blocks, 0);
    }
}

TEST (ImpulseResponse, ShortHeadsThatSoundAreKeptReversedForTheTimeDomain)
{
    // Channel 0 dense noise; channel 1 as the case says. Heads up to 128 samples that the
    // transforms would take are kept reversed; silence, a few single reflections (taps) and
    // longer heads are not.
    enum class Right { noise, silent, taps };
    struct Case { int blockSize; Right right; bool leftDirect, rightDirect; };
    const Case cases[] = {
        { 64,  Right::noise,  true,  true },
        { 128, Right::silent, true,  false },
        { 32,  Right::taps,   true,  false },
        { 256, Right::noise,  false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.blockSize);
        auto audio = lumidra::test::makeNoise (2, 4000, 5);

        if (c.right != Right::noise)
        {
            audio.clear (1, 0, 4000);

            if (c.right == Right::taps)
            {
                audio.setSample (1, 3, 0.5f);
                audio.setSample (1, 90, -0.25f);
            }
        }

        ImpulseResponse ir (audio, "x", 48000.0);
        prepareCapturingOutput (ir, c.blockSize, 48000.0);
        const int p0 = ir.getPartitionSize();
        EXPECT_EQ (ir.getDirectHead (0) != nullptr, c.leftDirect);
        EXPECT_EQ (ir.getDirectHead (1) != nullptr, c.rightDirect);
        EXPECT_EQ (ir.getTaps (1).size(), c.right == Right::taps ? 2u : 0u);

        for (int ch = 0; ch < 2; ++ch)
        {
            if (const auto* reversed = ir.getDirectHead (ch))
            {
                for (int i = 0; i < p0; ++i)
                {
                    ASSERT_EQ (reversed[i], ir.getHead().getSample (ch, p0 - 1 - i)) << ch << " " << i;
                }
            }
        }
    }
}

TEST (ImpulseResponse, TailBlockSpectraHoldTheirSamples)
{
    // Inverse of a tail block's spectrum / 2P gives back the response's samples there.
    auto audio = lumidra::test::makeNoise (2, 3000, 5);
    ImpulseResponse ir (audio, "x", 48000.0);
    prepareCapturingOutput (ir, 256, 48000.0);

    auto* set = ir.getTailSet (2);
    ASSERT_NE (set, nullptr);
    const int order = set->order, p = 1 << order;
    const float gain = ir.getHead().getSample (0, 7) / audio.getSample (0, 7);

    qzconv::FFTEngine_pffft fft;
    qzconv::AlignedBuffer time (2 * p);
    fft.inverse (order + 1, set->blocks[1]->spectrum[1].get(), time.get());

    // Block 1 of the order-10 set holds the last 696 samples, zero-padded.
    ASSERT_EQ (set->start + p + 696, audio.getNumSamples());

    for (int i = 0; i < 696; ++i)
        ASSERT_NEAR (time.get()[i] / (2 * p), audio.getSample (1, set->start + p + i) * gain, 1e-6f) << i;

    for (int i = 696; i < 2 * p; ++i)
        ASSERT_NEAR (time.get()[i] / (2 * p), 0.0f, 1e-6f) << i;
}

TEST (ImpulseResponse, PreparesOnceForTheSameSettingsAndLogsTheTime)
{
    ImpulseResponse ir (lumidra::test::makeNoise (2, 5000, 6), "x", 48000.0);

    const auto first = prepareCapturingOutput (ir, 512, 48000.0);
    EXPECT_EQ (first.rfind ("Preparing IR took ", 0), 0u) << first;
    EXPECT_EQ (first.substr (first.size() - 4), " ms\n");
    EXPECT_EQ (std::count (first.begin(), first.end(), '\n'), 1);

    EXPECT_EQ (prepareCapturingOutput (ir, 400, 48000.0), ""); // same partition size
    EXPECT_NE (prepareCapturingOutput (ir, 400, 44100.0), "");
    EXPECT_NE (prepareCapturingOutput (ir, 1024, 44100.0), "");
    EXPECT_EQ (ir.getPartitionSize(), 1024);
}

TEST (ImpulseResponse, HoldsTheSameSoundInHertzAndSecondsAtEveryRate)
{
    // A decaying noise response made at 48 kHz: prepared at any rate, each octave keeps its gain
    // (at twice the rate a response has twice the samples, each worth half as much).
    auto noise = lumidra::test::makeNoise (2, 4800, 7, 0.5f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, noise.getSample (c, i) * std::exp (-i / 800.0f));

    const auto bandEnergies = [&noise] (double rate)
    {
        ImpulseResponse ir (noise, "noise", 48000.0);
        prepareCapturingOutput (ir, 1 << 15, rate);   // the whole response in the head
        const auto& head = ir.getHead();
        const int order = 16;
        std::vector<float> spectrum ((size_t) 2 << order, 0.0f);
        std::copy (head.getReadPointer (0), head.getReadPointer (0) + std::min (head.getNumSamples(), 1 << order), spectrum.begin());
        juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (spectrum.data());

        std::vector<double> bands;
        for (double lo = 125.0 / std::sqrt (2.0); lo < 8000.0; lo *= 2.0)
        {
            double sum = 0.0;
            for (int k = (int) std::ceil (lo * (1 << order) / rate); k <= (int) (2.0 * lo * (1 << order) / rate); ++k)
                sum += (double) spectrum[(size_t) k] * spectrum[(size_t) k];
            bands.push_back (10.0 * std::log10 (sum * rate));   // the band's mean gain, times its width
        }
        return bands;
    };

    const auto reference = bandEnergies (48000.0);

    for (const auto rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        const auto bands = bandEnergies (rate);
        for (size_t b = 0; b < bands.size(); ++b)
        {
            if (125.0 * std::pow (2.0, b + 0.5) < 0.45 * rate)   // the octaves the rate holds whole
            {
                EXPECT_NEAR (bands[b], reference[b], 0.2) << rate << " Hz, octave " << b;
            }
        }
    }

    // What lies above the lower rate's band does not fold back into it: of 1 kHz and 15 kHz at
    // 48 kHz, only 1 kHz is left at 22.05 kHz (15 kHz would sound at 7.05 kHz).
    auto tones = lumidra::test::makeSine (2, 8192, 1000.0, 48000.0, 0.25f);
    const auto high = lumidra::test::makeSine (2, 8192, 15000.0, 48000.0, 0.25f);
    for (int c = 0; c < 2; ++c)
        tones.addFrom (c, 0, high, c, 0, tones.getNumSamples());

    ImpulseResponse ir (tones, "tones", 48000.0);
    prepareCapturingOutput (ir, 4096, 22050.0);
    const int order = 12;
    std::vector<float> spectrum ((size_t) 2 << order, 0.0f);
    const auto* head = ir.getHead().getReadPointer (0);
    for (int i = 0; i < 1 << order; ++i)   // Hann window over the steady part
        spectrum[(size_t) i] = head[i] * (0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) (1 << order)));
    juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (spectrum.data());

    const auto peakNear = [&] (double hz)
    {
        const auto k = (int) std::lround (hz * (1 << order) / 22050.0);
        return std::max ({ spectrum[(size_t) k - 1], spectrum[(size_t) k], spectrum[(size_t) k + 1] });
    };
    EXPECT_LT (juce::Decibels::gainToDecibels (peakNear (7050.0) / peakNear (1000.0)), -60.0f);
}
