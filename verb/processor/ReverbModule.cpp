/*
 * Builds the reverb's processing graph and keeps its pre-delay node in step with the
 * "reverbPreDelay" parameter. buildGraph creates the top graph, nests a convolution subgraph and
 * an algorithmic subgraph fed in parallel from one delay line, and wires both into a shared tone
 * filter, chorus mix and final gain. It also records the longest built-in impulse response for the
 * processor's tail length. parameterValueChanged is called once at the end of the build and again
 * by the processor on later changes, and each time it copies the pre-delay value into the node.
 */
#include "verb/processor/ReverbModule.h"

#include "conv/Convolution.h"
#include "framework/embedded/EmbeddedArchives.h"
#include "fx/core/ApproximatelyEqual.h"
#include "fx/graph/Graph.h"
#include "fx/nodes/Chorus.h"
#include "fx/nodes/DelayLine.h"
#include "fx/nodes/DryWetMixer.h"
#include "fx/nodes/Gain.h"
#include "fx/nodes/IIRFilter.h"
#include "fx/reverb/AlgorithmicReverb.h"

#include <algorithm>

namespace
{
// Adds a node to a graph and names it right after, as every graph builder here does.
template <typename NodeType>
NodeType* add (qzfx::Graph& graph, NodeType* node, const char* name)
{
    graph.addProcessor (node);
    node->setName (name);
    return node;
}
} // namespace

void ReverbModule::buildGraph()
{
    graph = new qzfx::Graph (1);
    graph->setName ("ReverbModule.graph");

    // The archive lives only for the build: the convolution node copies what it reads.
    auto impulseResponses = openEmbeddedArchive ("irs.dat");
    // Sorting puts the impulse responses in filename order before the convolution node reads them;
    // a missing archive reaches the node as null.
    if (impulseResponses != nullptr)
        impulseResponses->sortEntriesByFilename();

    preDelay = add (*graph, new qzfx::DelayLine (qzfx::DelayLine::milliseconds, 1000.0f), "preDelay");

    convolutionGraph = add (*graph, new qzfx::Graph (1), "convolutionGraph");
    convolution = add (*convolutionGraph, new qzfx::Convolution (impulseResponses.get()), "convolution");
    convolutionGain = add (*convolutionGraph, new qzfx::Gain(), "convolutionGain");

    // Responses without a positive sample rate are skipped, which also avoids dividing by zero;
    // for example, 96000 samples at 48000 Hz count as 2 seconds.
    for (auto* response : convolution->getImpulseResponses())
        if (response != nullptr && response->getSampleRate() > 0.0)
            longestImpulseResponseSeconds = std::max (longestImpulseResponseSeconds,
                                                      response->getAudio().getNumSamples() / response->getSampleRate());

    convolutionGraph->connect (convolutionGraph->getInputNodeId(), convolution->nodeId, 0, 0);
    convolutionGraph->connect (convolution->nodeId, convolutionGain->nodeId, 0, 0);
    convolutionGraph->connect (convolutionGain->nodeId, convolutionGraph->getOutputNodeId(), 0, 0);

    algorithmicGraph = add (*graph, new qzfx::Graph (1), "algorithmicGraph");
    algorithmicReverb = add (*algorithmicGraph, new qzfx::AlgorithmicReverb(), "algorithmicReverb");
    algorithmicGain = add (*algorithmicGraph, new qzfx::Gain(), "algorithmicGain");
    algorithmicGraph->connect (algorithmicGraph->getInputNodeId(), algorithmicReverb->nodeId, 0, 0);
    algorithmicGraph->connect (algorithmicReverb->nodeId, algorithmicGain->nodeId, 0, 0);
    algorithmicGraph->connect (algorithmicGain->nodeId, algorithmicGraph->getOutputNodeId(), 0, 0);

    toneFilter = add (*graph, new qzfx::IIRFilter ({ qzfx::IIRFilter::HighShelf }, 0), "reverbToneFilter");
    chorusDryWetMix = add (*graph, new qzfx::DryWetMixer(), "reverbChorusDryWetMix");
    chorus = add (*graph, new qzfx::Chorus(), "reverbChorus");
    reverbGain = add (*graph, new qzfx::Gain(), "reverbGain");

    const auto input = graph->getInputNodeId();
    const auto output = graph->getOutputNodeId();

    graph->connect (input, preDelay->nodeId, 0, 0);
    graph->connect (preDelay->nodeId, convolutionGraph->nodeId, 0, 0);
    // This connection and the one from algorithmicGraph both land on the tone filter's input 0,
    // which is how the two branches are summed.
    graph->connect (convolutionGraph->nodeId, toneFilter->nodeId, 0, 0);
    graph->connect (toneFilter->nodeId, chorusDryWetMix->nodeId, 0, 0);
    graph->connect (chorusDryWetMix->nodeId, reverbGain->nodeId, 0, 0);
    graph->connect (reverbGain->nodeId, output, 0, 0);
    graph->connect (preDelay->nodeId, algorithmicGraph->nodeId, 0, 0);
    graph->connect (algorithmicGraph->nodeId, toneFilter->nodeId, 0, 0);
    // The tone filter's output goes to the mixer's input 0 (dry) and to the chorus.
    graph->connect (toneFilter->nodeId, chorus->nodeId, 0, 0);
    // The chorus enters the mixer on input 2, its wet input.
    graph->connect (chorus->nodeId, chorusDryWetMix->nodeId, 0, 2);

    // Pushes the current pre-delay now, since no parameter change may follow the build.
    if (preDelayParam != nullptr)
        parameterValueChanged (preDelayParam->getParameterIndex(), -1.0f);
}

void ReverbModule::parameterValueChanged (int parameterIndex, float)
{
    // Returns early before the build, while the node has no delay-time parameter, and for any
    // other parameter.
    if (preDelayParam == nullptr || preDelay == nullptr || preDelay->delayTime == nullptr
        || parameterIndex != preDelayParam->getParameterIndex())
        return;

    juce::RangedAudioParameter* target = preDelay->delayTime;
    const auto& range = target->getNormalisableRange();
    // The value is clamped to the node's own range before it is normalised, so an out-of-range
    // value maps to the nearest end.
    const auto normalised = range.convertTo0to1 (juce::jlimit (range.start, range.end, preDelayParam->get()));

    // Skipping an unchanged value avoids a needless host notification, for example when the build
    // pushes the value the node already holds.
    if (! qzfx::approximatelyEqual (target->getValue(), normalised))
        target->setValueNotifyingHost (normalised);
}
