// The graph's render sequence: filters in a row run as one pass, a sum takes over its source's
// buffer, outputs read late survive, the inputs' chain in the graph's own block.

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

TEST (Graph, ThreeInputsIntoOneChannelSumInTheirOrderWhateverIsSkipped)
{
    // A sum whose first source is still read after it (so it cannot take that buffer over),
    // a second source crossing the channels, a third added last; in some cases the first or the
    // second is silent (skipped). Each case is compared bit for bit with the sum taken in the
    // inputs' order.
    struct Case { float a, b, c; };

    for (const auto& gains : { Case { 2.0f, 3.0f, 0.5f }, Case { 2.0f, 0.0f, 0.5f }, Case { 0.0f, 3.0f, 0.5f } })
    {
        qzfx::Graph graph;
        auto* a = new qzfx::Gain();
        auto* b = new qzfx::Gain();
        auto* c = new qzfx::Gain();
        auto* sum = new DelayNode (0);

        for (auto* node : std::initializer_list<qzfx::Processor*> { a, b, c, sum })
            graph.addProcessor (node);

        for (auto* node : { a, b, c })
            graph.connect (graph.getInputNodeId(), node->nodeId, 0, 0);

        graph.connect (a->nodeId, sum->nodeId, 0, 0);
        graph.connect (b->nodeId, sum->nodeId, 0, 1);
        graph.connect (b->nodeId, sum->nodeId, 1, 0);
        graph.connect (c->nodeId, sum->nodeId, 0, 0);
        graph.connect (a->nodeId, graph.getOutputNodeId(), 0, 0);   // a is read after the sum
        graph.connect (sum->nodeId, graph.getOutputNodeId(), 0, 0);

        setParameter (a->gainParameter, gains.a);
        setParameter (b->gainParameter, gains.b);
        setParameter (c->gainParameter, gains.c);
        graph.prepareToPlay (48000.0, 64);

        // The gains as the parameters hold them.
        const auto ga = a->gainParameter->get(), gb = b->gainParameter->get(), gc = c->gainParameter->get();

        const auto input = makeNoise (2, 64 * 20, 4);
        const auto out = run (graph, input, 64);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                // Rounded products, as the gains give them (no fused multiply-add here).
                const volatile float fromA = input.getSample (ch, i) * ga;
                const volatile float fromB = input.getSample (1 - ch, i) * gb;
                const volatile float fromC = input.getSample (ch, i) * gc;
                const auto summed = (fromA + fromB) + fromC;
                ASSERT_EQ (out.getSample (ch, i), fromA + summed) << gains.a << " " << gains.b << " " << ch << ":" << i;
            }
    }
}

TEST (Graph, ChildGraphsSharingOneStretchOfBuffersEachRenderTheirOwnNodes)
{
    // The graphs among a graph's nodes work in one shared stretch of buffers (they run one at a
    // time, and the second overwrites what the first left there): each must still render its own
    // nodes, block after block.
    struct Inner
    {
        qzfx::Graph* graph = new qzfx::Graph();
        qzfx::Gain* a = new qzfx::Gain();
        qzfx::Gain* b = new qzfx::Gain();
    };

    qzfx::Graph outer;
    Inner inners[2];
    auto* sum = new DelayNode (0);

    for (auto& inner : inners)
    {
        // A fan-out, so that the inner graph needs buffers of its own beside the block.
        auto& g = *inner.graph;
        auto* innerSum = new DelayNode (0);

        for (auto* node : std::initializer_list<qzfx::Processor*> { inner.a, inner.b, innerSum })
            g.addProcessor (node);

        g.connect (g.getInputNodeId(), inner.a->nodeId, 0, 0);
        g.connect (g.getInputNodeId(), inner.b->nodeId, 0, 0);
        g.connect (inner.a->nodeId, innerSum->nodeId, 0, 0);
        g.connect (inner.b->nodeId, innerSum->nodeId, 0, 0);
        g.connect (innerSum->nodeId, g.getOutputNodeId(), 0, 0);

        outer.addProcessor (inner.graph);
        outer.connect (outer.getInputNodeId(), inner.graph->nodeId, 0, 0);
    }

    outer.addProcessor (sum);

    for (auto& inner : inners)
        outer.connect (inner.graph->nodeId, sum->nodeId, 0, 0);

    outer.connect (sum->nodeId, outer.getOutputNodeId(), 0, 0);

    const std::pair<float, float> gains[] { { 0.5f, 0.25f }, { 0.125f, 2.0f } };

    for (int k = 0; k < 2; ++k)
    {
        setParameter (inners[k].a->gainParameter, gains[k].first);
        setParameter (inners[k].b->gainParameter, gains[k].second);
    }

    outer.prepareToPlay (48000.0, 64);

    const auto input = makeNoise (2, 64 * 40, 21);
    auto output = input;
    juce::MidiBuffer midi;

    for (int block = 0; block < 40; ++block)
    {
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, block * 64, 64);
        outer.processBlock (view, midi);

        for (int c = 0; c < 2; ++c)
        {
            for (int i = block * 64; i < (block + 1) * 64; ++i)
            {
                const auto x = input.getSample (c, i);
                const auto expected = (x * gains[0].first + x * gains[0].second) + (x * gains[1].first + x * gains[1].second);
                ASSERT_NEAR (output.getSample (c, i), expected, 1.0e-6f) << block << " " << c << ":" << i;
            }
        }
    }
}
