// Hosts prepare and render on their own threads, not on JUCE's message thread; the graph must be
// complete and exact from the first block after every preparation all the same.

#include "support/TestSupport.h"
#include "support/GraphTestNodes.h"

#include "fx/graph/Graph.h"

#include <gtest/gtest.h>

#include <thread>

using namespace lumidra::test;

namespace
{
/** Input -> delay of `latency` -> output, and input -> delay of `shorter` -> output, so the output
    is twice the input delayed by `latency` once the shorter path is compensated. */
void buildParallelPaths (qzfx::Graph& graph, int latency, int shorter)
{
    auto* slow = new DelayNode (latency);
    auto* fast = new DelayNode (shorter);
    graph.addProcessor (slow);
    graph.addProcessor (fast);
    graph.connect (graph.getInputNodeId(), slow->nodeId, 0, 0);
    graph.connect (graph.getInputNodeId(), fast->nodeId, 0, 0);
    graph.connect (slow->nodeId, graph.getOutputNodeId(), 0, 0);
    graph.connect (fast->nodeId, graph.getOutputNodeId(), 0, 0);
}

float worstErrorAgainstTwiceDelayed (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int delay)
{
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const auto expected = i >= delay ? 2.0f * in.getSample (c, i - delay) : 0.0f;
            worst = std::max (worst, std::abs (out.getSample (c, i) - expected));
        }
    return worst;
}

/** Prepares and renders in blocks on a thread of its own, straight after preparing. */
juce::AudioBuffer<float> prepareAndRenderOnAnotherThread (qzfx::Graph& graph, const juce::AudioBuffer<float>& input,
                                                          int blockSize)
{
    juce::AudioBuffer<float> out (input);
    std::thread host ([&]
    {
        graph.setRateAndBufferSizeDetails (48000.0, blockSize);
        graph.prepareToPlay (48000.0, blockSize);
        juce::MidiBuffer midi;

        for (int pos = 0; pos < out.getNumSamples(); pos += blockSize)
        {
            juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, pos, std::min (blockSize, out.getNumSamples() - pos));
            graph.processBlock (block, midi);
        }
    });
    host.join();
    return out;
}
} // namespace

TEST (GraphPreparedOffTheMessageThread, RendersEveryPathCompensatedFromTheFirstBlock)
{
    qzfx::Graph graph;
    buildParallelPaths (graph, 300, 20);
    const auto input = makeNoise (2, 8192, 17);

    for (const auto blockSize : { 32, 512, 2048 })
    {
        const auto out = prepareAndRenderOnAnotherThread (graph, input, blockSize);
        EXPECT_EQ (graph.getLatencySamples(), 300);
        EXPECT_LT (worstErrorAgainstTwiceDelayed (out, input, 300), 1e-6f) << "blocks of " << blockSize;
    }
}

TEST (GraphPreparedOffTheMessageThread, BuiltAndPreparedOnAnotherThreadBeforeTheMessageLoopRuns)
{
    // Built on the host's thread too, as a plug-in constructed there; nothing waits for the
    // message thread.
    qzfx::Graph graph;
    std::thread builder ([&] { buildParallelPaths (graph, 64, 0); });
    builder.join();

    const auto input = makeNoise (2, 4096, 4);
    EXPECT_LT (worstErrorAgainstTwiceDelayed (prepareAndRenderOnAnotherThread (graph, input, 128), input, 64), 1e-6f);
}

TEST (GraphPreparedOffTheMessageThread, PreparingAgainNeitherFadesNorRebuildsLater)
{
    // Bypass switched off and on before preparing: the graph starts in its state, without the
    // 10 ms crossfade from the dry path.
    qzfx::Graph graph;
    buildParallelPaths (graph, 100, 100);
    graph.prepareToPlay (48000.0, 512);
    graph.bypassParameter->setValueNotifyingHost (1.0f);
    graph.prepareToPlay (48000.0, 256);
    graph.bypassParameter->setValueNotifyingHost (0.0f);
    graph.finishFades();

    const auto input = makeNoise (2, 2048, 9);
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < out.getNumSamples(); pos += 256)
    {
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, pos, 256);
        graph.processBlock (block, midi);
    }
    EXPECT_LT (worstErrorAgainstTwiceDelayed (out, input, 100), 1e-6f);

    // Nothing left for the message thread to redo: a later rebuild would restart the paths.
    runMessageLoopFor (50);
    const auto next = prepareAndRenderOnAnotherThread (graph, input, 256);
    EXPECT_LT (worstErrorAgainstTwiceDelayed (next, input, 100), 1e-6f);
}
