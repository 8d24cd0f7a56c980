// Hosts on Linux may delete the processor on their own thread while JUCE's message thread keeps
// running the processor's timer, posted calls and its graph's asynchronous rebuilds.

#include "support/TestPluginProcessor.h"
#include "fx/processor/PostedCalls.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace lumidra::test;

TEST (ProcessorLifetime, DeletionOnAHostThreadKeepsTheMessageThreadOut)
{
    for (int round = 0; round < 20; ++round)
    {
        auto p = std::make_unique<TestPluginProcessor>();
        render (*p, makeNoise (2, 4096, round), { 48000.0, BlockPlan::fixed (512) });

        // Work waiting on the message thread: posted calls and a graph rebuild.
        std::atomic<int> ran { 0 };
        for (int i = 0; i < 50; ++i)
            callAsyncSafe (static_cast<TarmelAudioProcessor*> (p.get()), [&ran] { ++ran; });
        p->graph.reset();

        std::atomic<bool> done { false };
        std::thread host ([&] { p.reset(); done = true; });

        EXPECT_TRUE (runMessageLoopUntil ([&] { return done.load(); }, 10000));
        host.join();
        runMessageLoopFor (5);
        EXPECT_LE (ran.load(), 50);
    }
}
