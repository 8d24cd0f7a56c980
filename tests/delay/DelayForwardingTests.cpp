// Front-panel changes reaching the delay module's nodes: times, tempo, rate type, ping-pong, the
// cutoffs with their automatic bypass, and the filters' cutoffs from both front-panel cutoffs on any
// thread.

#include "DelayProcessorTestSupport.h"

#include "delay/nodes/Delay.h"
#include "delay/nodes/Reverser.h"
#include "fx/nodes/IIRFilter.h"
#include "support/FirstChangeAllocations.h"
#include "support/RealtimeChange.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace delaytest;

namespace
{
// Each test gets a fresh processor. module is initialised from processor, so it must stay declared
// after it.
struct Fixture : ::testing::Test
{
    std::unique_ptr<CorvanePluginProcessor> processor = makeProcessor();
    DelayModule& module = processor->delayModule;

    // The two delay nodes and the reverser, which all take the front-panel time settings.
    std::vector<juce::AudioProcessor*> timeNodes() const { return { module.delay, module.delayR, module.reverser }; }
};

using DelayForwarding = Fixture;
} // namespace

TEST_F (DelayForwarding, TimesReachTheThreeTimeNodes)
{
    struct Case { float ms, delays, reverser; };
    // Each case shows the clamp a node applies. At 0 ms the delays run 0.1 ms and the reverser 1
    // ms. At 0.5 ms only the reverser is raised to 1 ms. From 500 ms on, all three follow the
    // front panel.
    for (const auto& c : { Case { 0.0f, 0.1f, 1.0f }, Case { 0.5f, 0.5f, 1.0f }, Case { 500.0f, 500.0f, 500.0f }, Case { 2000.0f, 2000.0f, 2000.0f } })
    {
        setPlain (*processor, "delayRateMS", c.ms);
        EXPECT_NEAR (nodePlain (*module.delay, "delayTimeMS"), c.delays, 1.0e-4f) << c.ms;
        EXPECT_NEAR (nodePlain (*module.delayR, "delayTimeMS"), c.delays, 1.0e-4f) << c.ms;
        EXPECT_NEAR (nodePlain (*module.reverser, "delayTimeMS"), c.reverser, 1.0e-4f) << c.ms;
    }

    setPlain (*processor, "delayRateSync", 8.0f);      // "1/4d"
    setPlain (*processor, "delayRateBPM", 93.0f);
    setPlain (*processor, "delayRateType", 1.0f);      // Custom BPM
    for (auto* node : timeNodes())
    {
        // The node's own choice index differs from the front panel's: sync 8 arrives as delayTime
        // 6.
        EXPECT_FLOAT_EQ (nodePlain (*node, "delayTime"), 6.0f) << node->getName();
        EXPECT_NEAR (nodePlain (*node, "delayTimeBPM"), 93.0f, 1.0e-3f) << node->getName();
        EXPECT_FLOAT_EQ (nodePlain (*node, "delayTimeMode"), 1.0f) << node->getName();
    }

    // Ping-pong is checked on the two delay nodes only.
    setPlain (*processor, "delayPingPong", 0.0f);
    EXPECT_FALSE (module.delay->pingPong->get());
    EXPECT_FALSE (module.delayR->pingPong->get());
}

TEST_F (DelayForwarding, CutoffsBypassTheirFilterAtTheEndsOfTheirTravel)
{
    struct Case { const char* id; float hz; bool bypassed; };
    // The low-pass is bypassed at 20000 Hz and runs at 19999 Hz; the high-pass is bypassed at 20
    // Hz and runs at 20.1 Hz. Each end is set again afterwards, so the bypass must switch back on
    // as well as off.
    for (const auto& c : { Case { "delayLPFCutoff", 20000.0f, true }, Case { "delayLPFCutoff", 19999.0f, false },
                           Case { "delayLPFCutoff", 20000.0f, true }, Case { "delayHPFCutoff", 20.0f, true },
                           Case { "delayHPFCutoff", 20.1f, false }, Case { "delayHPFCutoff", 20.0f, true } })
    {
        setPlain (*processor, c.id, c.hz);
        auto* filter = juce::String (c.id) == "delayLPFCutoff" ? module.delayPostLPF : module.delayPostHPF;
        EXPECT_EQ (filter->bypassParam->get(), c.bypassed) << c.id << " " << c.hz;
        // The cutoff is forwarded even while the filter is bypassed.
        EXPECT_NEAR (filter->cutoffParam->get(), c.hz, c.hz * 1.0e-5f) << c.id << " " << c.hz;
    }
}

TEST (DelayCutoffs, TheFiltersRunTheCutoffsUncrossedAndMeetHalfwayWhenCrossed)
{
    struct Case { float lowPass, highPass, lowPassRuns, highPassRuns; };
    // Crossed pairs meet at their geometric mean: √(500·800) = √(20·20000) = √400000 ≈ 632.456 Hz.
    // Equal or uncrossed pairs pass unchanged, even at the ends.
    const Case cases[] = {
        { 5000.0f, 800.0f, 5000.0f, 800.0f },
        { 800.0f, 800.0f, 800.0f, 800.0f },
        { 500.0f, 800.0f, 632.45553f, 632.45553f },
        { 20.0f, 20000.0f, 632.45553f, 632.45553f },
        { 20000.0f, 20.0f, 20000.0f, 20.0f },
    };

    for (const auto& c : cases)
    {
        // effectiveCutoffs is static, a pure mapping from the front-panel pair to what the filters
        // run.
        const auto runs = DelayModule::effectiveCutoffs (c.lowPass, c.highPass);
        EXPECT_NEAR (runs.lowPass, c.lowPassRuns, c.lowPassRuns * 1.0e-6f) << c.lowPass << " / " << c.highPass;
        EXPECT_NEAR (runs.highPass, c.highPassRuns, c.highPassRuns * 1.0e-6f) << c.lowPass << " / " << c.highPass;
        // Whatever the input, the high-pass never runs above the low-pass.
        EXPECT_LE (runs.highPass, runs.lowPass);
    }
}

TEST_F (DelayForwarding, CrossedCutoffsStayAsSetAndTheirFiltersMeet)
{
    // Counts how many changes the host is told of on each front-panel cutoff.
    ParameterCounter lowPassHeard, highPassHeard;
    // Set before the listeners are attached, so this change is not counted.
    setPlain (*processor, "delayHPFCutoff", 800.0f);
    module.delayLPFCutoff->addListener (&lowPassHeard);
    module.delayHPFCutoff->addListener (&highPassHeard);

    // The low-pass below the high-pass: the host hears one change, of the low-pass only.
    setPlain (*processor, "delayLPFCutoff", 500.0f);
    EXPECT_NEAR (module.delayHPFCutoff->get(), 800.0f, 0.01f);
    EXPECT_NEAR (module.delayLPFCutoff->get(), 500.0f, 0.01f);
    EXPECT_EQ (lowPassHeard.count, 1);
    EXPECT_EQ (highPassHeard.count, 0);
    // The filters meet at √(500·800) ≈ 632.46 Hz while the front panel keeps 500 and 800.
    EXPECT_NEAR (module.delayPostLPF->cutoffParam->get(), 632.46f, 0.05f);
    EXPECT_NEAR (module.delayPostHPF->cutoffParam->get(), 632.46f, 0.05f);
    EXPECT_FALSE (module.delayPostLPF->bypassParam->get());
    EXPECT_FALSE (module.delayPostHPF->bypassParam->get());

    // Uncrossed again: each filter runs its own cutoff.
    setPlain (*processor, "delayLPFCutoff", 2000.0f);
    EXPECT_NEAR (module.delayPostLPF->cutoffParam->get(), 2000.0f, 0.05f);
    EXPECT_NEAR (module.delayPostHPF->cutoffParam->get(), 800.0f, 0.05f);
    // Uncrossing moves only the low-pass filter; the front-panel high-pass is still never
    // rewritten.
    EXPECT_EQ (highPassHeard.count, 0);

    module.delayLPFCutoff->removeListener (&lowPassHeard);
    module.delayHPFCutoff->removeListener (&highPassHeard);
}

TEST_F (DelayForwarding, RepeatingTheCutoffsSendsTheFiltersNothing)
{
    setPlain (*processor, "delayHPFCutoff", 800.0f);
    setPlain (*processor, "delayLPFCutoff", 500.0f);

    ParameterCounter lowPassNode, highPassNode;
    module.delayPostLPF->cutoffParam->addListener (&lowPassNode);
    module.delayPostHPF->cutoffParam->addListener (&highPassNode);
    // Calling the module's callback directly with an unchanged front panel must leave the filters'
    // cutoff listeners silent.
    module.parameterValueChanged (module.delayLPFCutoff->getParameterIndex(), -1.0f);
    module.parameterValueChanged (module.delayHPFCutoff->getParameterIndex(), -1.0f);
    EXPECT_EQ (lowPassNode.count + highPassNode.count, 0);
    module.delayPostLPF->cutoffParam->removeListener (&lowPassNode);
    module.delayPostHPF->cutoffParam->removeListener (&highPassNode);
}

namespace
{
// What the two filters after the delays run: cutoff and bypass of each.
struct FilterSettings
{
    float lowPass, highPass;
    bool lowPassOff, highPassOff;
};

FilterSettings filtersOf (const DelayModule& module)
{
    return { module.delayPostLPF->cutoffParam->get(), module.delayPostHPF->cutoffParam->get(),
             module.delayPostLPF->bypassParam->get(), module.delayPostHPF->bypassParam->get() };
}

// Checks the filters against effectiveCutoffs of the current front panel. The expected cutoff
// first passes through the filter parameter's own 0-to-1 conversion and back, so exact equality
// allows for any rounding in that round trip.
void expectFiltersRunTheFrontPanel (const DelayModule& module, const std::string& what)
{
    const auto runs = DelayModule::effectiveCutoffs (module.delayLPFCutoff->get(), module.delayHPFCutoff->get());
    const auto filters = filtersOf (module);
    EXPECT_EQ (filters.lowPass, module.delayPostLPF->cutoffParam->convertFrom0to1 (module.delayPostLPF->cutoffParam->convertTo0to1 (runs.lowPass))) << what;
    EXPECT_EQ (filters.highPass, module.delayPostHPF->cutoffParam->convertFrom0to1 (module.delayPostHPF->cutoffParam->convertTo0to1 (runs.highPass))) << what;
    EXPECT_LE (filters.highPass, filters.lowPass) << what;
    // The bypass thresholds carry a relative margin of 1e-5, so 20000 and 20 switch the filters
    // off while 19999 and 20.1 keep them on.
    EXPECT_EQ (filters.lowPassOff, runs.lowPass > 19999.0f * 1.00001f) << what;
    EXPECT_EQ (filters.highPassOff, runs.highPass < 20.1f * 0.99999f) << what;
}
} // namespace

TEST_F (DelayForwarding, CutoffSequencesOnAnotherThreadEndAsAFreshInstanceRestoredFromTheState)
{
    struct Step { const char* id; float hz; };
    struct Sequence { const char* name; std::vector<Step> start, elsewhere; };
    // start runs on the test thread and elsewhere on another thread, ending either crossed or
    // uncrossed.
    const Sequence sequences[] = {
        { "low-pass crossed then uncrossed", { { "delayHPFCutoff", 800.0f }, { "delayLPFCutoff", 5000.0f } },
          { { "delayLPFCutoff", 500.0f }, { "delayLPFCutoff", 2000.0f } } },
        { "high-pass crossed then uncrossed", { { "delayLPFCutoff", 3000.0f }, { "delayHPFCutoff", 200.0f } },
          { { "delayHPFCutoff", 8000.0f }, { "delayHPFCutoff", 1000.0f } } },
        { "low-pass crossed and left", { { "delayHPFCutoff", 800.0f }, { "delayLPFCutoff", 5000.0f } },
          { { "delayLPFCutoff", 500.0f } } },
        { "high-pass crossed and left", { { "delayLPFCutoff", 3000.0f }, { "delayHPFCutoff", 200.0f } },
          { { "delayHPFCutoff", 8000.0f } } },
        { "both, crossed and left at the ends", { { "delayLPFCutoff", 3000.0f }, { "delayHPFCutoff", 200.0f } },
          { { "delayHPFCutoff", 20000.0f }, { "delayLPFCutoff", 20.0f } } },
    };

    for (const auto& sequence : sequences)
    {
        auto instance = makeProcessor();
        for (const auto& step : sequence.start)
            setPlain (*instance, step.id, step.hz);

        std::thread elsewhere ([&]
        {
            for (const auto& step : sequence.elsewhere)
                setPlain (*instance, step.id, step.hz);
        });
        // The thread is joined, then the message loop runs briefly so any work left for it is done
        // before checking.
        elsewhere.join();
        lumidra::test::runMessageLoopFor (50);

        auto& m = instance->delayModule;
        // The front panel keeps what was set last: nothing rewrote the other cutoff.
        std::map<juce::String, float> lastSet;
        // Later steps overwrite earlier ones per id: in the first sequence this leaves low-pass
        // 2000 and high-pass 800.
        for (const auto* steps : { &sequence.start, &sequence.elsewhere })
            for (const auto& step : *steps)
                lastSet[step.id] = step.hz;
        EXPECT_NEAR (m.delayLPFCutoff->get(), lastSet["delayLPFCutoff"], 0.05f) << sequence.name;
        EXPECT_NEAR (m.delayHPFCutoff->get(), lastSet["delayHPFCutoff"], 0.05f) << sequence.name;
        expectFiltersRunTheFrontPanel (m, sequence.name);

        // A fresh instance restored from this state must match both the front panel and the
        // filters exactly.
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        auto restored = makeProcessor();
        restored->setStateInformation (state.getData(), (int) state.getSize());
        lumidra::test::runMessageLoopFor (20);

        auto& r = restored->delayModule;
        EXPECT_EQ (r.delayLPFCutoff->get(), m.delayLPFCutoff->get()) << sequence.name;
        EXPECT_EQ (r.delayHPFCutoff->get(), m.delayHPFCutoff->get()) << sequence.name;
        const auto a = filtersOf (m), b = filtersOf (r);
        EXPECT_EQ (a.lowPass, b.lowPass) << sequence.name;
        EXPECT_EQ (a.highPass, b.highPass) << sequence.name;
        EXPECT_EQ (a.lowPassOff, b.lowPassOff) << sequence.name;
        EXPECT_EQ (a.highPassOff, b.highPassOff) << sequence.name;
    }
}

TEST_F (DelayForwarding, UnchangedRateTypeAndFeedbackSendNothing)
{
    // Counters are attached to every parameter of the time nodes and both filters.
    std::vector<std::unique_ptr<ParameterCounter>> counters;
    std::vector<juce::AudioProcessorParameter*> watched;
    for (auto* node : timeNodes())
        for (auto* p : node->getParameters())
            watched.push_back (p);
    for (auto* node : { (juce::AudioProcessor*) module.delayPostLPF, (juce::AudioProcessor*) module.delayPostHPF })
        for (auto* p : node->getParameters())
            watched.push_back (p);

    for (auto* p : watched)
    {
        counters.push_back (std::make_unique<ParameterCounter>());
        p->addListener (counters.back().get());
    }

    // Sum of all change notifications seen so far.
    const auto total = [&] { int n = 0; for (auto& c : counters) n += c->count; return n; };

    module.parameterValueChanged (module.delayRateType->getParameterIndex(), -1.0f);
    EXPECT_EQ (total(), 0) << "the nodes already hold the rate type";

    // Feedback reaches the nodes through the mode's mappers only, never through the module.
    module.parameterValueChanged (module.delayFeedback->getParameterIndex(), -1.0f);
    EXPECT_EQ (total(), 0);

    for (size_t i = 0; i < watched.size(); ++i)
        watched[i]->removeListener (counters[i].get());
}

TEST_F (DelayForwarding, ThreeThreadsMovingBothCutoffsFinishWithTheFiltersRunningTheFrontPanel)
{
    // Two threads and the message thread sweep the cutoffs across each other's range: nobody
    // waits for anybody, and whichever wrote the filters last, they end on the last values.
    const auto sweep = [] (juce::AudioParameterFloat* parameter, juce::uint32 seed, int count)
    {
        juce::Random random ((juce::int64) seed);
        for (int i = 0; i < count; ++i)
            parameter->setValueNotifyingHost (random.nextFloat());
    };

    for (juce::uint32 round = 0; round < 5; ++round)
    {
        // Seeds differ per thread and per round. Round parity picks which cutoff the test thread
        // also sweeps, so each cutoff gets three writers in alternate rounds.
        std::thread low (sweep, module.delayLPFCutoff, 1u + round, 5000);
        std::thread high (sweep, module.delayHPFCutoff, 2u + round, 5000);
        sweep (round % 2 == 0 ? module.delayLPFCutoff : module.delayHPFCutoff, 3u + round, 2000);
        low.join();
        high.join();

        // Whichever thread finished last, the filters must match effectiveCutoffs of the final
        // front panel.
        expectFiltersRunTheFrontPanel (module, "round " + std::to_string (round));
    }
}

TEST_F (DelayForwarding, CutoffChangesOnTheRenderingThreadAllocateNothing)
{
    if (! lumidra::test::allocationsAreCounted())
        GTEST_SKIP() << "allocations are not counted in this build";

    // Prepared at 48 kHz with blocks of 128, like a host before rendering.
    processor->setRateAndBufferSizeDetails (48000.0, 128);
    processor->prepareToPlay (48000.0, 128);

    // Both ends, crossing each other both ways, and back.
    const std::pair<const char*, float> steps[] = {
        { "delayHPFCutoff", 800.0f }, { "delayLPFCutoff", 5000.0f }, { "delayLPFCutoff", 500.0f },
        { "delayLPFCutoff", 2000.0f }, { "delayHPFCutoff", 8000.0f }, { "delayHPFCutoff", 20.0f },
        { "delayLPFCutoff", 20000.0f }, { "delayHPFCutoff", 20000.0f }, { "delayLPFCutoff", 20.0f },
        { "delayHPFCutoff", 20.0f }, { "delayLPFCutoff", 19999.0f }, { "delayHPFCutoff", 20.1f },
    };

    // The values as the host sends them, worked out here; the first change after a load also
    // marks the preset modified, which posts once to the message thread (not counted here).
    const auto change = [] (juce::AudioParameterFloat* p, float hz) -> std::function<void()>
    {
        // Normalised here, outside the returned lambda, so the conversion is not part of the
        // counted change.
        const auto normalised = p->convertTo0to1 (hz);
        return [p, normalised] { p->setValueNotifyingHost (normalised); };
    };
    const auto byId = [this] (const char* id) { return juce::String (id) == "delayLPFCutoff" ? module.delayLPFCutoff : module.delayHPFCutoff; };
    // A change made before counting, so the first change after load happens here and not during
    // the measured blocks.
    setPlain (*processor, "delayLPFCutoff", 19000.0f);

    std::vector<std::function<void()>> changes;
    for (const auto& [id, hz] : steps)
        changes.push_back (change (byId (id), hz));

    // Changes in quick succession too: more cascades fading at once than the filters keep.
    for (int i = 0; i < 40; ++i)
        changes.push_back (change (i % 2 == 0 ? module.delayLPFCutoff : module.delayHPFCutoff, 100.0f + 97.0f * (float) i));

    // Neither the changes themselves nor the blocks after them may allocate.
    const auto counted = lumidra::test::countChangesOnRenderingThread (*processor, changes, 128, 1);
    EXPECT_EQ (counted.inChanges, 0);
    EXPECT_EQ (counted.inBlocksAfter, 0);

    // The same changes again with 10 as the last argument; only the total of both counts is
    // checked.
    const auto settled = lumidra::test::countChangesOnRenderingThread (*processor, changes, 128, 10);
    EXPECT_EQ (settled.inChanges + settled.inBlocksAfter, 0);
    // After all of this the filters still run what the front panel asks.
    expectFiltersRunTheFrontPanel (module, "after the changes");
}

TEST_F (DelayForwarding, TheFirstChangeOfEveryParameterOnTheRenderingThreadAllocatesNothing)
{
    if (! lumidra::test::allocationsAreCounted())
        GTEST_SKIP() << "allocations are not counted in this build";

    processor->setRateAndBufferSizeDetails (48000.0, 128);
    processor->prepareToPlay (48000.0, 128);
    // Parameter by parameter, a first change while prepared must allocate nothing.
    lumidra::test::expectFirstChangeOfEveryParameterAllocatesNothing (*processor, 10);
    processor->releaseResources();
}
