// The graph skips nodes that report a silent block (a settled gain of 0, a fully bypassed node fed
// silence) and what they would add. These tests render the same network twice, once with nodes
// that never report silence, and want the same samples while gains and bypasses move.

#include "support/GraphTestNodes.h"

#include "fx/graph/Graph.h"
#include "fx/nodes/Gain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace lumidra::test;

namespace
{
/** A one-pole low-pass behind the bypass base: it keeps state, so a skipped block that should
    have run, or a missed reset after a bypass, shows in its output. */
class OnePole : public qzfx::ProcessorWithBypass
{
public:
    OnePole() : qzfx::ProcessorWithBypass (1, 1) {}

    void reset() override   { state[0] = state[1] = 0.0f; }

    void processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
        {
            auto* data = buffer.getWritePointer (c);

            for (int i = 0; i < buffer.getNumSamples(); ++i)
                data[i] = state[c] += 0.05f * (data[i] - state[c]);
        }
    }

private:
    float state[2] = {};
};

/** The node as the graph ran it before silent nodes were skipped. */
template <typename Node>
struct NeverSilent : Node
{
    bool skipSilentBlock (bool) noexcept override   { return false; }
};

/** A network shaped like the delay module's: a forward path, a reverse path through a bypassed
    node and a gain of 0 into both branches and the sum, a latent branch (a compensation delay)
    and a bypassed node behind a muted branch. */
struct Network
{
    qzfx::Graph graph;
    qzfx::Gain* forward;
    qzfx::Gain* reverseGain;
    qzfx::Gain* branchGain;
    qzfx::ProcessorWithBypass* reverser;
    qzfx::ProcessorWithBypass* branchEffect;
    qzfx::ProcessorWithBypass* sumEffect;

    template <template <typename> class Wrap>
    static std::unique_ptr<Network> make()
    {
        auto n = std::make_unique<Network>();
        auto& g = n->graph;
        const auto add = [&g] (auto* node) { g.addProcessor (node); return node; };

        n->forward = add (new Wrap<qzfx::Gain>());
        n->reverser = add (new Wrap<OnePole>());
        n->reverseGain = add (new Wrap<qzfx::Gain>());
        n->branchGain = add (new Wrap<qzfx::Gain>());
        n->branchEffect = add (new Wrap<OnePole>());
        auto* latent = add (new DelayNode (100));   // longer than a block: the delay holds a tail
        auto* sum = add (new Wrap<qzfx::Gain>());
        n->sumEffect = add (new Wrap<OnePole>());

        const auto connect = [&g] (qzfx::Processor* from, qzfx::Processor* to)
        {
            g.connect (from != nullptr ? from->nodeId : g.getInputNodeId(), to != nullptr ? to->nodeId : g.getOutputNodeId(), 0, 0);
        };

        connect (nullptr, n->forward);
        connect (nullptr, n->reverser);
        connect (n->reverser, n->reverseGain);
        connect (n->forward, n->branchGain);
        connect (n->reverseGain, n->branchGain);
        connect (n->branchGain, n->branchEffect);
        connect (n->forward, latent);
        connect (n->reverseGain, latent);
        connect (latent, sum);
        connect (n->branchEffect, sum);   // through a compensation delay
        connect (n->reverseGain, sum);
        connect (sum, n->sumEffect);
        connect (n->sumEffect, nullptr);
        connect (n->reverseGain, nullptr);
        return n;
    }
};

template <typename Node>
using Plain = Node;

void setValue (juce::RangedAudioParameter* p, float plainValue)
{
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int& firstDifference)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            // A skipped silent term can leave -0 where adding it gave +0; every other bit agrees.
            const auto x = a.getSample (c, i) + 0.0f, y = b.getSample (c, i) + 0.0f;

            if (std::memcmp (&x, &y, sizeof (float)) != 0)
            {
                firstDifference = i;
                return false;
            }
        }

    return true;
}
} // namespace

TEST (GraphSilence, SkippingSilentNodesRendersTheSameSamplesWhileGainsAndBypassesMove)
{
    // Each row: block index, what changes before it. Bypass fades last 480 samples (7.5 blocks
    // of 64), gain ramps 480, so changes land both in and out of running fades.
    struct Change
    {
        int block;
        std::function<void (Network&)> apply;
    };

    const std::vector<Change> script {
        { 20, [] (Network& n) { setValue (n.branchGain->gainParameter, 1.0f); } },              // branch comes back
        { 24, [] (Network& n) { setValue (n.branchGain->gainParameter, 0.0f); } },              // and leaves mid-ramp
        { 40, [] (Network& n) { setValue (n.branchEffect->bypassParameter, 0.0f); } },          // effect runs on silence
        { 43, [] (Network& n) { setValue (n.branchGain->gainParameter, 2.0f); } },              // and hears the branch
        { 60, [] (Network& n) { setValue (n.branchEffect->bypassParameter, 1.0f);
                                setValue (n.branchGain->gainParameter, 0.0f); } },              // both fade out together
        { 64, [] (Network& n) { setValue (n.branchEffect->bypassParameter, 0.0f); } },          // bypass turned round mid-fade
        { 66, [] (Network& n) { setValue (n.branchEffect->bypassParameter, 1.0f); } },
        { 90, [] (Network& n) { setValue (n.reverser->bypassParameter, 0.0f);
                                setValue (n.reverseGain->gainParameter, 0.5f); } },             // the reverse path opens
        { 110, [] (Network& n) { setValue (n.reverseGain->gainParameter, 0.0f); } },
        { 118, [] (Network& n) { setValue (n.reverser->bypassParameter, 1.0f); } },
        { 130, [] (Network& n) { setValue (n.forward->gainParameter, 0.0f); } },                // everything silent
        { 150, [] (Network& n) { setValue (n.sumEffect->bypassParameter, 1.0f); } },
        { 170, [] (Network& n) { setValue (n.forward->gainParameter, 1.0f);
                                 setValue (n.branchGain->gainParameter, 1.0f);
                                 setValue (n.branchEffect->bypassParameter, 0.0f); } },         // and back after a rest
        { 175, [] (Network& n) { setValue (n.sumEffect->bypassParameter, 0.0f); } },
    };

    auto skipping = Network::make<Plain>();
    auto reference = Network::make<NeverSilent>();
    constexpr int blockSize = 64, numBlocks = 220;

    // The start: the reverse path and the branch silent, their effects bypassed.
    for (auto* n : { skipping.get(), reference.get() })
    {
        setValue (n->reverser->bypassParameter, 1.0f);
        setValue (n->reverseGain->gainParameter, 0.0f);
        setValue (n->branchGain->gainParameter, 0.0f);
        setValue (n->branchEffect->bypassParameter, 1.0f);
        n->graph.prepareToPlay (48000.0, blockSize);
    }

    juce::Random random (17);
    juce::AudioBuffer<float> input (2, blockSize), a (2, blockSize), b (2, blockSize);
    juce::MidiBuffer midi;
    int skippedBlocks = 0;

    for (int block = 0; block < numBlocks; ++block)
    {
        for (const auto& change : script)
            if (change.block == block)
                for (auto* n : { skipping.get(), reference.get() })
                    change.apply (*n);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (c, i, random.nextFloat() - 0.5f);

        a.makeCopyOf (input, true);
        b.makeCopyOf (input, true);
        skipping->graph.processBlock (a, midi);
        reference->graph.processBlock (b, midi);

        int at = -1;
        ASSERT_TRUE (sameSamples (a, b, at)) << "block " << block << ", sample " << at;

        skippedBlocks += skipping->reverseGain->getCurrentGain() == 0.0f ? 1 : 0;
    }

    EXPECT_GT (skippedBlocks, numBlocks / 2);   // the silent path was skipped most of the time
}

TEST (GraphSilence, ABypassedNodeSkippedOnSilenceStillResetsBeforeItRunsAgain)
{
    // The input and the effect fade out together; the first fully bypassed block is then a
    // skipped one, and it must leave the reset pending as a processed bypassed block does, or
    // the one-pole resumes from its old state.
    const auto run = [] (auto* gain, auto* effect)
    {
        qzfx::Graph graph;
        graph.addProcessor (gain);
        graph.addProcessor (effect);
        graph.connect (graph.getInputNodeId(), gain->nodeId, 0, 0);
        graph.connect (gain->nodeId, effect->nodeId, 0, 0);
        graph.connect (effect->nodeId, graph.getOutputNodeId(), 0, 0);
        graph.prepareToPlay (48000.0, 128);

        juce::AudioBuffer<float> block (2, 128), out (2, 128 * 30);
        juce::MidiBuffer midi;

        for (int b = 0; b < 30; ++b)
        {
            if (b == 2 || b == 20)
            {
                setValue (gain->gainParameter, b == 2 ? 0.0f : 1.0f);
                setValue (effect->bypassParameter, b == 2 ? 1.0f : 0.0f);
            }

            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.5f, 128);

            graph.processBlock (block, midi);

            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, b * 128, block, c, 0, 128);
        }

        return out;
    };

    const auto skipped = run (new qzfx::Gain(), new OnePole());
    const auto reference = run (new NeverSilent<qzfx::Gain>(), new NeverSilent<OnePole>());

    int at = -1;
    EXPECT_TRUE (sameSamples (skipped, reference, at)) << "sample " << at;
}
