#pragma once

// Helpers shared by the graph's tests: wiring a chain, setting a plain value, running blocks
// without preparing again, comparing against a delayed input, a four-channel node.

#include "support/TestSupport.h"

#include "fx/graph/Graph.h"

#include <algorithm>
#include <cmath>

namespace graphtest
{
/** JUCE makes the text functions private in the concrete parameter classes. */
inline juce::RangedAudioParameter* asParam (juce::RangedAudioParameter* p) { return p; }
template <typename P> inline juce::RangedAudioParameter* asParam (const std::unique_ptr<P>& p) { return p.get(); }

/** Wires the processors in a chain from the graph's input to its output. */
inline void chain (qzfx::Graph& graph, std::initializer_list<qzfx::Processor*> nodes)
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

inline void setParameter (juce::RangedAudioParameter* p, float plainValue)
{
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

/** Processes the input block by block without preparing again. */
inline juce::AudioBuffer<float> run (juce::AudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize)
{
    lumidra::test::RenderOptions options;
    options.prepare = false;
    options.blocks = lumidra::test::BlockPlan::fixed (blockSize);
    return lumidra::test::render (p, input, options).output;
}

/** Largest difference between out and in delayed by `delay` samples (zeros before the start). */
inline float maxErrorAgainstDelayed (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int delay, int channels = 2)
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

inline juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>& b, int start, int length)
{
    juce::AudioBuffer<float> s (b.getNumChannels(), length);
    for (int c = 0; c < b.getNumChannels(); ++c)
        s.copyFrom (c, 0, b, c, start, length);
    return s;
}
} // namespace graphtest
