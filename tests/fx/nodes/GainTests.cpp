/*
 * Tests a gain node whose parameter is a linear gain from 0 to +24 dB (about 15.85), with 0 dB at
 * mid travel. Changes ramp linearly over 10 ms and end in exact zeros when the target is 0.
 * Changes made before preparing, and resets, land on the parameter at once. Helpers run blocks of
 * ones without re-preparing, so ramp state carries from one render to the next.
 */
#include "support/TestSupport.h"

#include "fx/nodes/Gain.h"
#include "fx/processor/ParameterFunctions.h"

#include <gtest/gtest.h>

namespace
{
/** JUCE makes the text functions private in the concrete parameter classes. */
[[maybe_unused]] juce::RangedAudioParameter* asParam (juce::RangedAudioParameter* p) { return p; }
// Either overload hands back the base-class pointer, which is how the text conversions get called
// on the concrete parameter.
template <typename P> juce::RangedAudioParameter* asParam (const std::unique_ptr<P>& p) { return p.get(); }
}

using namespace lumidra::test;

namespace
{
juce::AudioBuffer<float> ones (int length)
{
    juce::AudioBuffer<float> b (2, length);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), 1.0f, length);
    return b;
}

// options.prepare is false, so the caller's prepareToPlay and any ramp already under way stay in
// force across calls.
juce::AudioBuffer<float> run (juce::AudioProcessor& p, int length, int blockSize = 64)
{
    RenderOptions options;
    options.prepare = false;
    options.blocks = BlockPlan::fixed (blockSize);
    return render (p, ones (length), options).output;
}

void setGain (qzfx::Gain& g, float linear)
{
    // setValueNotifyingHost takes a normalized value, so the linear gain is mapped through the
    // parameter's skewed range first.
    g.gainParameter->setValueNotifyingHost (g.gainParameter->convertTo0to1 (linear));
}
} // namespace

TEST (Gain, RampsLinearlyTo0Over10msAndThenOutputsExactZeros)
{
    qzfx::Gain gain;
    gain.prepareToPlay (48000.0, 64);
    // At unity gain, a buffer of ones peaks at exactly 1.
    EXPECT_EQ (peak (run (gain, 256)), 1.0f);

    setGain (gain, 0.0f);
    // 10 ms at 48 kHz is 480 samples. The first output is already one step down, and sample 479
    // reaches 0.
    const auto out = run (gain, 2048);

    for (int k = 0; k < 480; ++k)
        ASSERT_NEAR (out.getSample (0, k), 1.0f - (k + 1) / 480.0f, 1e-5f) << k;
    // From sample 479 on, both channels hold exact zeros, not a tiny residue.
    for (int c = 0; c < 2; ++c)
        for (int k = 479; k < 2048; ++k)
            ASSERT_EQ (out.getSample (c, k), 0.0f) << k;
}

TEST (Gain, ChangesBeforePreparationAndResetsJumpToTheParameter)
{
    qzfx::Gain gain;
    setGain (gain, 0.25f);                           // no ramp length yet: at once
    EXPECT_NEAR (gain.getCurrentGain(), 0.25f, 1e-6f);

    gain.prepareToPlay (44100.0, 64);
    // At 44.1 kHz the ramp is 441 samples. Preparing keeps the 0.25 set earlier and starts no ramp
    // to it.
    EXPECT_NEAR (run (gain, 64).getSample (1, 0), 0.25f, 1e-6f);

    setGain (gain, 1.0f);
    run (gain, 100);                                 // part of the 441-sample ramp
    EXPECT_LT (gain.getCurrentGain(), 1.0f);
    gain.reset();
    EXPECT_FLOAT_EQ (gain.getCurrentGain(), 1.0f);
    // After reset, the current gain equals unityIfRounded of the parameter exactly, with no ramp
    // step left over.
    EXPECT_EQ (gain.getCurrentGain(), qzfx::unityIfRounded (gain.gainParameter->get()));   // exactly the parameter's gain, no ramp left
    EXPECT_FLOAT_EQ (run (gain, 64).getSample (0, 0), 1.0f);
}

TEST (Gain, ParameterRangeAndText)
{
    qzfx::Gain gain;
    auto* p = gain.gainParameter;
    EXPECT_EQ (p->getParameterID(), "gain");
    EXPECT_EQ (p->getName (10), "Gain");
    EXPECT_EQ (p->get(), 1.0f);
    EXPECT_EQ (p->range.start, 0.0f);
    // 15.848933 is 10^(24/20), +24 dB, which is why normalized 1 reads "+24.00".
    EXPECT_NEAR (p->range.end, 15.848933f, 1e-5f);
    // JUCE's skew maps 0.5 to 0.5^(1/0.2508583) × 15.848933 ≈ 0.0631 × 15.85 ≈ 1, so 0 dB sits at
    // mid travel.
    EXPECT_NEAR (p->range.skew, 0.2508583f, 1e-6f);
    EXPECT_NEAR (p->convertFrom0to1 (0.5f), 1.0f, 1e-6f);   // 0 dB at mid travel

    EXPECT_EQ (asParam (p)->getText (p->convertTo0to1 (1.0f), 10), "0.00");
    EXPECT_EQ (asParam (p)->getText (1.0f, 10), "+24.00");
    EXPECT_EQ (asParam (p)->getText (0.0f, 10), "-");
    // Text is parsed as decibels: "6" gives 10^(6/20) ≈ 1.9953, "-6" gives ≈ 0.5012, and "-inf"
    // gives exactly 0.
    EXPECT_NEAR (p->convertFrom0to1 (asParam (p)->getValueForText ("6")), 1.9953f, 1e-3f);
    EXPECT_NEAR (p->convertFrom0to1 (asParam (p)->getValueForText ("-6")), 0.5012f, 1e-3f);
    EXPECT_EQ (p->convertFrom0to1 (asParam (p)->getValueForText ("-inf")), 0.0f);
}

TEST (Gain, AppliesTheSteadyGainToEveryChannel)
{
    qzfx::Gain gain;
    setGain (gain, 2.0f);
    gain.prepareToPlay (48000.0, 32);

    juce::AudioBuffer<float> block (2, 32);
    block.clear();
    block.setSample (0, 3, 0.25f);
    block.setSample (1, 5, -0.5f);
    juce::MidiBuffer midi;
    gain.processBlock (block, midi);
    EXPECT_NEAR (block.getSample (0, 3), 0.5f, 1e-6f);   // the parameter holds 2 within float rounding
    EXPECT_NEAR (block.getSample (1, 5), -1.0f, 1e-6f);
    EXPECT_EQ (block.getSample (0, 4), 0.0f);
}

TEST (Gain, ZeroDecibelsLeavesEverySampleAsItIs)
{
    // 0 dB sits at mid travel, whose float mapping reads back one step below 1.
    qzfx::Gain gain;
    auto* p = gain.gainParameter;
    p->setValueNotifyingHost (asParam (p)->getValueForText ("0.0"));
    // This guard keeps the test meaningful: the parameter holds a value just below 1, and the node
    // must still leave samples unchanged.
    ASSERT_NE (p->get(), 1.0f);
    gain.prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> block (2, 64);
    for (int i = 0; i < 64; ++i)
    {
        // These values are not powers of two, so a multiply by anything other than exactly 1 would
        // change their low bits.
        block.setSample (0, i, 0.1f + 0.013f * (float) i);
        block.setSample (1, i, -0.7f + 0.011f * (float) i);
    }

    const auto before = block;
    juce::MidiBuffer midi;
    gain.processBlock (block, midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (block.getSample (c, i), before.getSample (c, i)) << c << ", " << i;
}
