#include "support/TestSupport.h"
#include "support/GraphTestNodes.h"

#include "fx/Gain.h"
#include "fx/Graph.h"
#include "fx/IIRFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace
{
/** JUCE makes the text functions private in the concrete parameter classes. */
[[maybe_unused]] juce::RangedAudioParameter* asParam (juce::RangedAudioParameter* p) { return p; }
template <typename P> juce::RangedAudioParameter* asParam (const std::unique_ptr<P>& p) { return p.get(); }
}

using namespace lumidra::test;

namespace
{
/** Wires the processors in a chain from the graph's input to its output. */
void chain (qzfx::Graph& graph, std::initializer_list<qzfx::Processor*> nodes)
{
    auto previous = graph.getInputNodeId();

    for (auto* node : nodes)
    {
        graph.addProcessor (node);
        graph.connect (previous, node->nodeId, 0, 0);
        previous = node->nodeId;
    }

    graph.connect (previous, graph.getOutputNodeId(), 0, 0);
}

void setParameter (juce::RangedAudioParameter* p, float plainValue)
{
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

/** Processes the input block by block without preparing again. */
juce::AudioBuffer<float> run (juce::AudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize)
{
    RenderOptions options;
    options.prepare = false;
    options.blocks = BlockPlan::fixed (blockSize);
    return render (p, input, options).output;
}

/** Largest difference between out and in delayed by `delay` samples (zeros before the start). */
float maxErrorAgainstDelayed (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int delay, int channels = 2)
{
    float worst = 0.0f;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const auto expected = i >= delay ? in.getSample (c, i - delay) : 0.0f;
            worst = std::max (worst, std::abs (out.getSample (c, i) - expected));
        }
    return worst;
}

/** Four channels in and out (two stereo buses): the first pair times 2, the second times 5. */
class QuadGainNode : public qzfx::Processor
{
public:
    QuadGainNode() : qzfx::Processor (2, 2) {}

    void prepareToPlay (double, int) override {}
    void reset() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.applyGain (c, 0, buffer.getNumSamples(), c < 2 ? 2.0f : 5.0f);
    }

    using qzfx::Processor::processBlock;
};

juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>& b, int start, int length)
{
    juce::AudioBuffer<float> s (b.getNumChannels(), length);
    for (int c = 0; c < b.getNumChannels(); ++c)
        s.copyFrom (c, 0, b, c, start, length);
    return s;
}
} // namespace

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

TEST (Graph, FiltersInARowGiveWhatEachGivesInTurn)
{
    // Filters that take over one another's buffers run as one pass: the same bits as each
    // filter's block in turn, with a bypassed filter in the run, a run broken where a filter's
    // output is also read by the graph's output, in the graph's own block (the shared output read
    // first) or in its buffers (read second), blocks shorter than a run.
    constexpr int numFilters = 10, tapped = 4;

    const auto makeFilters = []
    {
        std::vector<qzfx::IIRFilter*> filters;

        for (int i = 0; i < numFilters; ++i)
        {
            using F = qzfx::IIRFilter;
            auto* f = new F (juce::Array<int> { F::Peak, F::LowShelf, F::HighShelf, F::LowPassButterworth, F::HighPassButterworth });
            *f->typeParam = i % 5;
            *f->cutoffParam = 90.0f * (float) (i + 1) * (float) (i + 1);
            *f->gainParam = (float) (i % 3) * 5.0f - 4.0f;
            *f->bypassParam = i == 1;
            filters.push_back (f);
        }

        return filters;
    };

    for (const bool tapFirst : { true, false })
    {
        for (const int blockSize : { 64, 3 })
        {
            qzfx::Graph graph;
            const auto filters = makeFilters();
            auto* delay = new DelayNode (3);
            std::vector<qzfx::Processor*> nodes (filters.begin(), filters.begin() + 3);
            nodes.push_back (delay);
            nodes.insert (nodes.end(), filters.begin() + 3, filters.end());

            for (auto* node : nodes)
                graph.addProcessor (node);

            const auto output = graph.getOutputNodeId();

            if (tapFirst)
                graph.connect (filters[tapped]->nodeId, output, 0, 0);

            auto previous = graph.getInputNodeId();

            for (auto* node : nodes)
            {
                graph.connect (previous, node->nodeId, 0, 0);
                previous = node->nodeId;
            }

            graph.connect (previous, output, 0, 0);

            if (! tapFirst)
                graph.connect (filters[tapped]->nodeId, output, 0, 0);

            graph.prepareToPlay (48000.0, blockSize);
            const auto input = makeNoise (2, 1500, 7);
            const auto out = run (graph, input, blockSize);

            // The same network by hand, block by block.
            const auto reference = makeFilters();
            DelayNode referenceDelay (3);

            for (auto* f : reference)
                f->prepareToPlay (48000.0, blockSize);

            referenceDelay.prepareToPlay (48000.0, blockSize);
            juce::AudioBuffer<float> expected (input);
            juce::MidiBuffer midi;

            for (int pos = 0; pos < input.getNumSamples(); pos += blockSize)
            {
                const auto n = std::min (blockSize, input.getNumSamples() - pos);
                juce::AudioBuffer<float> block (expected.getArrayOfWritePointers(), 2, pos, n);
                juce::AudioBuffer<float> tap (2, n);

                for (int i = 0; i < numFilters; ++i)
                {
                    if (i == 3)
                        referenceDelay.processBlock (block, midi);

                    reference[(size_t) i]->processBlock (block, midi);

                    if (i == tapped)
                        tap.makeCopyOf (block);
                }

                for (int c = 0; c < 2; ++c)
                    block.addFrom (c, 0, tap, c, 0, n);
            }

            for (auto* f : reference)
                delete f;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    ASSERT_EQ (out.getSample (c, i), expected.getSample (c, i)) << tapFirst << " " << blockSize << " " << c << ":" << i;

            EXPECT_GT (out.getMagnitude (0, input.getNumSamples()), 0.01f);
        }
    }
}

TEST (Graph, ASumTakesOverItsFirstSourcesBufferWithTheSameResult)
{
    // A node whose first input's source feeds nothing else adds its other inputs into that
    // source's buffer instead of copying it. The same network with the first source also read
    // by a later node (so the sum copies it) must give the same bits, while either source's gain
    // goes to 0 (skipped as silent) and back, and with a compensation delay on the added input.
    for (const int lateness : { 0, 5 })
    {
        struct Network
        {
            qzfx::Graph graph;
            qzfx::Gain* first = new qzfx::Gain();
            qzfx::Gain* second = new qzfx::Gain();
            DelayNode* sum = new DelayNode (0);
        };

        Network takesOver, copies;

        for (auto* n : { &takesOver, &copies })
        {
            auto& g = n->graph;
            auto* late = new DelayNode (lateness);

            for (auto* node : std::initializer_list<qzfx::Processor*> { late, n->first, n->second, n->sum })
                g.addProcessor (node);

            g.connect (g.getInputNodeId(), late->nodeId, 0, 0);
            g.connect (late->nodeId, n->first->nodeId, 0, 0);
            g.connect (n->first->nodeId, n->sum->nodeId, 0, 0);
            g.connect (g.getInputNodeId(), n->second->nodeId, 0, 0);
            g.connect (n->second->nodeId, n->sum->nodeId, 0, 0);
            g.connect (n->sum->nodeId, g.getOutputNodeId(), 0, 0);

            if (n == &copies)
            {
                auto* reader = new DelayNode (0);
                g.addProcessor (reader);
                g.connect (n->first->nodeId, reader->nodeId, 0, 0);
            }

            setParameter (n->first->gainParameter, 0.7f);
            setParameter (n->second->gainParameter, 0.3f);
            g.prepareToPlay (48000.0, 64);
        }

        const auto input = makeNoise (2, 64 * 80, 9);
        juce::AudioBuffer<float> outputs[2] { juce::AudioBuffer<float> (input), juce::AudioBuffer<float> (input) };
        juce::MidiBuffer midi;

        for (int block = 0; block < 80; ++block)
        {
            const auto gains = block < 20 ? std::pair (0.7f, 0.3f) : block < 40 ? std::pair (0.0f, 0.3f)
                             : block < 60 ? std::pair (0.7f, 0.0f) : std::pair (0.6f, 0.2f);

            for (int k = 0; k < 2; ++k)
            {
                auto& n = k == 0 ? takesOver : copies;
                setParameter (n.first->gainParameter, gains.first);
                setParameter (n.second->gainParameter, gains.second);
                juce::AudioBuffer<float> view (outputs[k].getArrayOfWritePointers(), 2, block * 64, 64);
                n.graph.processBlock (view, midi);
            }
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (outputs[0].getSample (c, i), outputs[1].getSample (c, i)) << lateness << " " << c << ":" << i;

        EXPECT_GT (outputs[0].getMagnitude (0, 0, input.getNumSamples()), 0.1f);
    }
}

TEST (Graph, OutputsReadLateSurviveTheNodesThatRunInBetween)
{
    // Nodes hand their buffers on once nothing later reads them. Here outputs are read several
    // nodes later (a by the sum and by the graph's output, c through a compensation delay), with
    // nodes in between whose buffers could be taken from them; each gain is distinct, so a buffer
    // handed on too early shows as a wrong sum.
    qzfx::Graph graph;
    const auto add = [&graph] (float gain)
    {
        auto* node = new qzfx::Gain();
        graph.addProcessor (node);
        setParameter (node->gainParameter, gain);
        return node;
    };

    auto* a = add (2.0f);
    auto* b = add (3.0f);
    auto* c = add (5.0f);
    auto* d = add (0.25f);
    auto* sum = add (1.0f);
    auto* late = new DelayNode (9);
    graph.addProcessor (late);

    const auto connect = [&graph] (qzfx::Processor* from, qzfx::Processor* to)
    {
        graph.connect (from != nullptr ? from->nodeId : graph.getInputNodeId(), to != nullptr ? to->nodeId : graph.getOutputNodeId(), 0, 0);
    };

    connect (nullptr, a);
    connect (nullptr, b);
    connect (b, c);
    connect (nullptr, d);
    connect (d, late);
    connect (a, sum);
    connect (c, sum);      // delayed 9 samples to meet the latent branch
    connect (late, sum);
    connect (a, nullptr);  // also delayed 9 samples
    connect (sum, nullptr);

    graph.prepareToPlay (48000.0, 64);
    const auto input = makeNoise (2, 1500, 3);
    const auto out = run (graph, input, 64);

    // Every path reaches the output 9 samples late: a twice (2 + 2), c (3 * 5) and d (0.25).
    juce::AudioBuffer<float> expected (input);
    expected.applyGain (2.0f + 2.0f + 15.0f + 0.25f);
    EXPECT_EQ (graph.getLatencySamples(), 9);
    EXPECT_LT (maxErrorAgainstDelayed (out, expected, 9), 1e-4f);
}

TEST (Graph, TheInputsChainRunsInTheGraphsOwnBlockOnlyWhereThatKeepsEveryPath)
{
    // The node the input feeds alone (and its in-place successors) runs in the block the graph
    // is given. Each case gives every path a distinct gain and compares the whole output with
    // the sum of its paths; the cases marked "unsafe" are the ones where leaving the chain's
    // output in the block would lose or corrupt a path (swapped channels, a later path written
    // first, a compensation delay reading its own destination, a block without the channels).
    struct Term { int outChannel, inChannel; float gain; int delay; };
    struct Case
    {
        const char* name;
        std::function<void (qzfx::Graph&)> build;
        std::vector<Term> expected;
        int blockChannels = 2;
    };

    const auto gain = [] (qzfx::Graph& g, float value)
    {
        auto* node = new qzfx::Gain();
        g.addProcessor (node);
        setParameter (node->gainParameter, value);
        return node;
    };
    const auto id = [] (qzfx::Graph& g, qzfx::Processor* p, bool source)
    {
        return p != nullptr ? p->nodeId : (source ? g.getInputNodeId() : g.getOutputNodeId());
    };
    const auto wire = [id] (qzfx::Graph& g, qzfx::Processor* from, qzfx::Processor* to, int fromChannel = 0, int toChannel = 0)
    {
        g.connect (id (g, from, true), id (g, to, false), fromChannel, toChannel);
    };
    const auto both = [] (float g, int delay = 0) { return std::vector<Term> { { 0, 0, g, delay }, { 1, 1, g, delay } }; };

    const std::vector<Case> cases {
        { "chain", [&] (qzfx::Graph& g)
          {
              auto* a = gain (g, 2.0f);
              auto* b = gain (g, 3.0f);
              wire (g, nullptr, a); wire (g, a, b); wire (g, b, nullptr);
          }, both (6.0f) },
        { "fan-out: the chain read by a later node and by the output", [&] (qzfx::Graph& g)
          {
              auto* a = gain (g, 2.0f);
              auto* b = gain (g, 3.0f);
              wire (g, nullptr, a); wire (g, a, b); wire (g, a, nullptr); wire (g, b, nullptr);
          }, both (8.0f) },
        { "unsafe: the output takes another node first", [&] (qzfx::Graph& g)
          {
              auto* b = gain (g, 3.0f);   // the lower id: its path comes first into the output
              auto* a = gain (g, 2.0f);
              wire (g, nullptr, a); wire (g, a, b); wire (g, b, nullptr); wire (g, a, nullptr);
          }, both (8.0f) },
        { "unsafe: swapped channels", [&] (qzfx::Graph& g)
          {
              auto* a = gain (g, 2.0f);
              wire (g, nullptr, a); wire (g, a, nullptr, 0, 1); wire (g, a, nullptr, 1, 0);
          }, { { 0, 1, 2.0f, 0 }, { 1, 0, 2.0f, 0 } } },
        { "unsafe: the chain reaches the output through a compensation delay", [&] (qzfx::Graph& g)
          {
              auto* a = gain (g, 2.0f);
              auto* late = new DelayNode (9);
              g.addProcessor (late);
              wire (g, nullptr, a); wire (g, a, late); wire (g, a, nullptr); wire (g, late, nullptr);
          }, both (4.0f, 9) },
        { "nested graph", [&] (qzfx::Graph& g)
          {
              auto* inner = new qzfx::Graph (1);
              g.addProcessor (inner);
              auto* a = gain (*inner, 2.0f);
              wire (*inner, nullptr, a); wire (*inner, a, nullptr);
              auto* b = gain (g, 3.0f);
              wire (g, nullptr, inner); wire (g, inner, b); wire (g, b, nullptr);
          }, both (6.0f) },
        { "a stereo node after a four-channel one, in its first two channels", [&] (qzfx::Graph& g)
          {
              auto* quad = new QuadGainNode();
              g.addProcessor (quad);
              auto* side = gain (g, 7.0f);    // reads the second pair first, so a takes the buffer over
              auto* a = gain (g, 3.0f);
              wire (g, nullptr, quad, 0, 0); wire (g, nullptr, quad, 0, 2);
              wire (g, quad, side, 2, 0); wire (g, quad, a, 0, 0);
              wire (g, a, nullptr); wire (g, side, nullptr);
          }, both (2.0f * 3.0f + 5.0f * 7.0f) },
        { "unsafe: a mono block into a stereo chain", [&] (qzfx::Graph& g)
          {
              auto* a = gain (g, 2.0f);
              auto* b = gain (g, 3.0f);
              wire (g, nullptr, a); wire (g, a, b); wire (g, b, nullptr);
          }, { { 0, 0, 6.0f, 0 } }, 1 },
    };

    for (const auto& c : cases)
    {
        qzfx::Graph graph;
        c.build (graph);
        graph.prepareToPlay (48000.0, 64);

        const auto input = makeNoise (c.blockChannels, 1000, 5);
        juce::AudioBuffer<float> out (c.blockChannels, input.getNumSamples());
        juce::MidiBuffer midi;

        // Blocks of the prepared size and larger (run in prepared-size pieces).
        for (int pos = 0, n = 64; pos < input.getNumSamples(); pos += n, n = n == 64 ? 150 : 64)
        {
            const auto length = juce::jmin (n, input.getNumSamples() - pos);
            juce::AudioBuffer<float> block (c.blockChannels, length);
            for (int ch = 0; ch < c.blockChannels; ++ch)
                block.copyFrom (ch, 0, input, ch, pos, length);
            graph.processBlock (block, midi);
            for (int ch = 0; ch < c.blockChannels; ++ch)
                out.copyFrom (ch, pos, block, ch, 0, length);
        }

        juce::AudioBuffer<float> expected (c.blockChannels, input.getNumSamples());
        expected.clear();
        for (const auto& t : c.expected)
            for (int i = t.delay; i < input.getNumSamples(); ++i)
                expected.addSample (t.outChannel, i, t.gain * input.getSample (t.inChannel, i - t.delay));

        float worst = 0.0f;
        for (int ch = 0; ch < c.blockChannels; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (out.getSample (ch, i) - expected.getSample (ch, i)));

        EXPECT_LT (worst, 1e-5f) << c.name;
    }
}

//==============================================================================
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
