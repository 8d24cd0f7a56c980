#include "support/RealtimeChange.h"
#include "support/TestSupport.h"
#include "support/TestPluginProcessor.h"

#include "framework/presets/PresetManager.h"
#include "fx/processor/PostedCalls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace lumidra::test;

namespace
{
juce::AudioProcessor::BusesLayout layout (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

void forEachNode (qzfx::Processor& p, const std::function<void (qzfx::Processor&)>& f)
{
    for (auto* child : p.getChildProcessors())
    {
        f (*child);
        forEachNode (*child, f);
    }
}
} // namespace

TEST (PluginProcessor, InitRunsTheHooksInOrderAndBindsTheWholeTree)
{
    TestPluginProcessor p;

    EXPECT_EQ (p.hooks.joinIntoString (","), "createParameterLayout,loadBackgroundPresets,buildGraph,loadModuleDefaults");

    // "globalEnable" comes first, ahead of the plug-in's own parameters.
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 2);
    auto* globalEnable = dynamic_cast<juce::AudioParameterBool*> (params[0]);
    ASSERT_NE (globalEnable, nullptr);
    EXPECT_EQ (globalEnable, p.globalEnableParam);
    EXPECT_EQ (globalEnable->getParameterID(), "globalEnable");
    EXPECT_EQ (globalEnable->getName (100), "Global Enable");
    EXPECT_TRUE (globalEnable->get());
    EXPECT_EQ (p.valueTreeState->state.getType().toString(), "Tarmel");

    int nodes = 0;
    EXPECT_EQ (p.graph.getParentProcessor(), &p);
    EXPECT_EQ (p.graph.getSourceSet(), &p);
    forEachNode (p.graph, [&] (qzfx::Processor& node)
    {
        ++nodes;
        EXPECT_EQ (node.getParentProcessor(), &p) << node.getName();
        EXPECT_EQ (node.getSourceSet(), static_cast<qzfx::ParamMapperSourceSet*> (&p)) << node.getName();
    });
    EXPECT_EQ (nodes, 6);   // five in the top graph, one nested
    EXPECT_EQ (p.nestedGain->getParentProcessor(), &p);
}

TEST (PluginProcessor, ParameterStateRunsNoTimerAndItsCopyHoldsTheLatestValues)
{
    TestPluginProcessor p;

    // No timer keeps the tree in step (it would wake an idle process): a copy of the state
    // brings the values in itself, with no message loop between the change and the copy.
    EXPECT_FALSE (((juce::Timer&) *p.valueTreeState).isTimerRunning());

    p.globalEnableParam->setValueNotifyingHost (0.0f);
    const auto copy = p.valueTreeState->copyState();
    const auto child = copy.getChildWithProperty ("id", "globalEnable");
    ASSERT_TRUE (child.isValid());
    EXPECT_FLOAT_EQ ((float) child.getProperty ("value"), 0.0f);
}

TEST (PluginProcessor, AcceptsMonoOrStereoIntoStereoOnly)
{
    TestPluginProcessor p;
    using Set = juce::AudioChannelSet;

    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::create5point1(), Set::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::stereo(), Set::create5point1())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::disabled(), Set::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::stereo(), Set::disabled())));
}

TEST (PluginProcessor, HostSpecificNonRealtimeAndRelease)
{
    {
        TestPluginProcessor audition;
        audition.setHostType (juce::PluginHostType::AdobeAudition);
        audition.setNonRealtime (false);   // Audition always renders as if offline
        EXPECT_TRUE (audition.isNonRealtime());
        EXPECT_TRUE (audition.graph.isNonRealtime());
        EXPECT_TRUE (audition.delay->isNonRealtime());

        // The same effective value again reaches neither the base nor the graph.
        audition.graph.setNonRealtime (false);
        audition.setNonRealtime (true);
        EXPECT_FALSE (audition.graph.isNonRealtime());
    }

    {
        TestPluginProcessor other;
        other.setNonRealtime (true);
        EXPECT_TRUE (other.graph.isNonRealtime());
        other.setNonRealtime (false);
        EXPECT_FALSE (other.graph.isNonRealtime());
        EXPECT_FALSE (other.isNonRealtime());
    }

    {
        // In FL Studio releaseResources does nothing, not even take the processing lock.
        TestPluginProcessor fl;
        fl.setHostType (juce::PluginHostType::FruityLoops);
        const juce::ScopedLock heldByThisThread (fl.processingLock);
        auto released = std::async (std::launch::async, [&] { fl.releaseResources(); });
        EXPECT_EQ (released.wait_for (std::chrono::seconds (5)), std::future_status::ready);
    }
}

TEST (PluginProcessor, CallsPostedForADestroyedProcessorDoNothing)
{
    int ran = 0;
    auto p = std::make_unique<TestPluginProcessor>();
    callAsyncSafe (p.get(), [&] (TestPluginProcessor*) { ++ran; });
    callDelayedSafe (10, p.get(), [&] { ++ran; });
    p.reset();

    runMessageLoopFor (100);
    EXPECT_EQ (ran, 0);

    // Changes queued behind a fade are dropped unrun with their processor too.
    bool changeRan = false;
    p = std::make_unique<TestPluginProcessor>();
    p->enqueueStateChangeWithFade ([&] { changeRan = true; });   // not prepared: posted
    p.reset();
    runMessageLoopFor (50);
    EXPECT_FALSE (changeRan);
}

TEST (PluginProcessor, ConstructionOnAHostThreadBuildsUnderTheMessageManagerLock)
{
    // VST3 and LV2 hosts on Linux may construct the processor off JUCE's message thread while
    // that thread keeps dispatching.
    std::unique_ptr<TestPluginProcessor> p;
    std::atomic<bool> done { false };
    std::thread host ([&] { p = std::make_unique<TestPluginProcessor> (TestPluginProcessor::Options { 32, false }); done = true; });

    EXPECT_TRUE (runMessageLoopUntil ([&] { return done.load(); }, 10000));
    host.join();
    ASSERT_NE (p, nullptr);
    EXPECT_TRUE (p->builtWithMessageManagerLocked);

    const auto input = makeNoise (2, 2048, 9);
    const auto out = render (*p, input, { 48000.0, BlockPlan::fixed (256) }).output;
    for (int i = 32; i < 2048; ++i)
        ASSERT_NEAR (out.getSample (1, i), input.getSample (1, i - 32), 1e-5f) << i;
    p.reset();
}

TEST (PluginProcessor, ConstructionOnAHostThreadDoesNotHangWhenTheMessageThreadIsBusy)
{
    // The message thread is blocked waiting for the host thread: the build must not wait for
    // the message-manager lock forever.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    std::unique_ptr<TestPluginProcessor> p;
    std::thread host ([&] { p = std::make_unique<TestPluginProcessor>(); });
    host.join();   // this (message) thread dispatches nothing meanwhile

    ASSERT_NE (p, nullptr);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 20000.0);
    EXPECT_FALSE (p->builtWithMessageManagerLocked);
    runMessageLoopFor (50);   // lets the abandoned lock request go by
    p.reset();
}

namespace
{
/** Records the threads the preset listeners were called on. */
struct ListenerThreads : PresetChangeListener
{
    void presetChanged (const PresetInfo& preset) override          { record(); lastPreset = preset.name; }
    void presetModifiedChanged (bool) override                       { record(); }
    void presetListChanged() override                                {}
    void quickLoadSlotsChanged() override                            {}

    void record()
    {
        ++calls;
        offMessageThread += juce::MessageManager::getInstance()->isThisTheMessageThread() ? 0 : 1;
    }

    std::atomic<int> calls { 0 }, offMessageThread { 0 };
    juce::String lastPreset;
};
} // namespace

TEST (PluginProcessor, HostStateAndPresetLoadsOnTheRealtimeAudioThreadAreMadeOnTheMessageThreadWithoutAllocating)
{
    if (! allocationsAreCounted())
        GTEST_SKIP() << "allocations are not counted in this build";

    TestPluginProcessor p;
    auto* level = dynamic_cast<juce::AudioParameterFloat*> (p.getParameters()[1]);
    ASSERT_NE (level, nullptr);

    level->setValueNotifyingHost (0.9f);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    level->setValueNotifyingHost (0.2f);

    ListenerThreads listener;
    p.presetManager->addPresetChangeListener (&listener);
    p.prepareToPlay (48000.0, 128);

    // Nothing happens on the rendering thread but a copy into reserved memory and a wake-up.
    const auto restore = countChangesOnRenderingThread (p, { [&] { p.setStateInformation (state.getData(), (int) state.getSize()); } });
    if (! restore.scheduledRealtime)
        GTEST_SKIP() << "no real-time scheduling for this process: only such a thread hands loads on";
    EXPECT_EQ (restore.inChanges, 0);
    EXPECT_EQ (restore.inBlocksAfter, 0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! p.isHostStatePending() && level->get() == 0.9f; }, 5000));

    // "Default" (id 1) sets the parameter back to its default; the listeners hear of it on the
    // message thread.
    const auto load = countChangesOnRenderingThread (p, { [&] { p.presetManager->setCurrentPreset (1); } });
    EXPECT_EQ (load.inChanges, 0);
    EXPECT_EQ (load.inBlocksAfter, 0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return level->get() == 0.5f && listener.calls.load() >= 2; }, 5000));
    EXPECT_EQ (listener.lastPreset, "Default");
    EXPECT_EQ (listener.offMessageThread.load(), 0);

    // A load on another thread that is not the audio thread (this one renders now; a new
    // thread may reuse the ended renderer's id): made there, heard of here.
    processOnce (p, makeConstant (2, 128));
    listener.calls = 0;
    level->setValueNotifyingHost (0.3f);
    std::thread ([&] { p.presetManager->setCurrentPreset (1); }).join();
    EXPECT_EQ (level->get(), 0.5f);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return listener.calls.load() >= 2; }, 5000));
    EXPECT_EQ (listener.offMessageThread.load(), 0);

    p.presetManager->removePresetChangeListener (&listener);
}

TEST (PluginProcessor, OfflineOnTheRenderingThreadAHostStateIsAppliedAtOnce)
{
    TestPluginProcessor p;
    auto* level = dynamic_cast<juce::AudioParameterFloat*> (p.getParameters()[1]);
    level->setValueNotifyingHost (0.9f);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    level->setValueNotifyingHost (0.2f);

    p.setNonRealtime (true);
    p.prepareToPlay (48000.0, 128);
    countChangesOnRenderingThread (p, { [&] { p.setStateInformation (state.getData(), (int) state.getSize()); } }, 128, 0);

    // A bounce hears the restored state from the next block on, every time.
    EXPECT_FALSE (p.isHostStatePending());
    EXPECT_EQ (level->get(), 0.9f);
}

TEST (PluginProcessor, WhatAStateRestoredBeforeTheFirstBlockSetsStartsAtItsValue)
{
    // An LV2 host restores a project into an instance JUCE's wrapper has prepared already: what
    // the restore sets (a node's gain here, as a restored mode sets its nodes) is at its value
    // from the first sample, as when a host prepares after the restore. Once blocks have run, a
    // restore is a change heard while playing, and glides there.
    for (const bool afterABlock : { false, true })
    {
        SCOPED_TRACE (afterABlock ? "after a block" : "before the first block");
        TestPluginProcessor p;
        juce::MemoryBlock state;
        p.getStateInformation (state);
        p.setRateAndBufferSizeDetails (48000.0, 128);   // as JUCE's wrappers prepare
        p.prepareToPlay (48000.0, 128);

        if (afterABlock)
            processOnce (p, makeConstant (2, 128));

        auto* gain = p.nestedGain->gainParameter;
        gain->setValueNotifyingHost (gain->convertTo0to1 (0.25f));
        p.setStateInformation (state.getData(), (int) state.getSize());
        processOnce (p, makeConstant (2, 128));

        if (afterABlock)
            EXPECT_GT (p.nestedGain->getCurrentGain(), gain->get() + 0.1f);
        else
            EXPECT_FLOAT_EQ (p.nestedGain->getCurrentGain(), gain->get());
    }
}
