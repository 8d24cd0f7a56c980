/*
 * Tests the stereo gain node through its audio output. With default settings the node passes audio
 * unchanged, bit for bit. The four inversion switches flip the signs of the 2x2 matrix entries
 * they feed. A cross gain on its own routes the left input to the right output at +24 dB. A gain
 * change ramps linearly over 480 samples. Each test sets the parameters, prepares a node at 48 kHz
 * with 512-sample blocks, then processes it with the shared helpers. The matrix is read from
 * one-sample unit impulses.
 */
#include "delay/nodes/StereoGain.h"

#include "DelayTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;
using qzfx::StereoGain;

namespace
{
constexpr double rate = 48000.0;

// The rate and block size details go on the node before prepareToPlay, the same order used for
// every node in these tests.
void prepare (StereoGain& g)
{
    g.setRateAndBufferSizeDetails (rate, 512);
    g.prepareToPlay (rate, 512);
}

/** The matrix as heard: a unit on the left, then on the right. m[in][out]. */
std::array<std::array<float, 2>, 2> measureMatrix (StereoGain& g)
{
    // One-sample impulses give each entry directly, but only while no ramp runs. The callers
    // measure straight after prepare, with the gains already at their set values.
    std::array<std::array<float, 2>, 2> m {};
    for (int in = 0; in < 2; ++in)
    {
        juce::AudioBuffer<float> unit (2, 1);
        unit.clear();
        unit.setSample (in, 0, 1.0f);
        const auto out = processOnce (g, unit);
        // Row in holds what that input reaches on the left and right outputs, so m[0][1] is left
        // to right.
        m[(size_t) in] = { out.getSample (0, 0), out.getSample (1, 0) };
    }
    return m;
}
} // namespace

TEST (StereoGain, DefaultsPassTheSignalUnchanged)
{
    StereoGain g;
    prepare (g);
    const auto input = makeNoise (2, 4096, 5);
    const auto out = runBlocks (g, input, 333);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (out.getSample (c, i), input.getSample (c, i));
}

TEST (StereoGain, InversionSwitchesFlipTheEntriesTheyFeed)
{
    struct Case
    {
        bool in0, in1, out0, out1;
        float m00, m01, m10, m11; // signs of left->left, left->right, right->left, right->right
    };
    // An input switch flips a row, meaning both entries fed by that input. An output switch flips
    // a column. Two flips on one entry cancel: with in0 and out0 on, m00 = (-1)(-1) = 1, m01 = -1
    // and m10 = -1. All four on leaves every sign positive.
    const Case cases[] = {
        { false, false, false, false,  1,  1,  1,  1 },
        { true,  false, false, false, -1, -1,  1,  1 },
        { true,  false, true,  false,  1, -1, -1,  1 },
        { false, true,  false, false,  1,  1, -1, -1 },
        { false, false, false, true,   1, -1,  1, -1 },
        { true,  true,  true,  true,   1,  1,  1,  1 },
    };

    for (const auto& c : cases)
    {
        StereoGain g;
        // Every entry audible so that its sign shows.
        for (auto* p : { g.gain0, g.gain0x1, g.gain1x0, g.gain1 })
            *p = 1.0f;
        *g.invertInput0 = c.in0;
        *g.invertInput1 = c.in1;
        *g.invertOutput0 = c.out0;
        *g.invertOutput1 = c.out1;
        prepare (g);

        const auto m = measureMatrix (g);
        const auto row = std::to_string (c.in0) + std::to_string (c.in1) + std::to_string (c.out0) + std::to_string (c.out1);
        EXPECT_NEAR (m[0][0], c.m00, 1.0e-5f) << row;
        EXPECT_NEAR (m[0][1], c.m01, 1.0e-5f) << row;
        EXPECT_NEAR (m[1][0], c.m10, 1.0e-5f) << row;
        EXPECT_NEAR (m[1][1], c.m11, 1.0e-5f) << row;
    }
}

TEST (StereoGain, CrossGainAloneMovesTheLeftInputToTheRight)
{
    // 15.848933 is 10^(24/20), a +24 dB gain. With gain0 at zero and the right input cleared
    // below, the left output must be exact silence and the right output only the cross path.
    StereoGain g;
    *g.gain0 = 0.0f;
    *g.gain0x1 = 15.848933f;
    prepare (g);

    auto input = makeNoise (2, 1024, 8);
    input.clear (1, 0, 1024);
    const auto out = runBlocks (g, input, 256);

    EXPECT_EQ (rms (out, 0), 0.0f);
    EXPECT_NEAR (toDecibels (rms (out, 1)) - toDecibels (rms (input, 0)), 24.0, 1.0e-3);
}

TEST (StereoGain, GainChangesRampOverTenMilliseconds)
{
    StereoGain g;
    prepare (g);
    // A first block at unity settles the node, so the change below starts its ramp from 1.
    processOnce (g, makeConstant (2, 64, 1.0f));

    *g.gain1 = 2.0f;
    *g.gain1 = 2.0f + 1.0e-7f; // within float tolerance of the target: the ramp goes on
    const auto out = runBlocks (g, makeConstant (2, 960, 1.0f), 100);

    for (int i = 0; i < 960; ++i)
    {
        ASSERT_EQ (out.getSample (0, i), 1.0f) << i;
        // Only gain1 changed, so the left channel stays at 1. The right channel ramps over 480
        // samples: out = 1 + (i + 1)/480, which gives 1.0021 at sample 0 and reaches 2 at sample
        // 479. The 100-sample blocks cut the ramp four times, so it must carry across blocks.
        const auto expected = i < 479 ? 1.0f + (float) (i + 1) / 480.0f : 2.0f;
        ASSERT_NEAR (out.getSample (1, i), expected, 1.0e-4f) << i;
    }
}
