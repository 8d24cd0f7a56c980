/*
 * Tests a mixer that reads a dry stereo pair from channels 0 and 1 and a wet pair from channels 2
 * and 3, and writes the blend to channels 0 and 1. At mix 0 or 1, one pair passes bit for bit. A
 * change ramps linearly over 480 samples at 48 kHz. An unchanged value starts no ramp, and an
 * unprepared mixer jumps at once. The parameter reads and parses in percent.
 */
#include "fx/nodes/DryWetMixer.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;
using qzfx::DryWetMixer;

namespace
{
/** Dry pair constant 1, wet pair constant -1: the output reads 1 - 2 x mix. */
juce::AudioBuffer<float> dryWetInput (int length)
{
    // With this input, mix 0.75 reads 1 - 1.5 = -0.5, and mix 0.5 reads exactly 0.
    juce::AudioBuffer<float> b (4, length);
    for (int ch = 0; ch < 4; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), ch < 2 ? 1.0f : -1.0f, length);
    return b;
}
} // namespace

TEST (DryWetMixer, ExtremesPassOnePairUnchanged)
{
    const auto input = makeNoise (4, 1024, 8);

    for (float mix : { 0.0f, 1.0f })
    {
        DryWetMixer m;
        *m.mixParameter = mix;
        auto out = render (m, input).output;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1024; ++i)
                ASSERT_EQ (out.getSample (ch, i), input.getSample (mix == 0.0f ? ch : ch + 2, i)) << mix;
    }
}

TEST (DryWetMixer, ChangeRampsOverTenMilliseconds)
{
    DryWetMixer m;
    m.prepareToPlay (48000.0, 256);
    *m.mixParameter = 0.0f; // from 1

    auto b = dryWetInput (1024);
    juce::MidiBuffer midi;
    // Both views alias b and split it at 240, half of the 480-sample ramp, so the ramp has to
    // carry on across the block boundary.
    juce::AudioBuffer<float> first (b.getArrayOfWritePointers(), 4, 0, 240);
    juce::AudioBuffer<float> rest (b.getArrayOfWritePointers(), 4, 240, 784);
    m.processBlock (first, midi);
    m.processBlock (rest, midi);

    // Half way after 240 of 480 samples; linear all the way; exactly dry from sample 479 on.
    EXPECT_NEAR (b.getSample (0, 239), 0.0f, 1.0e-4f);
    // At sample 119 the mix is 1 - 120/480 = 0.75, read on the second channel.
    EXPECT_NEAR (b.getSample (1, 119), 1.0f - 2.0f * 0.75f, 1.0e-4f);
    // The output climbs from -1 to 1 over 480 samples, so each step is 2/480.
    for (int i = 1; i < 479; ++i)
        ASSERT_NEAR (b.getSample (0, i) - b.getSample (0, i - 1), 2.0f / 480.0f, 1.0e-5f) << i;
    for (int i = 479; i < 1024; ++i)
        ASSERT_EQ (b.getSample (0, i), 1.0f) << i;
}

TEST (DryWetMixer, SameValueStartsNoRampAndUnpreparedJumps)
{
    DryWetMixer unprepared;
    *unprepared.mixParameter = 0.25f;
    // No sample rate yet means no ramp length, so the new value is current at once.
    EXPECT_FLOAT_EQ (unprepared.getCurrentMix(), 0.25f);

    DryWetMixer m;
    *m.mixParameter = 0.5f;
    m.prepareToPlay (48000.0, 64);
    *m.mixParameter = 0.5f;

    auto b = dryWetInput (64);
    juce::MidiBuffer midi;
    m.processBlock (b, midi);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (b.getSample (0, i), 0.0f);
}

TEST (DryWetMixer, MixIsShownAndTypedInPercent)
{
    DryWetMixer m;
    juce::AudioProcessorParameter& p = *m.mixParameter;
    // Normalized 1 shows as "100.0". Typed "40" parses back to 0.4, so text is read as a percent.
    EXPECT_EQ (p.getText (1.0f, 10), "100.0");
    EXPECT_EQ (p.getText (0.255f, 10), "25.5");
    EXPECT_FLOAT_EQ (p.getValueForText ("40"), 0.4f);
    EXPECT_EQ (m.mixParameter->getParameterID(), "paramWetMix");
    EXPECT_EQ (m.mixParameter->getLabel(), "%");
}
