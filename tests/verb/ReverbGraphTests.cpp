// The reverb's processing graph: its nodes, wiring and groups, the pre-delay, and the network
// that each mode loads into the algorithmic reverb.

#include "VerbTestSupport.h"

#include "conv/Convolution.h"
#include "fx/graph/Graph.h"
#include "fx/nodes/Compressor.h"
#include "fx/nodes/DelayLine.h"
#include "fx/nodes/Gain.h"
#include "fx/reverb/AlgorithmicReverb.h"
#include "support/GraphChecks.h"
#include "support/ProcessorTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;
using namespace verbtest;

namespace
{
// The sample rate of every render in this file: at 48 kHz, 4800 samples are 100 ms and 2400
// samples are 50 ms.
constexpr double rate = 48000.0;
} // namespace

// Checks the graph's node tree by name at two levels, the group each node belongs to, and that the
// processor's own node pointers refer to those same nodes.
TEST (ReverbGraph, NodesNamesAndGroups)
{
    auto processor = makeProcessor();
    auto& graph = processor->graph;

    EXPECT_EQ (graph.getName(), "graph");
    // StringArray equality compares element by element, so the children must appear in exactly
    // this order, not just all be present.
    EXPECT_EQ (childNames (graph), juce::StringArray ({ "inputGain", "inputMeter", "outputGain", "outputMeter",
                                                        "ReverbModule.graph", "wetInputFade", "wetOutputFade", "DuckerModule.graph",
                                                        "dryGain", "wetGain" }));

    auto* module = findNode (graph, "ReverbModule.graph");
    ASSERT_NE (module, nullptr);
    EXPECT_EQ (childNames (*module), juce::StringArray ({ "preDelay", "convolutionGraph", "algorithmicGraph", "reverbToneFilter",
                                                          "reverbChorusDryWetMix", "reverbChorus", "reverbGain" }));
    // findNode reaches nodes nested inside ReverbModule.graph, so these sub-graphs are looked up
    // from the top-level graph.
    EXPECT_EQ (childNames (*findNode (graph, "convolutionGraph")), juce::StringArray ({ "convolution", "convolutionGain" }));
    EXPECT_EQ (childNames (*findNode (graph, "algorithmicGraph")), juce::StringArray ({ "algorithmicReverb", "algorithmicGain" }));
    EXPECT_EQ (childNames (*findNode (graph, "DuckerModule.graph")), juce::StringArray ({ "duckCompressor", "duckMeter" }));

    // Nodes from every depth are paired with groups here, both top-level ones such as inputGain
    // and nested ones such as preDelay and duckCompressor.
    expectGroups (graph, { { "inputGain", "Global" }, { "dryGain", "Global" }, { "outputMeter", "Global" },
                           { "preDelay", "Reverb" }, { "algorithmicReverb", "Reverb" }, { "convolution", "Reverb" },
                           { "duckCompressor", "Ducker" }, { "duckMeter", "Ducker" } });

    // The members name the nodes they were built with.
    EXPECT_EQ (processor->reverbModule.algorithmicReverb, findNode (graph, "algorithmicReverb"));
    // If a member held a different instance than the graph's node, parameter changes made through
    // the member would never reach the audio.
    EXPECT_EQ (processor->duckerModule.compressor, findNode (graph, "duckCompressor"));
    EXPECT_EQ (processor->dryGain, findNode (graph, "dryGain"));
    EXPECT_EQ (processor->wetGain, findNode (graph, "wetGain"));
    // A latency of zero means the host has no delay to compensate for on the dry path.
    EXPECT_EQ (processor->getLatencySamples(), 0);
}

// Lists every connection of the top-level graph and its sub-graphs, and has expectWiring compare
// it with the actual wiring.
TEST (ReverbGraph, WiringFollowsTheSignalFlow)
{
    auto processor = makeProcessor();

    // Each entry names the graph that holds the connection, then the source and destination nodes,
    // then the two numbers that pick the source and destination connection. For example,
    // inputMeter to DuckerModule.graph at 0 to 2 routes the side chain in separately from the
    // reverb's input at 0.
    const GraphLink links[] = {
        { "graph", "input", "inputGain", 0, 0 },            { "graph", "inputGain", "inputMeter", 0, 0 },
        { "graph", "outputGain", "outputMeter", 0, 0 },     { "graph", "outputMeter", "output", 0, 0 },
        { "DuckerModule.graph", "input", "duckCompressor", 0, 0 },
        { "DuckerModule.graph", "duckCompressor", "output", 0, 0 },
        { "DuckerModule.graph", "input", "duckCompressor", 2, 2 },
        { "DuckerModule.graph", "duckCompressor", "duckMeter", 2, 0 },
        { "graph", "inputMeter", "dryGain", 0, 0 },         { "graph", "dryGain", "outputGain", 0, 0 },
        // The state-change fade and the fade after a stall take the wet path alone.
        { "graph", "DuckerModule.graph", "wetOutputFade", 0, 0 }, { "graph", "wetOutputFade", "wetGain", 0, 0 },
        { "graph", "wetGain", "outputGain", 0, 0 },
        // The side chain is taken after the input gain.
        { "graph", "inputMeter", "DuckerModule.graph", 0, 2 },
        { "graph", "inputMeter", "wetInputFade", 0, 0 },       { "graph", "wetInputFade", "ReverbModule.graph", 0, 0 },
        { "graph", "ReverbModule.graph", "DuckerModule.graph", 0, 0 },
        { "convolutionGraph", "input", "convolution", 0, 0 }, { "convolutionGraph", "convolution", "convolutionGain", 0, 0 },
        { "convolutionGraph", "convolutionGain", "output", 0, 0 },
        { "algorithmicGraph", "input", "algorithmicReverb", 0, 0 },
        { "algorithmicGraph", "algorithmicReverb", "algorithmicGain", 0, 0 },
        { "algorithmicGraph", "algorithmicGain", "output", 0, 0 },
        { "ReverbModule.graph", "input", "preDelay", 0, 0 },
        { "ReverbModule.graph", "preDelay", "convolutionGraph", 0, 0 },
        { "ReverbModule.graph", "convolutionGraph", "reverbToneFilter", 0, 0 },
        { "ReverbModule.graph", "reverbToneFilter", "reverbChorusDryWetMix", 0, 0 },
        { "ReverbModule.graph", "reverbChorusDryWetMix", "reverbGain", 0, 0 },
        { "ReverbModule.graph", "reverbGain", "output", 0, 0 },
        { "ReverbModule.graph", "preDelay", "algorithmicGraph", 0, 0 },
        { "ReverbModule.graph", "algorithmicGraph", "reverbToneFilter", 0, 0 },
        { "ReverbModule.graph", "reverbToneFilter", "reverbChorus", 0, 0 },
        { "ReverbModule.graph", "reverbChorus", "reverbChorusDryWetMix", 0, 2 },
    };

    // Any link that is missing, added or routed to other connection numbers fails here.
    expectWiring (processor->graph, links);
}

// With the wet gain at zero, the output after the gain ramp must match the input exactly.
TEST (ReverbGraph, WetGainAtZeroPassesOnlyTheDrySignal)
{
    auto processor = makeProcessor();
    // A normalised value of 0 puts the wet gain at the bottom of its range.
    processor->wetGain->gainParameter->setValueNotifyingHost (0.0f);

    // 24000 samples give half a second of stereo noise at amplitude 0.5 from seed 11.
    const auto input = makeNoise (2, 24000, 11, 0.5f);
    const auto out = render (*processor, input, RenderOptions { rate, BlockPlan::fixed (256) }).output;

    // Past the gain ramp the output is the input.
    juce::AudioBuffer<float> difference (out);
    // Subtracting the input from each channel leaves only what the wet path or the ramp added.
    for (int ch = 0; ch < 2; ++ch)
        difference.addFrom (ch, 0, input, ch, 0, input.getNumSamples(), -1.0f);
    // Measuring starts at sample 4800, 100 ms in, so the gain ramp is skipped.
    EXPECT_LT (peak (difference, 4800), 1.0e-6f);
}

// Silences the dry path and measures when the first reverb sound arrives after a 50 ms pre-delay.
TEST (ReverbGraph, DryGainAtZeroLeavesTheReverbAfterThePreDelay)
{
    auto processor = makeProcessor();
    processor->dryGain->gainParameter->setValueNotifyingHost (0.0f);
    setPlain (*processor, "reverbPreDelay", 50.0f);

    // Let the dry gain's ramp finish on silence, then send an impulse.
    const auto silence = makeImpulse (2, 4800, -1);
    // 100 ms of silence renders first, so the dry gain has reached zero before the impulse
    // arrives.
    render (*processor, silence, RenderOptions { rate, BlockPlan::fixed (480) });
    const auto out = render (*processor, makeImpulse (2, 48000, 0), RenderOptions { rate, BlockPlan::fixed (480), false }).output;

    ASSERT_TRUE (allFinite (out));
    // Finds the first sample on channel 0 above 1e-6.
    const auto first = firstSampleAbove (out, 0, 1.0e-6f);
    // A 50 ms pre-delay is 0.05 × 48000 = 2400 samples, so no earlier sample may rise above the
    // threshold.
    EXPECT_GE (first, 2400) << "nothing passes before the 50 ms pre-delay";
    EXPECT_GT (first, 0) << "the reverb comes out after it";
    // The peak check makes sure the reverb actually sounds, so a silent output cannot pass the
    // timing checks above.
    EXPECT_GT (peak (out), 1.0e-3f);
}

// Checks that the pre-delay node's time follows only the reverbPreDelay parameter, and only when
// its value changes.
TEST (ReverbGraph, PreDelayFollowsItsParameterOnly)
{
    auto processor = makeProcessor();
    // dynamic_cast returns null if the node named preDelay is not a DelayLine, and the assertion
    // stops the test there.
    auto* preDelay = dynamic_cast<qzfx::DelayLine*> (findNode (processor->graph, "preDelay"));
    ASSERT_NE (preDelay, nullptr);

    // The lambda reads the node's parameter afresh each time, so every check sees the value as it
    // is at that point.
    const auto delayMs = [&] { return preDelay->delayTime->get(); };
    EXPECT_NEAR (delayMs(), 20.0f, 1.0e-3f);

    // The counter records how many change notifications the delay line's time parameter sends.
    ParameterCounter counter;
    preDelay->delayTime->addListener (&counter);

    setPlain (*processor, "reverbPreDelay", 137.4f);
    EXPECT_NEAR (delayMs(), 137.4f, 1.0e-2f);
    // A single setPlain must cause exactly one notification, not one per stage it passes through.
    EXPECT_EQ (counter.count, 1);

    setPlain (*processor, "reverbPreDelay", 137.4f);
    EXPECT_EQ (counter.count, 1) << "a repeated value does not notify the delay line";

    setPlain (*processor, "reverbPreDelaySync", 1.0f);
    EXPECT_EQ (counter.count, 1) << "the sync switch drives no node";

    // The counter is a local, while the parameter lives on with the processor, so it is
    // unregistered before it is destroyed.
    preDelay->delayTime->removeListener (&counter);
}

TEST (ReverbGraph, PreDelaySweepOnTheRenderingThreadAllocatesNothing)
{
    // Host automation as JUCE's wrappers apply it: each value set on the rendering thread
    // between blocks, the first sweep on a fresh instance. The first change of any parameter
    // marks the preset modified, which posts a notice once: it is made before counting.
    auto processor = makeProcessor();
    processor->setRateAndBufferSizeDetails (48000.0, 128);
    processor->prepareToPlay (48000.0, 128);
    auto& preDelay = parameter (*processor, "reverbPreDelay");
    const auto input = makeNoise (2, 128, 5, 0.25f);
    preDelay.setValueNotifyingHost (0.5f);
    // This one block absorbs the first-change work, so it is not counted in the loop below.
    processOnce (*processor, input);

    long long allocations = 0;

    for (int i = 0; i < 100; ++i)
    {
        // processBlock writes into its buffer, so each pass works on a fresh copy of the input.
        juce::AudioBuffer<float> block (input);
        juce::MidiBuffer midi;
        // The counter's scope covers both the parameter change and the block, so allocations
        // caused by either one are counted.
        ScopedAllocationCounter counter;
        // (i % 50) / 49 sweeps from 0 up to 1 twice: i = 49 gives 1 and i = 50 gives 0, so the
        // sweep also includes a jump from the top straight back to the bottom.
        preDelay.setValueNotifyingHost ((float) (i % 50) / 49.0f);
        processor->processBlock (block, midi);
        allocations += counter.getCount();
    }

    EXPECT_EQ (allocations, 0);
}

// The number of nodes in the algorithmic reverb shows which mode's network is loaded.
TEST (ReverbGraph, EachModeReplacesTheNetwork)
{
    auto processor = makeProcessor();
    auto* reverb = processor->reverbModule.algorithmicReverb;
    ASSERT_NE (reverb, nullptr);

    // The first mode (Hall) is loaded at start-up: a group of two delays.
    EXPECT_EQ (reverb->getNumNodes(), 3);

    setPlain (*processor, "reverbMode", 3.0f);   // Bloom: one delay
    // Switching modes replaces the network: its node count goes from 3 to 1.
    EXPECT_EQ (reverb->getNumNodes(), 1);

    // Going back to mode 0 rebuilds its 3 nodes, so the earlier network was replaced, not appended
    // to.
    setPlain (*processor, "reverbMode", 0.0f);
    EXPECT_EQ (reverb->getNumNodes(), 3);

    // Another mode manager's modes apply their documents but leave the network alone.
    ModeManager other (*processor, processor->modeManager->getModes());
    // The count stays at 3 even though mode 3's own network has 1 node, which shows the network
    // was not rebuilt.
    processor->loadMode (other, processor->modeManager->getModes()[3]);
    EXPECT_EQ (reverb->getNumNodes(), 3);
}

// Renders one processor at three rates, each with a small fixed block size, a large fixed block
// size and a random block plan.
TEST (ReverbGraph, RunsAtEveryRateAndBlockSizeWithoutAllocating)
{
    auto processor = makeProcessor();
    // One second of noise at 48 kHz, with seed 3 and amplitude 0.5.
    const auto input = makeNoise (2, 48000, 3, 0.5f);

    for (const auto sr : { 44100.0, 48000.0, 96000.0 })
        for (const auto& plan : { BlockPlan::fixed (32), BlockPlan::fixed (4096), BlockPlan::random (2048, 40, 9) })
        {
            RenderOptions options { sr, plan };
            // With counting on, render reports how many allocations happened after the first
            // block; the first block itself may still allocate.
            options.countAllocations = true;
            const auto result = render (*processor, input, options);
            // Every output sample must be finite: no NaN or infinity at any rate or block plan.
            EXPECT_TRUE (allFinite (result.output)) << sr;
            EXPECT_EQ (result.allocationsAfterFirstBlock, 0) << sr << " Hz, block " << plan.maximumBlockSize();
        }
}

// The reported tail length is the pre-delay plus whichever is longer: the decay-based length or
// the longest built-in impulse response.
TEST (ReverbGraph, TailCoversThePreDelayTheDecayAndTheLongestResponse)
{
    auto processor = makeProcessor();

    setPlain (*processor, "reverbPreDelay", 100.0f);
    setPlain (*processor, "reverbDecayTime", 10.0f);
    // 100 ms of pre-delay adds 0.1 s, and a 10 s decay adds 15 s.
    EXPECT_NEAR (processor->getTailLengthSeconds(), 0.1 + 15.0, 1.0e-3);

    // A short decay still leaves the longest built-in response to ring out.
    setPlain (*processor, "reverbDecayTime", 0.2f);
    // At a 0.2 s decay the tail is 0.1 s plus at least 0.3 s, or plus the longest impulse response
    // if that is longer.
    EXPECT_NEAR (processor->getTailLengthSeconds(),
                 0.1 + std::max (0.3, processor->reverbModule.longestImpulseResponseSeconds), 1.0e-3);
}
