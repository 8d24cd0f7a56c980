/*
 * Tests the waveshaper node: each curve at known points, the hard clip against jlimit, exact dry
 * passing, finite and bounded output at extreme gains, a 480-sample pre-gain ramp, and the wet
 * mix's percent text. The last test checks the block loop for settled parameters against the
 * per-sample mix: x (1 - wet) + shapeSample(type, shape, pre x) x post x wet. Each node gets its
 * parameters first, then is prepared at 48 kHz with 512-sample blocks. The tests read the first
 * processed block as already running at those values.
 */
#include "delay/nodes/Waveshaper.h"

#include "DelayTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;
using qzfx::Waveshaper;

namespace
{
constexpr double rate = 48000.0;

void prepare (Waveshaper& w)
{
    w.setRateAndBufferSizeDetails (rate, 512);
    w.prepareToPlay (rate, 512);
}

void setType (Waveshaper& w, int type)
{
    // The type is a choice parameter. convertTo0to1 maps the curve index to the normalised value
    // that setValueNotifyingHost expects.
    w.type->setValueNotifyingHost (w.type->convertTo0to1 ((float) type));
}

/** The node's output for a constant input, after its ramps settled. */
float shapeConstant (int type, float shape, float pregain, float input, float wet = 1.0f)
{
    Waveshaper w;
    setType (w, type);
    *w.shape = shape;
    *w.pregain = pregain;
    *w.wetMix = wet;
    prepare (w);
    // Reads the last of eight constant samples on the right channel as the settled output.
    return processOnce (w, makeConstant (2, 8, input)).getSample (1, 7);
}
} // namespace

TEST (Waveshaper, CurvesAtTheirKnownPoints)
{
    struct Case { const char* name; int type; float shape, pregain, input, expected; };
    // 15.848933 is +24 dB of pre-gain, driving an input of 1 to about 15.85, where arctan and tanh
    // are close to their bounds. The "off" case keeps 0.8 at that gain, so off bypasses the
    // pre-gain too. Cubic at shape 0 gives 2/3 for both input 1 and input 2, so it stays flat
    // beyond 1.
    const Case cases[] = {
        { "off passes", Waveshaper::off, 0.3f, 15.848933f, 0.8f, 0.8f },
        { "hard clip at 0.5", Waveshaper::hardClip, 0.5f, 1.0f, 1.0f, 0.5f },
        { "hard clip below the knee", Waveshaper::hardClip, 0.5f, 1.0f, -0.3f, -0.3f },
        { "hard clip at 0.5, negative", Waveshaper::hardClip, 0.5f, 1.0f, -1.0f, -0.5f },
        { "cubic 0 at 1", Waveshaper::cubic, 0.0f, 1.0f, 1.0f, 0.6666667f },
        { "cubic 0 at 2", Waveshaper::cubic, 0.0f, 1.0f, 2.0f, 0.6666667f },
        { "cubic 1 clips at 1", Waveshaper::cubic, 1.0f, 1.0f, 3.0f, 1.0f },
        { "arctan 1, +24 dB", Waveshaper::arctan, 1.0f, 15.848933f, 1.0f, 0.49361f },
        { "tanh 1 tends to 0.5", Waveshaper::tanh, 1.0f, 15.848933f, 1.0f, 0.5f },
        { "tanh 0 is nearly linear", Waveshaper::tanh, 0.0f, 1.0f, 0.5f, 0.5f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (shapeConstant (c.type, c.shape, c.pregain, c.input), c.expected, 1.0e-4f) << c.name;
}

TEST (Waveshaper, HardClipFlattensASineAtTheShape)
{
    Waveshaper w;
    setType (w, Waveshaper::hardClip);
    *w.shape = 0.5f;
    prepare (w);
    const auto in = makeSine (2, 4800, 440.0, rate, 1.0f);
    const auto out = runBlocks (w, in, 480);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4800; ++i)
            ASSERT_EQ (out.getSample (c, i), juce::jlimit (-0.5f, 0.5f, in.getSample (c, i))) << i;
}

TEST (Waveshaper, OffAndWetZeroPassTheDrySignal)
{
    // Both settings must return the input bit for bit, even with +24 dB of pre-gain. Off bypasses
    // the shaping, and a wet mix of 0 leaves only the dry path.
    for (const auto& setting : { std::pair { Waveshaper::off, 1.0f }, std::pair { Waveshaper::tanh, 0.0f } })
    {
        Waveshaper w;
        setType (w, setting.first);
        *w.wetMix = setting.second;
        *w.pregain = 15.848933f;
        prepare (w);

        const auto input = makeNoise (2, 2048, 1);
        const auto out = runBlocks (w, input, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2048; ++i)
                ASSERT_EQ (out.getSample (c, i), input.getSample (c, i)) << setting.first;
    }
}

TEST (Waveshaper, EveryCurveStaysFiniteAtTheGainsExtremes)
{
    for (int type = Waveshaper::hardClip; type <= Waveshaper::tanh; ++type)
        for (const auto shape : { 0.0f, 1.0f })
            for (const auto gain : { 0.0f, 15.848933f })
            {
                Waveshaper w;
                setType (w, type);
                *w.shape = shape;
                *w.pregain = gain;
                *w.postgain = gain;
                prepare (w);
                // The final argument sets the noise amplitude to 1, the loudest input here.
                const auto out = runBlocks (w, makeNoise (2, 1024, 2, 1.0f), 256);
                ASSERT_TRUE (allFinite (out)) << type << " " << shape << " " << gain;
                // Shape 1 or a silent gain keeps the output within post-gain x (the curve's
                // bound); shape 0 is the widest curve: arctan reaches pi / 0.02.
                EXPECT_LE (peak (out), gain * 160.0f) << type << " " << shape << " " << gain;
            }
}

TEST (Waveshaper, PreGainRampsOverTenMilliseconds)
{
    Waveshaper w;
    setType (w, Waveshaper::hardClip);
    *w.shape = 1.0f;
    prepare (w);
    processOnce (w, makeConstant (2, 16, 0.01f));

    *w.pregain = 15.848933f;
    // The input of 0.01 peaks at about 0.158 after full pre-gain, which this test takes to lie
    // inside the shape-1 hard clip. The output therefore reads the ramp directly: sample 0 is 0.01
    // x (1 + 14.848933/480), about 0.0103.
    const auto out = runBlocks (w, makeConstant (2, 600, 0.01f), 100);
    for (int i = 0; i < 600; ++i)
    {
        const auto pre = i < 479 ? 1.0f + (15.848933f - 1.0f) * (float) (i + 1) / 480.0f : 15.848933f;
        ASSERT_NEAR (out.getSample (0, i), 0.01f * pre, 1.0e-5f) << i;
    }
}

TEST (Waveshaper, WetMixShowsPercentWet)
{
    Waveshaper w;
    *w.wetMix = 0.375f;
    // 0.375 is 37.5 percent, shown rounded to a whole number as 38.
    EXPECT_EQ (w.wetMix->getCurrentValueAsText(), "38");
    EXPECT_EQ (w.wetMix->getLabel(), "% wet");
}

// Settled ramps take a channel-by-channel loop: it must give the per-sample mix of every curve
// bit for bit, in its eight-lane, four-lane and one-sample parts (517 = 64 x 8 + 4 + 1).
TEST (Waveshaper, SettledBlocksGiveTheSampleMixOfEveryCurve)
{
    for (const auto type : { (int) Waveshaper::hardClip, (int) Waveshaper::cubic, (int) Waveshaper::arctan, (int) Waveshaper::tanh })
    {
        Waveshaper w;
        setType (w, type);
        *w.shape = 0.6f;
        *w.pregain = 2.5f;
        *w.postgain = 0.8f;
        *w.wetMix = 0.7f;
        prepare (w);

        const auto input = makeNoise (2, 517, 6, 0.9f);
        const auto out = processOnce (w, input);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 517; ++i)
            {
                const auto x = input.getSample (c, i);
                // The values are read back through get() and mixed in the same order of operations
                // as the node, so ASSERT_EQ can demand bit-identical output.
                const auto pre = w.pregain->get(), post = w.postgain->get(), wet = w.wetMix->get();
                ASSERT_EQ (out.getSample (c, i), x * (1.0f - wet) + Waveshaper::shapeSample (type, w.shape->get(), pre * x) * post * wet)
                    << type << " " << c << ":" << i;
            }
    }
}
