// Mode changes while audio runs: set on the rendering thread (host automation) or on another
// thread (the editor, a host's edit controller), with a steady sine playing.

#include "DelayProcessorTestSupport.h"
#include "support/ModeChangeProbe.h"

#include <gtest/gtest.h>

TEST (DelayModeChange, WhileAudioRunsFadesLoadsOffTheRenderingThreadAndEndsAsARestoredInstance)
{
    struct Case { int from, to; bool onRenderingThread; };

    // Covers four transitions, two set on the rendering thread and two on another thread, starting
    // from different modes.
    for (const auto c : { Case { 0, 1, true }, Case { 1, 3, true }, Case { 3, 0, false }, Case { 2, 1, false } })
    {
        SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to << (c.onRenderingThread ? " on the rendering thread" : " on another thread"));

        std::unique_ptr<CorvanePluginProcessor> processor;

        // Setup runs inside the probe, and the starting mode is set before prepareToPlay so
        // playback begins in that mode.
        const auto result = lumidra::test::probeWithoutStall ([&]
        {
            processor = delaytest::makeProcessor();
            delaytest::setPlain (*processor, "delayMode", (float) c.from);
            processor->setRateAndBufferSizeDetails (48000.0, 128);
            processor->prepareToPlay (48000.0, 128);
            return lumidra::test::probeModeParameterChange (*processor, delaytest::parameter (*processor, "delayMode"),
                                                            (float) c.to, c.onRenderingThread);
        });

        // These are ASSERTs because the measurements below are meaningless if rendering stalled or
        // the change never finished.
        ASSERT_FALSE (result.renderingStalled);
        ASSERT_TRUE (result.ended);
        auto& mode = delaytest::parameter (*processor, "delayMode");

        // Confirms the sine was actually moving, so that the bound on the next line is a real
        // test.
        EXPECT_GT (result.stepBefore, 1e-4f);
        // No sample step after the change may exceed 1.25 times the larger of the steady steps
        // before and at the end, so a click fails.
        EXPECT_LE (result.largestStepAfter, 1.25f * std::max (result.stepBefore, result.stepAtTheEnd));

        // A fresh processor restored from this one's state must match both the mode and every node
        // parameter, so the live change ends where a reload would.
        const auto restored = lumidra::test::restoredCopy (*processor, [] { return delaytest::makeProcessor(); });
        EXPECT_EQ (mode.getValue(), delaytest::parameter (*restored, "delayMode").getValue());
        EXPECT_EQ (lumidra::test::nodeParameterValues (processor->graph), lumidra::test::nodeParameterValues (restored->graph));
    }
}

TEST (DelayModeChange, AnOfflineBounceIsTheSameEveryTimeAndHoldsTheWetPathAsLongAsInRealTime)
{
    lumidra::test::expectRepeatableOfflineModeChange ([] { return delaytest::makeProcessor(); }, "delayMode", 1.0f, true);
}

TEST (DelayModeChange, TheDryPathPlaysOnThroughAModeChangeAtHalfMix)
{
    struct Case { int from, to; };

    // Each case is checked with the mix at half, where the dry signal must keep playing while the
    // wet path changes mode.
    for (const auto c : { Case { 0, 1 }, Case { 3, 0 } })
    {
        SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to);
        auto processor = delaytest::makeProcessor();
        delaytest::setPlain (*processor, "delayMode", (float) c.from);
        lumidra::test::expectDryPathPlaysOn (*processor, delaytest::parameter (*processor, "delayMode"), (float) c.to);
    }
}
