/*
 * Tests the bypass crossfade of a processor through CountingEffect, a test effect built here to
 * silence its input while counting processed blocks, bypassed blocks and reset calls. Each test
 * flips the bypass parameter, prepares at 48 kHz, pushes constant blocks through processOnce and
 * checks the samples and counters. At 48 kHz the fade spans 480 samples, and the effect is called
 * while it runs. Together the tests cover the fade out, the single reset before fading back in, no
 * ramp before preparation, a ramp reversed midway, and cleared channels that have no input.
 */
#include "support/TestSupport.h"
#include "support/GraphTestNodes.h"

#include <gtest/gtest.h>

using namespace lumidra::test;

namespace
{
void setBypass (CountingEffect& e, bool on)
{
    // Changes the bypass through the parameter's host-notifying setter, the way automation would,
    // using the normalised values 1 and 0 for on and off.
    e.bypassParameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
}
} // namespace

TEST (ProcessorWithBypass, SwitchingOnCrossfadesOver480SamplesThenStopsCallingTheEffect)
{
    CountingEffect effect (0.0f);       // the effect silences its input
    effect.prepareToPlay (48000.0, 256);
    EXPECT_EQ (effect.bypassParameter->getParameterID(), "paramBypass");

    EXPECT_EQ (peak (processOnce (effect, makeConstant (2, 256))), 0.0f);
    setBypass (effect, true);

    // The input is 1 and the effect outputs 0, so each output sample equals the bypass amount:
    // sample 0 of a is 1/480, sample 239 is 240/480 = 0.5, and sample 223 of b is the 480th ramp
    // sample, so 1.0.
    const auto a = processOnce (effect, makeConstant (2, 256));
    const auto b = processOnce (effect, makeConstant (2, 256));
    // One block before the switch plus two blocks of the fade, because 480 samples overrun a
    // single 256-sample block.
    EXPECT_EQ (effect.processedBlocks, 3);   // still called while fading

    EXPECT_NEAR (a.getSample (0, 0), 1.0f / 480.0f, 1e-6f);
    EXPECT_NEAR (a.getSample (1, 239), 0.5f, 1e-5f);
    EXPECT_NEAR (b.getSample (0, 479 - 256), 1.0f, 1e-6f);
    EXPECT_EQ (b.getSample (0, 255), 1.0f);

    // The ramp ended inside b, so this block only goes through the bypassed path.
    const auto c = processOnce (effect, makeConstant (2, 256));
    EXPECT_EQ (effect.processedBlocks, 3);   // fully bypassed: no longer called
    EXPECT_EQ (effect.bypassedBlocks, 1);
    EXPECT_EQ (c.getSample (0, 17), 1.0f);
}

TEST (ProcessorWithBypass, SwitchingOffResetsTheEffectOnceBeforeTheFadeIn)
{
    CountingEffect effect (0.0f);
    setBypass (effect, true);
    // The bypass was set before prepareToPlay, so it is already complete and the first blocks
    // never reach the effect.
    effect.prepareToPlay (48000.0, 128);

    processOnce (effect, makeConstant (2, 128));
    processOnce (effect, makeConstant (2, 128));
    EXPECT_EQ (effect.processedBlocks, 0);
    EXPECT_EQ (effect.resetAfterBypassCount, 0);

    setBypass (effect, false);
    const auto out = processOnce (effect, makeConstant (2, 128));
    EXPECT_EQ (effect.resetAfterBypassCount, 1);
    EXPECT_EQ (effect.resetCount, 1);        // the base's resetAfterBypass calls reset
    EXPECT_EQ (effect.processedBlocks, 1);
    // 1 - 1/480 is the dry share after one ramp step, with the effect's silent output filling the
    // rest.
    EXPECT_NEAR (out.getSample (0, 0), 1.0f - 1.0f / 480.0f, 1e-6f);   // first block already fades in

    // Seven blocks of 128 after the switch make 896 samples, well past the 480-sample fade, so the
    // last block is pure effect output.
    for (int i = 0; i < 5; ++i)
        processOnce (effect, makeConstant (2, 128));
    EXPECT_EQ (effect.resetAfterBypassCount, 1);
    EXPECT_EQ (peak (processOnce (effect, makeConstant (2, 128))), 0.0f);
}

TEST (ProcessorWithBypass, ChangeBeforePreparationHasNoRamp)
{
    CountingEffect effect (0.0f);
    setBypass (effect, true);
    EXPECT_EQ (effect.getBypassAmount(), 1.0f);
    EXPECT_FALSE (effect.isBypassRampRunning());

    effect.prepareToPlay (48000.0, 64);
    EXPECT_EQ (processOnce (effect, makeConstant (2, 64)).getSample (0, 0), 1.0f);
    EXPECT_EQ (effect.processedBlocks, 0);
}

TEST (ProcessorWithBypass, TogglingWithinABlockTurnsTheRampAround)
{
    CountingEffect effect (0.0f);
    effect.prepareToPlay (48000.0, 100);

    setBypass (effect, true);
    processOnce (effect, makeConstant (2, 100));      // amount now 100/480
    const auto reached = effect.getBypassAmount();
    EXPECT_NEAR (reached, 100.0f / 480.0f, 1e-5f);

    setBypass (effect, false);
    const auto out = processOnce (effect, makeConstant (2, 100));
    // Back down from where it was, at the full-length rate (over 480 samples from there).
    EXPECT_NEAR (out.getSample (0, 0), reached - reached / 480.0f, 1e-5f);
    EXPECT_LT (effect.getBypassAmount(), reached);
    EXPECT_TRUE (effect.isBypassRampRunning());
}

TEST (ProcessorWithBypass, WhileBypassedChannelsWithoutAnInputAreCleared)
{
    // Two input buses (4 channels) and one output bus: a 6-channel block has two channels past
    // every input; those are cleared, the others pass unchanged.
    CountingEffect effect (0.0f, 2);
    setBypass (effect, true);
    effect.prepareToPlay (48000.0, 64);

    const auto out = processOnce (effect, makeConstant (6, 64, 0.5f));
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ (out.getSample (c, 10), 0.5f) << c;
    for (int c = 4; c < 6; ++c)
        EXPECT_EQ (out.getMagnitude (c, 0, 64), 0.0f) << c;
}
