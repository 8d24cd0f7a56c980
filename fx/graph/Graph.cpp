// The graph as a node: its parameters, its children and their wiring, preparation, and the
// latency it reports. The run order is worked out in GraphRenderSequence.cpp and run in
// GraphProcessing.cpp.

#include "fx/graph/Graph.h"

#include "fx/processor/DspParameter.h"

#include <algorithm>
#include <functional>

namespace qzfx
{

Graph::Graph (int numIns)
    : Processor (numIns, 1),
      muteParameter (new qzfx::DspParameter<juce::AudioParameterBool> (juce::ParameterID ("mute", 1), "Mute", false)),
      bypassParameter (new qzfx::DspParameter<juce::AudioParameterBool> (juce::ParameterID ("bypass", 1), "Bypass", false)),
      fadeTimeParameter (new qzfx::DspParameter<juce::AudioParameterFloat> (juce::ParameterID ("fadeTime", 1), "Mute/Bypass Fade Time",
                                                        juce::NormalisableRange<float> (0.0f, 1000.0f, 0.0f, 0.30103f), 10.0f,
                                                        juce::AudioParameterFloatAttributes()
                                                            .withLabel ("ms")
                                                            .withStringFromValueFunction ([] (float v, int) { return juce::String (v, 1); })))
{
    for (auto* p : std::initializer_list<juce::AudioProcessorParameter*> { muteParameter, bypassParameter, fadeTimeParameter })
    {
        addParameter (p);
        p->addListener (this);
    }

    dryRamp.jumpTo (0.0f);
    wetRamp.jumpTo (0.0f);
}

Graph::~Graph()
{
    for (auto* p : std::initializer_list<juce::AudioProcessorParameter*> { muteParameter, bypassParameter, fadeTimeParameter })
        p->removeListener (this);

    for (auto* p : childProcessors)
        p->removeListener (this);

    renderSteps.clear();
    renderInputs.clear();
    connections.clear();

    // The last added first; each leaves the list before it is deleted.
    while (! childProcessors.empty())
    {
        std::unique_ptr<Processor> child (childProcessors.back());
        childProcessors.pop_back();
    }
}

juce::uint32 Graph::getInputNodeId() const noexcept   { return audioInputNodeId; }
juce::uint32 Graph::getOutputNodeId() const noexcept  { return audioOutputNodeId; }

int Graph::fadeLengthSamples() const noexcept
{
    // Rounded rather than truncated: the parameter stores a normalised value, so 10 ms comes
    // back as 9.9999 ms, and 10 ms at 48 kHz must still be 480 samples.
    return juce::roundToInt ((fadeTimeParameter->get() / 1000.0f) * sampleRate);
}

//==============================================================================
void Graph::addProcessor (Processor* processor)
{
    jassert (processor != nullptr);
    if (processor == nullptr)
        return;

    const ScopedParentLock lock (*this);

    // Added twice, it would be deleted twice.
    const auto alreadyAdded = std::find (childProcessors.begin(), childProcessors.end(), processor) != childProcessors.end();
    jassert (! alreadyAdded);
    if (alreadyAdded)
        return;

    childProcessors.push_back (processor);
    processor->nodeId = ++lastNodeId;
    processor->addListener (this);   // hears the child's latency changes
    processor->setNonRealtime (isNonRealtime());
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    for (int o = 0; o < processor->getNumControlOutputs(); ++o)
        processor->setControlOutputBus (o, nextControlBusId++);

    rebuildRenderSequence();
}

void Graph::connect (juce::uint32 source, juce::uint32 destination, int sourceChannel, int destinationChannel)
{
    const ScopedParentLock lock (*this);

    for (int k = 0; k < 2; ++k)
    {
        const Connection c { { source, sourceChannel + k }, { destination, destinationChannel + k } };
        const auto at = std::lower_bound (connections.begin(), connections.end(), c);

        if (! isConnectionLegal (c) || (at != connections.end() && *at == c))
            break;

        connections.insert (at, c);
    }

    rebuildRenderSequence();
}

bool Graph::isConnected (const Connection& c) const noexcept
{
    return std::binary_search (connections.begin(), connections.end(), c);
}

Processor* Graph::findChild (juce::uint32 id) const noexcept
{
    for (auto* p : childProcessors)
        if (p->nodeId == id)
            return p;

    return nullptr;
}

int Graph::numNodeChannels (juce::uint32 id, bool outputs) const noexcept
{
    // The audio input node has the graph's inputs as its outputs, the output node the reverse.
    if (id == audioInputNodeId)
        return outputs ? 2 * getNumInputBuses() : 0;

    if (id == audioOutputNodeId)
        return outputs ? 0 : 2 * getNumOutputBuses();

    if (const auto* p = findChild (id))
        return outputs ? p->getTotalNumOutputChannels() : p->getTotalNumInputChannels();

    return -1;
}

bool Graph::isConnectionLegal (const Connection& c) const noexcept
{
    return c.source.channel >= 0
        && c.destination.channel >= 0
        && c.source.nodeId != c.destination.nodeId
        && c.source.channel < numNodeChannels (c.source.nodeId, true)
        && c.destination.channel < numNodeChannels (c.destination.nodeId, false);
}

juce::Array<Processor*> Graph::getChildProcessors()
{
    juce::Array<Processor*> children;

    for (auto* p : childProcessors)
        children.add (p);

    return children;
}

void Graph::setPositionInfo (const juce::AudioPlayHead::PositionInfo& info)
{
    // The node list is taken when the graph is edited: a cast per node and block costs more
    // than the nodes that use the position.
    for (auto* p : childProcessors)
        p->setPositionInfo (info);
}

//==============================================================================
void Graph::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedParentLock lock (*this);

    sampleRate = newSampleRate;
    blockSize = juce::jmax (1, maximumBlockSize);

    dryRamp.setLength (fadeLengthSamples());
    wetRamp.setLength (fadeLengthSamples());
    dryRamp.jumpToTarget();
    wetRamp.jumpToTarget();

    const auto ins = 2 * getNumInputBuses();
    const auto outs = 2 * getNumOutputBuses();
    dryDelayChannels = juce::jmin (ins, outs);
    dryDelay.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) dryDelayChannels });

    // The dry copy holds every channel of a block (a side chain included), not just the
    // delayed pair, so that extra channels can be passed through.
    dryBuffer.setSize (juce::jmax (ins, outs), blockSize, false, true, false);

    prepareChildren();
    rebuildRenderSequence();

    ensureDryDelayCapacity();
    reset();
}

void Graph::prepareChildren()
{
    for (auto* p : childProcessors)
    {
        p->setRateAndBufferSizeDetails (sampleRate, blockSize);
        p->prepareToPlay (sampleRate, blockSize);
    }
}

void Graph::releaseResources()
{
    const ScopedParentLock lock (*this);

    for (auto* p : childProcessors)
        p->releaseResources();
}

void Graph::finishFades()
{
    const ScopedParentLock lock (*this);
    dryRamp.jumpToTarget();
    wetRamp.jumpToTarget();
}

void Graph::reset()
{
    const ScopedParentLock lock (*this);

    const auto bypass = isBypassOn();
    const auto mute = isMuteOn();
    dryRamp.jumpTo (bypass && ! mute ? 1.0f : 0.0f);
    wetRamp.jumpTo (bypass || mute ? 0.0f : 1.0f);

    dryDelay.reset();
    dryDelay.setDelay ((float) juce::jlimit (0, dryDelay.getMaximumDelayInSamples(), innerLatency));
    primeWetPathPending = false;

    resetChildren();
}

void Graph::resetChildren()
{
    for (auto* p : childProcessors)
        p->reset();

    for (auto& d : compensationDelays)
        d.clear();
}

void Graph::setNonRealtime (bool isNonRealtime) noexcept
{
    const ScopedParentLock lock (*this);
    Processor::setNonRealtime (isNonRealtime);

    for (auto* p : childProcessors)
        p->setNonRealtime (isNonRealtime);
}

//==============================================================================
void Graph::parameterValueChanged (int parameterIndex, float)
{
    const ScopedParentLock lock (*this);

    if (parameterIndex == fadeTimeParameter->getParameterIndex())
    {
        // A fade in progress ends at once.
        dryRamp.setLength (fadeLengthSamples());
        wetRamp.setLength (fadeLengthSamples());
        dryRamp.jumpToTarget();
        wetRamp.jumpToTarget();
        return;
    }

    if (parameterIndex == bypassParameter->getParameterIndex() || parameterIndex == muteParameter->getParameterIndex())
        updateRampTargets();
}

void Graph::updateRampTargets()
{
    const auto bypass = isBypassOn();
    const auto mute = isMuteOn();
    const auto wetWasOn = wetRamp.getTargetValue() >= 0.5f;

    dryRamp.setTarget (bypass && ! mute ? 1.0f : 0.0f);
    wetRamp.setTarget (bypass || mute ? 0.0f : 1.0f);

    // Only a change that switches the processed path back on restarts it; a repeated "off"
    // notification must not reset running nodes.
    if (! wetWasOn && ! (bypass || mute))
    {
        resetChildren();
        primeWetPathPending = innerLatency > 0;
    }
}

void Graph::parameterGestureChanged (int, bool) {}
void Graph::audioProcessorParameterChanged (juce::AudioProcessor*, int, float) {}

void Graph::audioProcessorChanged (juce::AudioProcessor* source, const juce::AudioProcessorListener::ChangeDetails& details)
{
    if (! details.latencyChanged)
        return;

    juce::ignoreUnused (source);
    const ScopedParentLock lock (*this);

    // A child's latency changed: re-time the compensation of parallel paths, then take the
    // result.
    rebuildRenderSequence();
    updateLatency (true);
}

void Graph::updateLatency (bool recursive)
{
    const ScopedParentLock lock (*this);

    if (recursive)
    {
        // Depth first, each processor before its own children.
        std::function<void (Processor&)> visit = [&visit] (Processor& p)
        {
            for (auto* child : p.getChildProcessors())
            {
                if (auto* g = dynamic_cast<Graph*> (child))
                    g->updateLatency (false);

                visit (*child);
            }
        };

        visit (*this);
    }

    const auto newLatency = renderLatency;
    const auto changed = newLatency != innerLatency;
    innerLatency = newLatency;
    setLatencySamples (innerLatency);

    // The dry path is re-timed (and its history dropped) only when the latency changed: this
    // runs again after every preparation and state change, and clearing a running dry path with
    // an unchanged latency would cut a hole into the bypassed signal.
    if (ensureDryDelayCapacity() || changed)
        dryDelay.reset();

    dryDelay.setDelay ((float) juce::jmax (0, innerLatency));
}

bool Graph::ensureDryDelayCapacity()
{
    const auto needed = 2 * (blockSize + juce::jmax (0, innerLatency));
    const auto grow = dryDelay.getMaximumDelayInSamples() < needed;

    if (grow)
        dryDelay.setMaximumDelayInSamples (needed);   // also clears it

    // Priming replays the last innerLatency samples: keep room for them off the audio thread.
    const auto channels = juce::jmax (2 * getNumInputBuses(), 2 * getNumOutputBuses());
    if (primeBuffer.getNumChannels() < channels || primeBuffer.getNumSamples() < innerLatency)
        primeBuffer.setSize (channels, juce::jmax (1, innerLatency), false, true, false);

    if (dryBuffer.getNumChannels() < channels)
        dryBuffer.setSize (channels, juce::jmax (dryBuffer.getNumSamples(), blockSize), false, true, false);

    return grow;
}

} // namespace qzfx
