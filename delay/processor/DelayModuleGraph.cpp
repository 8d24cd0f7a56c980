// The delay's signal network, "DelayModule.graph": a forward path (two delays behind two stereo
// matrices), a reverse path feeding both the delays and the effects, and the effects chain.

#include "delay/processor/DelayModule.h"

#include "delay/nodes/Delay.h"
#include "delay/nodes/Downsampler.h"
#include "delay/nodes/Phaser.h"
#include "delay/nodes/PitchShifter.h"
#include "delay/nodes/Reverser.h"
#include "delay/nodes/StereoGain.h"
#include "delay/nodes/Waveshaper.h"
#include "fx/graph/Graph.h"
#include "fx/nodes/Chorus.h"
#include "fx/nodes/Gain.h"
#include "fx/nodes/IIRFilter.h"

namespace
{
template <typename NodeType>
NodeType* add (qzfx::Graph& graph, NodeType* node, const juce::String& name)
{
    // The graph takes ownership of the node; the typed pointer returned is kept in a member and
    // does not own it.
    graph.addProcessor (node);
    node->setName (name);
    return node;
}

// Every connection of the module joins channels 0-1 to channels 0-1.
void connect (qzfx::Graph& graph, juce::uint32 from, juce::uint32 to)
{
    graph.connect (from, to, 0, 0);
}
} // namespace

qzfx::Graph* DelayModule::buildGraph()
{
    using qzfx::IIRFilter;

    graph = new qzfx::Graph (1);
    graph->setName ("DelayModule.graph");

    delay = add (*graph, new qzfx::Delay(), "delay");
    delayR = add (*graph, new qzfx::Delay(), "delayR");
    // The two heads run in the same blocks: their feedback filters share a pass.
    delay->pairWith (delayR);
    delayStereoGainL = add (*graph, new qzfx::StereoGain(), "delayStereoGainL");
    delayStereoGainR = add (*graph, new qzfx::StereoGain(), "delayStereoGainR");
    reverser = add (*graph, new qzfx::Reverser(), "reverser");
    forwardGain = add (*graph, new qzfx::Gain(), "forwardGain");
    reverseGain = add (*graph, new qzfx::Gain(), "reverseGain");
    // The effects chain is a nested graph with its own input and output nodes, added as a single
    // node of the module graph.
    delayFXGraph = add (*graph, new qzfx::Graph (1), "delayFXGraph");

    auto& fx = *delayFXGraph;
    delaySaturation = add (fx, new qzfx::Waveshaper(), "delaySaturation");
    // Each post filter offers only its Butterworth type, while the EQ bands below offer peak, low
    // shelf and high shelf. These two post filters are the ones writeCutoffFilters drives from the
    // front-panel cutoffs.
    delayPostLPF = add (fx, new IIRFilter (juce::Array<int> { IIRFilter::LowPassButterworth }), "delayPostLPF");
    delayPostHPF = add (fx, new IIRFilter (juce::Array<int> { IIRFilter::HighPassButterworth }), "delayPostHPF");

    for (int band = 0; band < 3; ++band)
        delayEQBand[band] = add (fx, new IIRFilter (juce::Array<int> { IIRFilter::Peak, IIRFilter::LowShelf, IIRFilter::HighShelf }),
                                 "delayEQBand[" + juce::String (band) + "]");

    delayChorus = add (fx, new qzfx::Chorus(), "delayChorus");
    delayPhaser = add (fx, new qzfx::Phaser(), "delayPhaser");
    downsampler = add (fx, new qzfx::Downsampler(), "downsampler");
    widenerGraph = add (fx, new qzfx::Graph (1), "widenerGraph");

    auto& widener = *widenerGraph;
    // widenerLevel feeds both voices, so it sets the level of the whole widened signal before the
    // pitch shifters.
    widenerLevel = add (widener, new qzfx::Gain(), "widenerLevel");
    widenerPitch1 = add (widener, new qzfx::PitchShifter(), "widenerPitch1");
    widenerGain1 = add (widener, new qzfx::StereoGain(), "widenerGain1");
    widenerPitch2 = add (widener, new qzfx::PitchShifter(), "widenerPitch2");
    widenerGain2 = add (widener, new qzfx::StereoGain(), "widenerGain2");
    widenerLPF = add (widener, new IIRFilter (juce::Array<int> { IIRFilter::LowPassButterworth }), "widenerLPF");

    // The widener: two pitch-shifted voices summed into one low-pass.
    connect (widener, widener.getInputNodeId(), widenerLevel->nodeId);
    connect (widener, widenerLevel->nodeId, widenerPitch1->nodeId);
    connect (widener, widenerPitch1->nodeId, widenerGain1->nodeId);
    connect (widener, widenerGain1->nodeId, widenerLPF->nodeId);
    connect (widener, widenerLPF->nodeId, widener.getOutputNodeId());
    connect (widener, widenerLevel->nodeId, widenerPitch2->nodeId);
    connect (widener, widenerPitch2->nodeId, widenerGain2->nodeId);
    connect (widener, widenerGain2->nodeId, widenerLPF->nodeId);

    // The effects chain, in series.
    connect (fx, fx.getInputNodeId(), delaySaturation->nodeId);
    connect (fx, delaySaturation->nodeId, delayPostLPF->nodeId);
    connect (fx, delayPostLPF->nodeId, delayPostHPF->nodeId);
    connect (fx, delayPostHPF->nodeId, delayEQBand[0]->nodeId);
    connect (fx, delayEQBand[0]->nodeId, delayEQBand[1]->nodeId);
    connect (fx, delayEQBand[1]->nodeId, delayEQBand[2]->nodeId);
    connect (fx, delayEQBand[2]->nodeId, delayChorus->nodeId);
    connect (fx, delayChorus->nodeId, delayPhaser->nodeId);
    connect (fx, delayPhaser->nodeId, downsampler->nodeId);
    connect (fx, downsampler->nodeId, widenerGraph->nodeId);
    connect (fx, widenerGraph->nodeId, fx.getOutputNodeId());

    // delayGain is added to the outer graph only after the effects graph is filled; it scales the
    // effects' output before the module output.
    delayGain = add (*graph, new qzfx::Gain(), "delayGain");

    // Forward path, its two delays summed into the effects; the reverse path feeds the delays
    // and the effects.
    auto& module = *graph;
    // Each forward head gets its own stereo matrix: forwardGain feeds delayStereoGainL into delay
    // and delayStereoGainR into delayR. Both heads' outputs meet at the effects graph's input.
    connect (module, module.getInputNodeId(), forwardGain->nodeId);
    connect (module, forwardGain->nodeId, delayStereoGainL->nodeId);
    connect (module, delayStereoGainL->nodeId, delay->nodeId);
    connect (module, delay->nodeId, delayFXGraph->nodeId);
    connect (module, delayFXGraph->nodeId, delayGain->nodeId);
    // The only connection into the module's output comes from delayGain, so the module outputs
    // processed signal alone; no dry path passes through this graph.
    connect (module, delayGain->nodeId, module.getOutputNodeId());
    connect (module, forwardGain->nodeId, delayStereoGainR->nodeId);
    connect (module, delayStereoGainR->nodeId, delayR->nodeId);
    connect (module, delayR->nodeId, delayFXGraph->nodeId);
    // The reverse path skips forwardGain: the input goes to the reverser, then reverseGain, which
    // feeds both stereo matrices, and so both delays, as well as the effects graph directly.
    connect (module, module.getInputNodeId(), reverser->nodeId);
    connect (module, reverser->nodeId, reverseGain->nodeId);
    connect (module, reverseGain->nodeId, delayStereoGainL->nodeId);
    connect (module, reverseGain->nodeId, delayStereoGainR->nodeId);
    connect (module, reverseGain->nodeId, delayFXGraph->nodeId);

    // The nodes start with the front panel's values.
    for (auto* parameter : listenedParameters())
        if (parameter != nullptr)
            parameterValueChanged (parameter->getParameterIndex(), -1.0f);

    return graph;
}
