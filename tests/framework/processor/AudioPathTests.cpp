#include "support/TestSupport.h"
#include "support/TestPluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <map>

using namespace lumidra::test;

namespace
{
using FadeState = TarmelAudioProcessor::FadeState;

/** The graph fades its processed path in over its fade time after every preparation (it is
    prepared bypassed): run past that before comparing samples exactly. */
void settle (juce::AudioProcessor& p, int blockSize = 512)
{
    for (int i = 0; i < 4; ++i)
        processOnce (p, makeConstant (2, blockSize, 0.0f));
}

/** Prepares at 48 kHz and waits until the processor counts as prepared (100 ms later). */
void prepareAndWait (TestPluginProcessor& p, double rate = 48000.0, int blockSize = 480)
{
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.isPrepared(); }, 3000));
}

/** Records the latency the processor reports at each latency change it announces. */
struct LatencyRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& d) override
    {
        if (d.latencyChanged)
            reported.push_back (p->getLatencySamples());
    }
    std::vector<int> reported;
};

/** Renders blocks of 480 constant samples, running the message loop between them, until the
    fade reaches `state`; the blocks it took, or -1 after 200. */
int renderUntilFadeState (TestPluginProcessor& p, FadeState state)
{
    for (int b = 1; b <= 200; ++b)
    {
        processOnce (p, makeConstant (2, 480));
        runMessageLoopUntil ([&] { return ! p.isStateChangeAwaited(); }, 2000);

        if (p.getFadeState() == state)
            return b;
    }

    return -1;
}

struct FixedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (93.0);
        info.setIsPlaying (true);
        return info;
    }
};
} // namespace

//==============================================================================
TEST (AudioPath, NonFiniteAndHugeSamplesBecomeZeroOnTheWayInAndOut)
{
    TestPluginProcessor p;
    p.prepareToPlay (48000.0, 64);
    settle (p, 64);
    settle (p, 64);

    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    const float in[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 2.0e6f, 1.0e6f, -2.0e6f, -1.0e6f, 0.25f };
    for (int i = 0; i < (int) std::size (in); ++i)
        block.setSample (0, i, in[i]);

    auto out = processOnce (p, block);
    EXPECT_FALSE (p.probe->sawNonFinite);
    EXPECT_EQ (p.probe->maxSeen, 1.0e6f);

    const float expected[] = { 0.0f, 0.0f, 0.0f, 1.0e6f, 0.0f, -1.0e6f, 0.25f };
    for (int i = 0; i < (int) std::size (expected); ++i)
        EXPECT_EQ (out.getSample (0, i), expected[i]) << i;

    // What the graph itself produces is cleaned the same way.
    p.probe->poisonOutput = true;
    out = processOnce (p, makeConstant (2, 64, 0.5f));
    EXPECT_TRUE (allFinite (out));
    EXPECT_EQ (out.getSample (0, 0), 0.0f);
    EXPECT_EQ (out.getSample (1, 1), 0.0f);
    EXPECT_EQ (out.getSample (0, 2), 0.0f);
    EXPECT_EQ (out.getSample (0, 3), 0.5f);
}

TEST (AudioPath, MonoInputFeedsBothChannelsAndStereoStaysApart)
{
    {
        TestPluginProcessor mono ({ 0, true });
        EXPECT_EQ (mono.getTotalNumInputChannels(), 1);
        mono.prepareToPlay (48000.0, 64);
        settle (mono, 64);
        settle (mono, 64);

        auto block = makeNoise (2, 64, 3);
        const auto input = block;
        block.applyGain (1, 0, 64, 7.0f);   // channel 1 holds no input: the host's output space
        const auto out = processOnce (mono, block);
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_EQ (out.getSample (0, i), input.getSample (0, i));
            ASSERT_EQ (out.getSample (1, i), input.getSample (0, i));
        }
    }

    {
        TestPluginProcessor stereo;
        stereo.prepareToPlay (48000.0, 64);
        settle (stereo, 64);
        settle (stereo, 64);
        const auto input = makeNoise (2, 64, 4);
        const auto out = processOnce (stereo, input);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ (out.getSample (c, i), input.getSample (c, i));
    }
}

TEST (AudioPath, WatchdogLimitIsFourBlockDurationsInTimerTicks)
{
    struct Case { double rate; int block; juce::uint32 limit; };
    TestPluginProcessor p;

    for (const auto& c : { Case { 44100.0, 512, 4 }, Case { 48000.0, 4096, 14 }, Case { 22050.0, 4096, 30 }, Case { 96000.0, 32, 4 } })
    {
        p.prepareToPlay (c.rate, c.block);
        EXPECT_EQ (p.getWatchdogLimit(), c.limit) << c.rate << " / " << c.block;
    }
}

TEST (AudioPath, AStalledHostFadesOutWhatTheGraphHeldOverFiveMillisecondsAndResetsIt)
{
    TestPluginProcessor p;
    p.prepareToPlay (44100.0, 512);
    settle (p);
    p.probe->addConstant = 0.5f;   // the graph makes sound even from silence
    const auto quiet = makeConstant (2, 512, 0.0f);

    EXPECT_EQ (processOnce (p, quiet).getSample (0, 0), 0.5f);
    const auto resetsBefore = p.probe->resetCount.load();

    // Three ticks are not a stall...
    for (int i = 0; i < 3; ++i)
        p.timerCallback();
    EXPECT_EQ (processOnce (p, quiet).getSample (0, 0), 0.5f);
    EXPECT_EQ (p.probe->resetCount.load(), resetsBefore);
    EXPECT_EQ (p.getWatchdogCounter(), 0u);

    // ...four are (the limit at 44.1 kHz / 512): the output ramps from where it was to silence
    // over 221 samples, in steps of 0.5 / 221, and the graph is reset after the ramp; real input
    // in the block goes the same way.
    for (const auto level : { 0.0f, 0.25f })
    {
        for (int i = 0; i < 4; ++i)
            p.timerCallback();

        const auto out = processOnce (p, makeConstant (2, 512, level));
        const auto before = level + 0.5f;

        for (int i : { 0, 100, 219, 220, 511 })
            EXPECT_NEAR (out.getSample (1, i), before * std::max (0.0f, (220.0f - (float) i) / 221.0f), 1e-6f) << level << ", " << i;

        EXPECT_EQ (p.probe->resetCount.load(), resetsBefore + (level == 0.0f ? 1 : 2));
        EXPECT_EQ (processOnce (p, quiet).getSample (0, 0), 0.5f);
    }

    // Offline rendering never counts as a stall.
    p.setNonRealtime (true);
    for (int i = 0; i < 50; ++i)
        p.timerCallback();
    EXPECT_EQ (p.getWatchdogCounter(), 0u);
    EXPECT_EQ (processOnce (p, quiet).getSample (0, 0), 0.5f);
}

TEST (AudioPath, TheWatchdogCountsWallTimeWithoutATimer)
{
    // Blocks 20 ms apart run on a clock the test moves (on a loaded machine a 20 ms sleep may
    // outlast the limit); from the stall on, the system's clock, continuing from it.
    std::atomic<juce::int64> testTime { 0 }, systemOffset { 0 };
    std::atomic<bool> onTestClock { true };
    TestPluginProcessor p;
    p.setWatchdogClock ([&] { return onTestClock.load() ? testTime.load() : juce::Time::getHighResolutionTicks() - systemOffset.load(); });
    p.prepareToPlay (44100.0, 512);   // limit: 4 ticks, 100 ms
    settle (p);
    p.probe->addConstant = 0.5f;
    const auto quiet = makeConstant (2, 512, 0.0f);

    // No timer wakes the process every 25 ms.
    EXPECT_FALSE (p.isTimerRunning());

    // Blocks well within the limit of each other are no stall.
    const auto resetsBefore = p.probe->resetCount.load();
    for (int i = 0; i < 3; ++i)
    {
        testTime += juce::Time::getHighResolutionTicksPerSecond() / 50;
        EXPECT_EQ (processOnce (p, quiet).getSample (0, 0), 0.5f);
    }
    EXPECT_EQ (p.probe->resetCount.load(), resetsBefore);

    systemOffset = juce::Time::getHighResolutionTicks() - testTime.load();
    onTestClock = false;

    // 150 ms without a block, and no message loop running: a stall.
    juce::Thread::sleep (150);
    EXPECT_GE (p.getWatchdogCounter(), 4u);
    EXPECT_EQ (processOnce (p, quiet).getSample (0, 511), 0.0f);
    EXPECT_EQ (p.probe->resetCount.load(), resetsBefore + 1);
    EXPECT_LT (p.getWatchdogCounter(), 4u);

    // The same pause offline is none, nor is time spent offline once back in real time.
    p.setNonRealtime (true);
    juce::Thread::sleep (150);
    EXPECT_EQ (p.getWatchdogCounter(), 0u);
    EXPECT_EQ (processOnce (p, quiet).getSample (0, 0), 0.5f);
    juce::Thread::sleep (150);
    p.setNonRealtime (false);
    EXPECT_EQ (processOnce (p, quiet).getSample (0, 0), 0.5f);
    EXPECT_EQ (p.probe->resetCount.load(), resetsBefore + 1);
}

TEST (AudioPath, PlayHeadPositionReachesTheNodes)
{
    TestPluginProcessor p;
    FixedPlayHead playHead;
    p.prepareToPlay (48000.0, 64);
    p.setPlayHead (&playHead);
    processOnce (p, makeConstant (2, 64));
    EXPECT_EQ (p.probe->lastBpm, 93.0);
    EXPECT_EQ (p.probe->blocksSincePosition, 1);
    p.setPlayHead (nullptr);
}

//==============================================================================
TEST (AudioPath, GlobalEnableDrivesTheGraphBypassAndHostBypassForcesIt)
{
    TestPluginProcessor p;
    p.prepareToPlay (48000.0, 64);
    auto* bypass = p.graph.bypassParameter;

    processOnce (p, makeConstant (2, 64));
    EXPECT_FALSE (bypass->get());

    p.globalEnableParam->setValueNotifyingHost (0.0f);
    processOnce (p, makeConstant (2, 64));
    EXPECT_TRUE (bypass->get());

    p.globalEnableParam->setValueNotifyingHost (1.0f);
    auto block = makeConstant (2, 64, 0.0f);
    juce::MidiBuffer midi;
    p.processBlockBypassed (block, midi);
    EXPECT_TRUE (bypass->get());
    processOnce (p, makeConstant (2, 64));
    EXPECT_FALSE (bypass->get());
}

TEST (AudioPath, TheGraphIsPreparedBypassedAndGetsItsBypassBack)
{
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float v) override { values.push_back (v); }
        void parameterGestureChanged (int, bool) override {}
        std::vector<float> values;
    };

    TestPluginProcessor p;
    Recorder recorder;
    p.graph.bypassParameter->addListener (&recorder);

    p.prepareToPlay (48000.0, 128);
    EXPECT_EQ (recorder.values, (std::vector<float> { 1.0f, 0.0f }));
    EXPECT_FALSE (p.graph.bypassParameter->get());

    recorder.values.clear();
    p.graph.bypassParameter->setValueNotifyingHost (1.0f);
    p.prepareToPlay (48000.0, 128);
    EXPECT_EQ (recorder.values, (std::vector<float> { 1.0f, 1.0f, 1.0f }));
    EXPECT_TRUE (p.graph.bypassParameter->get());

    p.graph.bypassParameter->removeListener (&recorder);
}

//==============================================================================
TEST (AudioPath, StateChangeFadesOut4800SamplesHoldsSilenceAndFadesIn4800)
{
    TestPluginProcessor p;
    prepareAndWait (p);
    processOnce (p, makeConstant (2, 480));

    int changes = 0;
    p.enqueueStateChangeWithFade ([&] { ++changes; });
    p.enqueueStateChangeWithFade ([&] { changes += 10; });   // joins the first
    EXPECT_EQ (p.getFadeState(), FadeState::fadingOut);

    juce::AudioBuffer<float> out (2, 4800);
    for (int b = 0; b < 10; ++b)
    {
        const auto block = processOnce (p, makeConstant (2, 480));
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, b * 480, block, c, 0, 480);
    }

    for (int k : { 0, 1199, 2399, 4798 })
        EXPECT_NEAR (out.getSample (0, k), 1.0f - (k + 1) / 4800.0f, 1e-4f) << k;
    EXPECT_EQ (out.getSample (1, 4799), 0.0f);
    EXPECT_EQ (p.getFadeState(), FadeState::heldSilent);
    EXPECT_EQ (changes, 0);   // applied on the message thread, not here

    // Held silent for 80 ms, 3840 samples: the changes are made in its first block, and the
    // hold goes on for its length all the same.
    EXPECT_EQ (peak (processOnce (p, makeConstant (2, 480))), 0.0f);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes == 11; }, 2000));
    EXPECT_EQ (p.getNumPendingStateChanges(), 0);

    for (int b = 1; b < 8; ++b)
    {
        EXPECT_EQ (p.getFadeState(), FadeState::heldSilent) << b;
        EXPECT_EQ (peak (processOnce (p, makeConstant (2, 480))), 0.0f) << b;
    }

    // No latency: 4800 samples of fade-in.
    EXPECT_EQ (p.getFadeState(), FadeState::fadingIn);

    for (int b = 0; b < 10; ++b)
    {
        const auto block = processOnce (p, makeConstant (2, 480));
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, b * 480, block, c, 0, 480);
    }
    for (int k : { 0, 2399, 4798, 4799 })
        EXPECT_NEAR (out.getSample (1, k), (k + 1) / 4800.0f, 1e-4f) << k;
    EXPECT_EQ (p.getFadeState(), FadeState::passing);
    EXPECT_EQ (processOnce (p, makeConstant (2, 480)).getSample (0, 5), 1.0f);
}

TEST (AudioPath, OfflineTheRenderingThreadMakesTheHeldChangeBeforeTheHoldAndHoldsAsLongAsInRealTime)
{
    // No message loop runs: a bounce waits for nobody, and its hold is the real-time one in
    // samples (10 blocks of fade-out, 8 held, 10 of fade-in).
    TestPluginProcessor p;
    prepareAndWait (p);
    p.setNonRealtime (true);
    processOnce (p, makeConstant (2, 480));

    int changes = 0;
    juce::Thread::ThreadID madeOn = nullptr;
    p.enqueueStateChangeWithFade ([&] { ++changes; madeOn = juce::Thread::getCurrentThreadId(); });

    std::map<FadeState, int> blocksIn;
    int silentBlocks = 0;

    for (int b = 0; b < 28; ++b)
    {
        ++blocksIn[p.getFadeState()];
        const auto state = p.getFadeState();
        const auto out = processOnce (p, makeConstant (2, 480));
        silentBlocks += peak (out) == 0.0f ? 1 : 0;

        if (state == FadeState::heldSilent)
            EXPECT_EQ (changes, 1) << b;
    }

    EXPECT_EQ (madeOn, juce::Thread::getCurrentThreadId());
    EXPECT_EQ (blocksIn[FadeState::fadingOut], 10);
    EXPECT_EQ (blocksIn[FadeState::heldSilent], 8);
    EXPECT_EQ (blocksIn[FadeState::fadingIn], 10);
    EXPECT_EQ (silentBlocks, 8);
    EXPECT_EQ (p.getFadeState(), FadeState::passing);
}

TEST (AudioPath, InRealTimeTheHoldLastsUntilTheChangeIsMade)
{
    TestPluginProcessor p;
    prepareAndWait (p);
    processOnce (p, makeConstant (2, 480));
    int changes = 0;
    p.enqueueStateChangeWithFade ([&] { ++changes; });

    // The message thread, which makes the change, is busy: the hold goes on past its 80 ms.
    for (int b = 0; b < 30; ++b)
        processOnce (p, makeConstant (2, 480));
    EXPECT_EQ (p.getFadeState(), FadeState::heldSilent);
    EXPECT_TRUE (p.isStateChangeAwaited());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes == 1; }, 5000));
    EXPECT_EQ (peak (processOnce (p, makeConstant (2, 480))), 0.0f);
    EXPECT_EQ (p.getFadeState(), FadeState::fadingIn);
}

TEST (AudioPath, APreparationEndsWhatIsLeftOfAStateChangeFade)
{
    // The change is made (held silent, or fading in): the first block after a
    // preparation plays at full level, as a fresh instance's. (Changes still queued keep their
    // fade: PreparingWithQueuedChangesStartsSilentAndRunsThem.)
    for (const auto stopAt : { FadeState::heldSilent, FadeState::fadingIn })
    {
        TestPluginProcessor p;
        prepareAndWait (p);
        settle (p, 480);
        processOnce (p, makeConstant (2, 480));

        p.enqueueStateChangeWithFade ([] {});
        ASSERT_GT (renderUntilFadeState (p, stopAt), 0);
        ASSERT_FALSE (p.isStateChangeAwaited());
        p.prepareToPlay (48000.0, 480);
        EXPECT_EQ (p.getFadeState(), FadeState::passing) << (int) stopAt;
        EXPECT_EQ (processOnce (p, makeConstant (2, 480)).getSample (0, 0), 1.0f) << (int) stopAt;
    }
}

TEST (AudioPath, TheFirstBlockAfterAPreparationIsNoStallHoweverLateItComes)
{
    TestPluginProcessor p;
    p.prepareToPlay (44100.0, 512);   // limit: 4 ticks, 100 ms
    p.probe->addConstant = 0.5f;
    const auto resetsBefore = p.probe->resetCount.load();

    juce::Thread::sleep (150);
    EXPECT_GT (peak (processOnce (p, makeConstant (2, 512, 0.0f))), 0.0f);
    EXPECT_EQ (p.probe->resetCount.load(), resetsBefore);
}

TEST (AudioPath, PreparedWithGlobalEnableOffTheFirstBlockIsAlreadyBypassed)
{
    TestPluginProcessor p;
    p.globalEnableParam->setValueNotifyingHost (0.0f);
    p.prepareToPlay (48000.0, 512);
    p.probe->addConstant = 0.5f;   // what the graph would add while it runs

    const auto input = makeNoise (2, 512, 4);
    const auto out = processOnce (p, input);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (out.getSample (c, i), input.getSample (c, i)) << c << ", " << i;
}

TEST (AudioPath, StateChangeWaitsOutTheLatencyBeforeFadingIn)
{
    TestPluginProcessor p ({ 1000, false });
    prepareAndWait (p);
    EXPECT_EQ (p.getLatencySamples(), 1000);
    processOnce (p, makeConstant (2, 480));   // audio runs: the watchdog counter starts again

    p.enqueueStateChangeWithFade ([] {});
    ASSERT_GT (renderUntilFadeState (p, FadeState::waitingForLatency), 0);

    // 1000 samples of latency: silent blocks until the countdown has run out (3 blocks of 480).
    for (int b = 0; b < 3; ++b)
    {
        EXPECT_EQ (p.getFadeState(), FadeState::waitingForLatency) << b;
        EXPECT_EQ (peak (processOnce (p, makeConstant (2, 480))), 0.0f);
    }
    EXPECT_EQ (p.getFadeState(), FadeState::fadingIn);
}

TEST (AudioPath, WithoutRunningAudioAChangeIsPostedWithoutAFade)
{
    TestPluginProcessor p;
    bool ran = false;

    p.enqueueStateChangeWithFade ([&] { ran = true; });   // never prepared
    EXPECT_FALSE (ran);
    EXPECT_EQ (p.getFadeState(), FadeState::passing);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ran; }, 2000));

    // Prepared, but the host stopped calling: counter past the limit.
    prepareAndWait (p);
    for (int i = 0; i < 5; ++i)
        p.timerCallback();
    ran = false;
    p.enqueueStateChangeWithFade ([&] { ran = true; });
    EXPECT_EQ (p.getFadeState(), FadeState::passing);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ran; }, 2000));
}

TEST (AudioPath, PreparingWithQueuedChangesStartsSilentAndRunsThem)
{
    TestPluginProcessor p;
    prepareAndWait (p);
    processOnce (p, makeConstant (2, 480));
    int ran = 0;
    p.enqueueStateChangeWithFade ([&] { ++ran; });
    EXPECT_EQ (p.getFadeState(), FadeState::fadingOut);

    p.prepareToPlay (48000.0, 480);
    EXPECT_EQ (p.getFadeGain(), 0.0f);
    EXPECT_FALSE (p.isFadeRunning());
    EXPECT_EQ (peak (processOnce (p, makeConstant (2, 480))), 0.0f);

    EXPECT_TRUE (runMessageLoopUntil ([&] { return ran == 1 && ! p.isStateChangeAwaited(); }, 2000));
    EXPECT_EQ (p.getFadeState(), FadeState::heldSilent);
    runMessageLoopFor (50);
    EXPECT_EQ (ran, 1);

    // Without queued changes the gain is 1 at once.
    TestPluginProcessor fresh;
    fresh.prepareToPlay (48000.0, 480);
    EXPECT_EQ (fresh.getFadeGain(), 1.0f);
}

//==============================================================================
TEST (AudioPath, LatencyIsAnnouncedAs0ThenItsValueOnceThe100msHavePassed)
{
    TestPluginProcessor p ({ 100, false });
    LatencyRecorder recorder;
    p.addListener (&recorder);

    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getPendingLatency(), std::optional<int> (100));

    runMessageLoopFor (40);
    EXPECT_FALSE (p.isPrepared());
    EXPECT_TRUE (recorder.reported.empty());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.isPrepared(); }, 3000));
    EXPECT_EQ (p.getLatencySamples(), 100);
    EXPECT_EQ (recorder.reported, (std::vector<int> { 100 }));   // 0 was already reported
    EXPECT_FALSE (p.getPendingLatency().has_value());

    // Once prepared, a change is posted and reported through 0.
    recorder.reported.clear();
    p.delay->setDelay (200);
    EXPECT_EQ (p.getPendingLatency(), std::optional<int> (200));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return p.getLatencySamples() == 200; }, 2000));
    EXPECT_EQ (recorder.reported, (std::vector<int> { 0, 200 }));

    // The same latency again announces nothing.
    recorder.reported.clear();
    p.updateLatency();
    runMessageLoopFor (50);
    EXPECT_TRUE (recorder.reported.empty());

    p.removeListener (&recorder);
}

TEST (AudioPath, OnlyTheGraphsLatencyChangesTriggerALatencyUpdate)
{
    TestPluginProcessor p ({ 100, false });
    prepareAndWait (p);
    ASSERT_EQ (p.getLatencySamples(), 100);

    // The graph's latency changes while the processor is not listening...
    p.graph.removeListener (&p);
    p.delay->setDelay (300);
    ASSERT_EQ (p.graph.getLatencySamples(), 300);
    EXPECT_FALSE (p.getPendingLatency().has_value());

    // ...so only a latency change of the graph itself makes it look again.
    using Details = juce::AudioProcessorListener::ChangeDetails;
    TestPluginProcessor other;
    p.audioProcessorChanged (&other, Details().withLatencyChanged (true));
    p.audioProcessorChanged (&p.graph, Details().withParameterInfoChanged (true).withNonParameterStateChanged (true));
    EXPECT_FALSE (p.getPendingLatency().has_value());

    p.audioProcessorChanged (&p.graph, Details().withLatencyChanged (true));
    EXPECT_EQ (p.getPendingLatency(), std::optional<int> (300));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return p.getLatencySamples() == 300; }, 2000));
    p.graph.addListener (&p);
}

//==============================================================================
TEST (AudioPath, TestTreeRunsAtEveryRateAndBlockPlanWithoutAllocating)
{
    constexpr int latency = 100;
    FixedPlayHead playHead;

    const std::vector<std::pair<const char*, BlockPlan>> plans = {
        { "1", BlockPlan::fixed (1) },
        { "4096", BlockPlan::fixed (4096) },
        { "varying", BlockPlan::varying ({ 1, 17, 512, 4096, 3, 128, 1000 }) },
        { "random", BlockPlan::random (4096, 40, 1234) },
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& [name, plan] : plans)
        {
            TestPluginProcessor p ({ latency, false });
            const auto length = plan.blockSize == 1 ? 6000 : 20000;
            const auto input = makeNoise (2, length, 42);

            RenderOptions options;
            options.sampleRate = rate;
            options.blocks = plan;
            options.countAllocations = true;
            options.playHead = &playHead;
            const auto result = render (p, input, options);

            EXPECT_TRUE (allFinite (result.output)) << rate << " " << name;
            EXPECT_EQ (result.allocationsAfterFirstBlock, 0) << rate << " " << name;

            // The tree passes its input through, late by the delay node's latency.
            float worst = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                {
                    const auto expected = i >= latency ? input.getSample (c, i - latency) : 0.0f;
                    worst = std::max (worst, std::abs (result.output.getSample (c, i) - expected));
                }
            EXPECT_LT (worst, 1e-5f) << rate << " " << name;   // below -100 dB
            EXPECT_GT (p.effect->bypassedBlocks, 0);
            EXPECT_EQ (p.effect->processedBlocks, 0);
        }
    }
}
