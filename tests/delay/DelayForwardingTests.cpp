// Front-panel changes reaching the delay module's nodes: times, tempo, rate type, ping-pong, the
// cutoffs with their automatic bypass, and the pull between the two cutoffs on any thread.

#include "DelayProcessorTestSupport.h"

#include "delay/Delay.h"
#include "delay/Reverser.h"
#include "fx/IIRFilter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace delaytest;

namespace
{
struct Fixture : ::testing::Test
{
    std::unique_ptr<CorvanePluginProcessor> processor = makeProcessor();
    DelayModule& module = processor->delayModule;

    std::vector<juce::AudioProcessor*> timeNodes() const { return { module.delay, module.delayR, module.reverser }; }
};

using DelayForwarding = Fixture;
} // namespace

TEST_F (DelayForwarding, TimesReachTheThreeTimeNodes)
{
    struct Case { float ms, delays, reverser; };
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
        EXPECT_FLOAT_EQ (nodePlain (*node, "delayTime"), 6.0f) << node->getName();
        EXPECT_NEAR (nodePlain (*node, "delayTimeBPM"), 93.0f, 1.0e-3f) << node->getName();
        EXPECT_FLOAT_EQ (nodePlain (*node, "delayTimeMode"), 1.0f) << node->getName();
    }

    setPlain (*processor, "delayPingPong", 0.0f);
    EXPECT_FALSE (module.delay->pingPong->get());
    EXPECT_FALSE (module.delayR->pingPong->get());
}

TEST_F (DelayForwarding, CutoffsBypassTheirFilterAtTheEndsOfTheirTravel)
{
    struct Case { const char* id; float hz; bool bypassed; };
    for (const auto& c : { Case { "delayLPFCutoff", 20000.0f, true }, Case { "delayLPFCutoff", 19999.0f, false },
                           Case { "delayLPFCutoff", 20000.0f, true }, Case { "delayHPFCutoff", 20.0f, true },
                           Case { "delayHPFCutoff", 20.1f, false }, Case { "delayHPFCutoff", 20.0f, true } })
    {
        setPlain (*processor, c.id, c.hz);
        auto* filter = juce::String (c.id) == "delayLPFCutoff" ? module.delayPostLPF : module.delayPostHPF;
        EXPECT_EQ (filter->bypassParam->get(), c.bypassed) << c.id << " " << c.hz;
        EXPECT_NEAR (filter->cutoffParam->get(), c.hz, c.hz * 1.0e-5f) << c.id << " " << c.hz;
    }
}

TEST_F (DelayForwarding, ACutoffPullsTheOtherAlongOnceBothWays)
{
    ParameterCounter lowPassHeard, highPassHeard, lowPassNode, highPassNode;
    module.delayLPFCutoff->addListener (&lowPassHeard);
    module.delayHPFCutoff->addListener (&highPassHeard);
    module.delayPostLPF->cutoffParam->addListener (&lowPassNode);
    module.delayPostHPF->cutoffParam->addListener (&highPassNode);

    setPlain (*processor, "delayHPFCutoff", 800.0f);
    ASSERT_EQ (highPassHeard.count, 1);
    ASSERT_EQ (highPassNode.count, 1);

    // Low-pass below the high-pass: the high-pass follows, once, and its filter with it.
    setPlain (*processor, "delayLPFCutoff", 500.0f);
    EXPECT_NEAR (module.delayHPFCutoff->get(), 500.0f, 0.01f);
    EXPECT_NEAR (module.delayPostHPF->cutoffParam->get(), 500.0f, 0.01f);
    EXPECT_FALSE (module.delayPostLPF->bypassParam->get());
    EXPECT_EQ (lowPassHeard.count, 1);
    EXPECT_EQ (highPassHeard.count, 2);
    EXPECT_EQ (lowPassNode.count, 1);
    EXPECT_EQ (highPassNode.count, 2);

    // High-pass above the low-pass: the low-pass follows.
    setPlain (*processor, "delayLPFCutoff", 2000.0f);
    setPlain (*processor, "delayHPFCutoff", 5000.0f);
    EXPECT_NEAR (module.delayLPFCutoff->get(), 5000.0f, 0.05f);
    EXPECT_NEAR (module.delayPostLPF->cutoffParam->get(), 5000.0f, 0.05f);
    EXPECT_EQ (lowPassHeard.count, 3);
    EXPECT_EQ (highPassHeard.count, 3);

    // Repeating what the nodes hold sends them nothing.
    const auto nodeCalls = lowPassNode.count + highPassNode.count;
    module.parameterValueChanged (module.delayLPFCutoff->getParameterIndex(), -1.0f);
    module.parameterValueChanged (module.delayHPFCutoff->getParameterIndex(), -1.0f);
    EXPECT_EQ (lowPassNode.count + highPassNode.count, nodeCalls);

    module.delayLPFCutoff->removeListener (&lowPassHeard);
    module.delayHPFCutoff->removeListener (&highPassHeard);
    module.delayPostLPF->cutoffParam->removeListener (&lowPassNode);
    module.delayPostHPF->cutoffParam->removeListener (&highPassNode);
}

TEST_F (DelayForwarding, UnchangedRateTypeAndFeedbackSendNothing)
{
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

    const auto total = [&] { int n = 0; for (auto& c : counters) n += c->count; return n; };

    module.parameterValueChanged (module.delayRateType->getParameterIndex(), -1.0f);
    EXPECT_EQ (total(), 0) << "the nodes already hold the rate type";

    // Feedback reaches the nodes through the mode's mappers only, never through the module.
    module.parameterValueChanged (module.delayFeedback->getParameterIndex(), -1.0f);
    EXPECT_EQ (total(), 0);

    for (size_t i = 0; i < watched.size(); ++i)
        watched[i]->removeListener (counters[i].get());
}

TEST_F (DelayForwarding, TwoThreadsMovingBothCutoffsFinishAndEndUncrossed)
{
    // Each thread sweeps one cutoff across the other's range; a pull from these threads is
    // posted to the message thread, so neither waits for the other's parameter lock.
    const auto sweep = [this] (juce::AudioParameterFloat* parameter, juce::uint32 seed)
    {
        juce::Random random ((juce::int64) seed);
        for (int i = 0; i < 10000; ++i)
            parameter->setValueNotifyingHost (random.nextFloat());
    };

    std::thread low (sweep, module.delayLPFCutoff, 1u);
    std::thread high (sweep, module.delayHPFCutoff, 2u);
    low.join();
    high.join();

    // Once the message thread has run what was posted, the pair is in order again.
    lumidra::test::runMessageLoopFor (100);
    EXPECT_LE (module.delayHPFCutoff->get(), module.delayLPFCutoff->get());
}
