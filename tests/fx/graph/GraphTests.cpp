// The graph node: wiring, ids, order, bypass and mute fades, latency, side chains.

#include "support/TestSupport.h"
#include "support/GraphTestNodes.h"
#include "GraphTestSupport.h"

#include "fx/graph/Graph.h"
#include "fx/nodes/Gain.h"
#include "fx/nodes/IIRFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace lumidra::test;
using namespace graphtest;

//==============================================================================
TEST (Graph, ConnectJoinsOneStereoPairAndRefusesIllegalConnections)
{
    qzfx::Graph graph;
    auto* a = new qzfx::Gain();
    auto* b = new qzfx::Gain();
    graph.addProcessor (a);
    graph.addProcessor (b);

    auto count = [&] { return (int) graph.getConnections().size(); };
    auto connected = [&] (int sc, int dc) { return graph.isConnected ({ { a->nodeId, sc }, { b->nodeId, dc } }); };

    graph.connect (a->nodeId, b->nodeId, 0, 0);
    EXPECT_EQ (count(), 2);
    EXPECT_TRUE (connected (0, 0));
    EXPECT_TRUE (connected (1, 1));

    struct Case { juce::uint32 src, dst; int sc, dc; int added; const char* why; };
    const Case cases[] = {
        { a->nodeId, b->nodeId, 0, 0, 0, "pair already connected" },
        { a->nodeId, b->nodeId, 2, 0, 0, "source channel past the outputs" },
        { a->nodeId, b->nodeId, 0, 2, 0, "destination channel past the inputs" },
        { a->nodeId, 999, 0, 0, 0, "unknown node" },
        { a->nodeId, a->nodeId, 0, 0, 0, "same node" },
        { a->nodeId, b->nodeId, 1, 0, 1, "second connection of the pair is past the outputs" },
        { a->nodeId, graph.getInputNodeId(), 0, 0, 0, "into the graph's input node" },
        { graph.getOutputNodeId(), b->nodeId, 0, 0, 0, "out of the graph's output node" },
        { graph.getInputNodeId(), b->nodeId, 2, 0, 0, "past the graph's inputs" },
        { a->nodeId, graph.getOutputNodeId(), 0, 2, 0, "past the graph's outputs" },
        { graph.getInputNodeId(), graph.getOutputNodeId(), 0, 0, 2, "input straight to output" },
    };

    for (const auto& c : cases)
    {
        const auto before = count();
        graph.connect (c.src, c.dst, c.sc, c.dc);
        EXPECT_EQ (count() - before, c.added) << c.why;
    }

    // Kept in source, then destination order (the order a node's inputs are summed in),
    // whatever the order they were made in.
    EXPECT_TRUE (std::is_sorted (graph.getConnections().begin(), graph.getConnections().end()));
    EXPECT_EQ (graph.getConnections().front().source.nodeId, graph.getInputNodeId());
}

TEST (Graph, NodesGetConsecutiveIdsAndLateNodesArePreparedAtOnce)
{
    qzfx::Graph graph;
    EXPECT_EQ (graph.getInputNodeId(), 1u);
    EXPECT_EQ (graph.getOutputNodeId(), 2u);

    auto* first = new DelayNode();
    EXPECT_EQ (first->nodeId, qzfx::Processor::unassignedNodeId);
    graph.addProcessor (first);
    EXPECT_EQ (first->nodeId, 3u);

    graph.setRateAndBufferSizeDetails (96000.0, 256);
    graph.prepareToPlay (96000.0, 256);

    auto* late = new DelayNode();
    graph.addProcessor (late);
    EXPECT_EQ (late->nodeId, first->nodeId + 1);
    EXPECT_GE (late->prepareCount.load(), 1);
    EXPECT_EQ (late->getSampleRate(), 96000.0);
    EXPECT_EQ (late->getBlockSize(), 256);

    const auto children = graph.getChildProcessors();
    ASSERT_EQ (children.size(), 2);
    EXPECT_EQ (children[0], first);
    EXPECT_EQ (children[1], late);
}

TEST (Graph, RunsItsChildrenInOrder)
{
    qzfx::Graph graph;
    auto* half = new qzfx::Gain();
    auto* delay = new DelayNode (7);
    chain (graph, { half, delay });
    setParameter (half->gainParameter, 0.5f);

    graph.prepareToPlay (48000.0, 128);
    const auto input = makeNoise (2, 2000, 1);
    const auto out = run (graph, input, 128);

    juce::AudioBuffer<float> halfInput (input);
    halfInput.applyGain (0.5f);
    EXPECT_EQ (graph.getLatencySamples(), 7);
    EXPECT_LT (maxErrorAgainstDelayed (out, halfInput, 7), 1e-6f);
}

TEST (Graph, BypassCrossfadesOver480SamplesAt48kHzThenStopsTheChildren)
{
    qzfx::Graph graph;
    auto* effect = new CountingEffect (0.0f);   // the processed path is silent
    chain (graph, { effect });
    graph.prepareToPlay (48000.0, 64);

    const auto ones = makeConstant (2, 640);
    auto out = run (graph, ones, 64);
    EXPECT_EQ (peak (out), 0.0f);
    const auto blocksBefore = effect->processedBlocks;

    graph.bypassParameter->setValueNotifyingHost (1.0f);
    out = run (graph, makeConstant (2, 1280), 64);

    // The dry path comes in linearly: sample k of the fade carries (k + 1) / 480.
    for (int k : { 0, 119, 239, 478 })
        EXPECT_NEAR (out.getSample (0, k), (k + 1) / 480.0f, 1e-4f) << k;
    for (int k = 479; k < 1280; ++k)
        ASSERT_EQ (out.getSample (1, k), 1.0f) << k;

    // The child ran for the 8 blocks of the fade (480 samples end inside the eighth) and no more.
    EXPECT_EQ (effect->processedBlocks - blocksBefore, 8);
}

TEST (Graph, MuteFadesToSilenceAndAlsoSilencesTheBypassedPath)
{
    for (const bool bypassed : { false, true })
    {
        qzfx::Graph graph;
        auto* effect = new CountingEffect (1.0f);
        chain (graph, { effect });
        graph.bypassParameter->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
        graph.prepareToPlay (48000.0, 64);

        EXPECT_EQ (peak (run (graph, makeConstant (2, 256), 64)), 1.0f);

        graph.muteParameter->setValueNotifyingHost (1.0f);
        const auto blocksBefore = effect->processedBlocks;
        const auto out = run (graph, makeConstant (2, 1024), 64);

        EXPECT_NEAR (out.getSample (0, 239), 0.5f, 1e-4f);   // halfway through the 480-sample fade
        EXPECT_EQ (peak (out, 480), 0.0f) << "bypassed " << bypassed;

        // The children run while the fade does (8 blocks of 64 cover 480 samples); muted and
        // not fading, the graph does not run them at all.
        const auto ranDuringFade = effect->processedBlocks - blocksBefore;
        EXPECT_EQ (ranDuringFade, 8);
        run (graph, makeConstant (2, 1024), 64);
        EXPECT_EQ (effect->processedBlocks - blocksBefore, ranDuringFade);
    }
}

TEST (Graph, ChangingTheFadeTimeEndsARunningFade)
{
    qzfx::Graph graph;
    chain (graph, { new CountingEffect (0.0f) });
    graph.prepareToPlay (48000.0, 64);
    run (graph, makeConstant (2, 128), 64);

    graph.bypassParameter->setValueNotifyingHost (1.0f);
    auto out = run (graph, makeConstant (2, 64), 64);
    EXPECT_LT (out.getSample (0, 63), 0.2f);   // fading

    setParameter (graph.fadeTimeParameter, 100.0f);
    out = run (graph, makeConstant (2, 64), 64);
    EXPECT_EQ (out.getSample (0, 0), 1.0f);     // fully bypassed at once

    // The new length applies to the next change: 100 ms is 4800 samples.
    graph.bypassParameter->setValueNotifyingHost (0.0f);
    out = run (graph, makeConstant (2, 4800), 64);
    EXPECT_NEAR (out.getSample (0, 2399), 0.5f, 1e-3f);
    EXPECT_EQ (out.getSample (0, 4799), 0.0f);
}

TEST (Graph, FadeTimeParameterIsMillisecondsFrom0To1000)
{
    qzfx::Graph graph;
    auto* p = graph.fadeTimeParameter;
    EXPECT_EQ (p->getParameterID(), "fadeTime");
    EXPECT_EQ (p->getName (100), "Mute/Bypass Fade Time");
    EXPECT_EQ (p->get(), 10.0f);
    EXPECT_EQ (p->getLabel(), "ms");
    EXPECT_EQ (asParam (p)->getText (p->convertTo0to1 (10.0f), 100), "10.0");
    EXPECT_EQ (p->range.start, 0.0f);
    EXPECT_EQ (p->range.end, 1000.0f);
    EXPECT_NEAR (p->range.skew, 0.30103f, 1e-6f);

    EXPECT_EQ (graph.muteParameter->getParameterID(), "mute");
    EXPECT_EQ (graph.bypassParameter->getParameterID(), "bypass");
    EXPECT_FALSE (graph.muteParameter->get());
    EXPECT_FALSE (graph.bypassParameter->get());
}

//==============================================================================
TEST (Graph, LatentChildDelaysTheDryPathAndTheWetPathReturnsWithoutAGap)
{
    // The child is a pure delay of L samples, so processed and dry paths carry the same signal
    // once both are delayed by L. Any gap or misalignment while bypass goes on and off shows up
    // as a difference against the delayed input.
    constexpr int latency = 300;
    qzfx::Graph graph;
    auto* delay = new DelayNode (latency);
    chain (graph, { delay });
    graph.prepareToPlay (48000.0, 128);
    EXPECT_EQ (graph.getLatencySamples(), latency);

    const auto input = makeNoise (2, 48000, 7);
    juce::AudioBuffer<float> out (2, input.getNumSamples());
    const int switchAt[] = { 4096, 12800, 20000, 20128 + 64, 30000 };   // on, off, on, off (mid-fade), on
    int pos = 0;

    for (int s = 0; s <= (int) std::size (switchAt); ++s)
    {
        const auto end = s < (int) std::size (switchAt) ? switchAt[s] : input.getNumSamples();
        auto part = run (graph, slice (input, pos, end - pos), 128);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, pos, part, c, 0, end - pos);
        pos = end;

        if (s < (int) std::size (switchAt))
            graph.bypassParameter->setValueNotifyingHost (s % 2 == 0 ? 1.0f : 0.0f);
    }

    EXPECT_LT (maxErrorAgainstDelayed (out, input, latency), 1e-5f);
    EXPECT_GE (delay->resetCount.load(), 2);   // the child restarted each time the wet path returned
}

TEST (Graph, RetakingAnUnchangedLatencyKeepsTheDryPathRunning)
{
    // The plug-in takes the latency again after every preparation and state change; with the
    // graph bypassed that must not cut a hole into the delayed dry signal.
    qzfx::Graph graph;
    chain (graph, { new DelayNode (64) });
    setParameter (graph.fadeTimeParameter, 0.0f);
    graph.bypassParameter->setValueNotifyingHost (1.0f);
    graph.prepareToPlay (48000.0, 128);

    const auto input = makeNoise (2, 4096, 13);
    juce::AudioBuffer<float> out (2, 4096);
    for (int pos = 0; pos < 4096; pos += 1024)
    {
        const auto part = run (graph, slice (input, pos, 1024), 128);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, pos, part, c, 0, 1024);
        graph.updateLatency (true);
    }

    EXPECT_EQ (graph.getLatencySamples(), 64);
    EXPECT_LT (maxErrorAgainstDelayed (out, input, 64), 1e-6f);
}

TEST (Graph, FollowsAChildsNewLatency)
{
    qzfx::Graph graph;
    auto* delay = new DelayNode (10);
    chain (graph, { delay });
    graph.prepareToPlay (44100.0, 256);
    EXPECT_EQ (graph.getLatencySamples(), 10);

    delay->setDelay (50);
    EXPECT_EQ (graph.getInnerLatency(), 50);
    EXPECT_EQ (graph.getLatencySamples(), 50);

    // Both paths are re-timed: wet and bypassed output are the input 50 samples late.
    const auto input = makeNoise (2, 4096, 3);
    EXPECT_LT (maxErrorAgainstDelayed (run (graph, input, 256), input, 50), 1e-6f);

    setParameter (graph.fadeTimeParameter, 0.0f);
    graph.bypassParameter->setValueNotifyingHost (1.0f);
    graph.reset();
    EXPECT_LT (maxErrorAgainstDelayed (run (graph, input, 256), input, 50), 1e-6f);
}

TEST (Graph, NestedGraphLatencyReachesTheOuterGraph)
{
    qzfx::Graph outer;
    auto* inner = new qzfx::Graph();
    auto* delay = new DelayNode (32);
    chain (*inner, { delay });
    chain (outer, { inner, new DelayNode (8) });
    outer.prepareToPlay (48000.0, 64);
    outer.updateLatency (true);

    EXPECT_EQ (inner->getLatencySamples(), 32);
    EXPECT_EQ (outer.getLatencySamples(), 40);

    const auto input = makeNoise (2, 2048, 5);
    EXPECT_LT (maxErrorAgainstDelayed (run (outer, input, 64), input, 40), 1e-6f);
}

//==============================================================================
TEST (Graph, SideChainChannelsPassThroughAndNothingReadsPastTheDryPath)
{
    // A ducker-like graph: main input and side chain (4 channels in), one stereo output.
    for (const bool bypassed : { false, true })
    {
        qzfx::Graph graph (2);
        EXPECT_EQ (graph.getTotalNumInputChannels(), 4);
        EXPECT_EQ (graph.getTotalNumOutputChannels(), 2);

        auto* delay = new DelayNode (16);
        graph.addProcessor (delay);
        graph.connect (graph.getInputNodeId(), delay->nodeId, 0, 0);
        graph.connect (delay->nodeId, graph.getOutputNodeId(), 0, 0);
        setParameter (graph.fadeTimeParameter, 0.0f);
        graph.bypassParameter->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
        graph.prepareToPlay (48000.0, 100);

        const auto input = makeNoise (4, 1000, 11);
        const auto out = [&]
        {
            juce::AudioBuffer<float> all (4, input.getNumSamples());
            // render() keeps only the output channels: process by hand to see all four.
            juce::MidiBuffer midi;
            for (int pos = 0; pos < input.getNumSamples(); pos += 100)
            {
                juce::AudioBuffer<float> block (4, 100);
                for (int c = 0; c < 4; ++c)
                    block.copyFrom (c, 0, input, c, pos, 100);
                graph.processBlock (block, midi);
                for (int c = 0; c < 4; ++c)
                    all.copyFrom (c, pos, block, c, 0, 100);
            }
            return all;
        }();

        EXPECT_LT (maxErrorAgainstDelayed (out, input, 16, 2), 1e-6f) << "bypassed " << bypassed;

        for (int c = 2; c < 4; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), input.getSample (c, i)) << "channel " << c;
    }
}
