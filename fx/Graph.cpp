#include "fx/Graph.h"

namespace qzfx
{

using IOProcessor = juce::AudioProcessorGraph::AudioGraphIOProcessor;

Graph::Graph (int numIns)
    : Processor (numIns, 1),
      muteParameter (new juce::AudioParameterBool (juce::ParameterID ("mute", 1), "Mute", false)),
      bypassParameter (new juce::AudioParameterBool (juce::ParameterID ("bypass", 1), "Bypass", false)),
      fadeTimeParameter (new juce::AudioParameterFloat (juce::ParameterID ("fadeTime", 1), "Mute/Bypass Fade Time",
                                                        juce::NormalisableRange<float> (0.0f, 1000.0f, 0.0f, 0.30103f), 10.0f,
                                                        juce::AudioParameterFloatAttributes()
                                                            .withLabel ("ms")
                                                            .withStringFromValueFunction ([] (float v, int) { return juce::String (v, 1); })))
{
    innerGraph.setPlayConfigDetails (2 * getNumInputBuses(), 2 * getNumOutputBuses(), sampleRate, blockSize);
    audioInputNode = innerGraph.addNode (std::make_unique<IOProcessor> (IOProcessor::audioInputNode));
    audioOutputNode = innerGraph.addNode (std::make_unique<IOProcessor> (IOProcessor::audioOutputNode));

    // The inner graph recomputes its latency whenever it rebuilds (at once on the message
    // thread, later otherwise); follow it from there.
    innerGraph.addListener (this);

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

    innerGraph.removeListener (this);

    for (auto* node : innerGraph.getNodes())
        node->getProcessor()->removeListener (this);

    audioInputNode = nullptr;
    audioOutputNode = nullptr;
    innerGraph.clear();
}

juce::uint32 Graph::getInputNodeId() const noexcept   { return audioInputNode->nodeID.uid; }
juce::uint32 Graph::getOutputNodeId() const noexcept  { return audioOutputNode->nodeID.uid; }

bool Graph::isBypassOn() const noexcept   { return bypassParameter->get(); }
bool Graph::isMuteOn() const noexcept     { return muteParameter->get(); }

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

    auto node = innerGraph.addNode (std::unique_ptr<juce::AudioProcessor> (processor));
    if (node == nullptr)
        return;

    processor->nodeId = node->nodeID.uid;
    processor->addListener (this);   // hears the child's latency changes
    processor->setNonRealtime (isNonRealtime());
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    for (int o = 0; o < processor->getNumControlOutputs(); ++o)
        processor->setControlOutputBus (o, nextControlBusId++);
}

void Graph::connect (juce::uint32 source, juce::uint32 destination, int sourceChannel, int destinationChannel)
{
    const ScopedParentLock lock (*this);

    for (int k = 0; k < 2; ++k)
    {
        const juce::AudioProcessorGraph::Connection c { { juce::AudioProcessorGraph::NodeID (source), sourceChannel + k },
                                                        { juce::AudioProcessorGraph::NodeID (destination), destinationChannel + k } };
        if (! innerGraph.addConnection (c))
            return;
    }
}

juce::Array<Processor*> Graph::getChildProcessors()
{
    juce::Array<Processor*> children;

    for (auto* node : innerGraph.getNodes())
        if (auto* p = dynamic_cast<Processor*> (node->getProcessor()))
            children.add (p);

    // Nodes are kept sorted by id, which is the order of addProcessor calls.
    return children;
}

void Graph::setPositionInfo (const juce::AudioPlayHead::PositionInfo& info)
{
    for (auto* node : innerGraph.getNodes())
        if (auto* p = dynamic_cast<Processor*> (node->getProcessor()))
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

    innerGraph.setPlayConfigDetails (ins, outs, sampleRate, blockSize);
    innerGraph.prepareToPlay (sampleRate, blockSize);

    ensureDryDelayCapacity();
    reset();
}

void Graph::releaseResources()
{
    const ScopedParentLock lock (*this);
    innerGraph.releaseResources();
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

    innerGraph.reset();
}

void Graph::setNonRealtime (bool isNonRealtime) noexcept
{
    const ScopedParentLock lock (*this);
    Processor::setNonRealtime (isNonRealtime);

    // The inner graph itself always counts as real-time. Offline, JUCE's graph would wait on the
    // audio thread until the message thread has rebuilt it, and that rebuild prepares our nodes,
    // which take the processing lock the audio thread holds: a hang. Not yet rebuilt, it gives
    // one silent block instead. The nodes still learn the mode.
    for (auto* node : innerGraph.getNodes())
        node->getProcessor()->setNonRealtime (isNonRealtime);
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
        innerGraph.reset();
        primeWetPathPending = innerLatency > 0;
    }
}

void Graph::parameterGestureChanged (int, bool) {}
void Graph::audioProcessorParameterChanged (juce::AudioProcessor*, int, float) {}

void Graph::audioProcessorChanged (juce::AudioProcessor* source, const juce::AudioProcessorListener::ChangeDetails& details)
{
    if (! details.latencyChanged)
        return;

    const ScopedParentLock lock (*this);

    if (source == &innerGraph)
    {
        // The inner graph rebuilt with a new latency.
        updateLatency (false);
        return;
    }

    // A child's latency changed: make the inner graph rebuild its order and its compensation
    // delays (synchronously on the message thread), then take the result.
    innerGraph.removeIllegalConnections (juce::AudioProcessorGraph::UpdateKind::sync);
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

    const auto newLatency = innerGraph.getLatencySamples();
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

//==============================================================================
void Graph::primeWetPath (int numChannels)
{
    const auto latency = innerLatency;
    const auto delayChannels = dryDelayChannels;

    primeBuffer.setSize (juce::jmax (numChannels, primeBuffer.getNumChannels()),
                         juce::jmax (latency, primeBuffer.getNumSamples()), false, false, true);

    // The last `latency` dry input samples, in time order, read without moving the delay line.
    for (int c = 0; c < numChannels; ++c)
    {
        auto* dest = primeBuffer.getWritePointer (c);

        if (c < delayChannels)
            for (int j = 0; j < latency; ++j)
                dest[j] = dryDelay.popSample (c, (float) (latency - j), false);
        else
            juce::FloatVectorOperations::clear (dest, latency);
    }

    dryDelay.setDelay ((float) latency);

    for (int start = 0; start < latency; start += blockSize)
    {
        const auto length = juce::jmin (blockSize, latency - start);
        juce::AudioBuffer<float> piece (primeBuffer.getArrayOfWritePointers(), numChannels, start, length);
        primeMidi.clear();
        innerGraph.processBlock (piece, primeMidi);
    }
}

void Graph::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const ScopedParentLock lock (*this);

    const auto ins = 2 * getNumInputBuses();
    const auto outs = 2 * getNumOutputBuses();
    const auto numChannels = buffer.getNumChannels();
    const auto n = buffer.getNumSamples();
    const auto latency = juce::jlimit (0, dryDelay.getMaximumDelayInSamples(), innerLatency);
    const auto mute = isMuteOn();
    const auto bypass = isBypassOn();
    const auto ramping = dryRamp.isRunning() || wetRamp.isRunning();
    const auto outChannels = juce::jmin (juce::jmax (1, outs), numChannels);

    if (latency > 0 && primeWetPathPending)
        primeWetPath (numChannels);

    primeWetPathPending = false;

    const auto needDry = latency > 0 || ramping || mute || bypass || numChannels > outs;

    if (needDry)
    {
        // Grows only when a block exceeds the prepared size or channel count.
        dryBuffer.setSize (juce::jmax (numChannels, dryBuffer.getNumChannels()),
                           juce::jmax (n, dryBuffer.getNumSamples()), true, false, true);

        for (int c = 0; c < numChannels; ++c)
            dryBuffer.copyFrom (c, 0, buffer, c, 0, n);
    }

    if (latency > 0)
    {
        const auto delayed = juce::jmin (dryDelayChannels, numChannels);

        for (int c = 0; c < delayed; ++c)
        {
            auto* d = dryBuffer.getWritePointer (c);

            for (int i = 0; i < n; ++i)
            {
                dryDelay.pushSample (c, d[i]);
                d[i] = dryDelay.popSample (c, (float) latency);
            }
        }

        for (int c = ins; c < juce::jmin (outs, numChannels); ++c)
            dryBuffer.clear (c, 0, n);
    }

    if (ramping)
    {
        innerGraph.processBlock (buffer, midi);

        for (int i = 0; i < n; ++i)
        {
            const auto dg = dryRamp.getNextValue();
            const auto wg = wetRamp.getNextValue();

            for (int c = 0; c < outChannels; ++c)
            {
                auto* out = buffer.getWritePointer (c);
                out[i] = out[i] * wg + dryBuffer.getReadPointer (c)[i] * dg;
            }
        }
    }
    else if (mute)
    {
        for (int c = 0; c < outChannels; ++c)
            buffer.clear (c, 0, n);
    }
    else if (bypass)
    {
        for (int c = 0; c < outChannels; ++c)
            buffer.copyFrom (c, 0, dryBuffer, c, 0, n);
    }
    else
    {
        innerGraph.processBlock (buffer, midi);
    }

    // Channels past the graph's outputs have no graph output: they carry their input.
    for (int c = outs; c < numChannels; ++c)
        buffer.copyFrom (c, 0, dryBuffer, c, 0, n);
}

} // namespace qzfx
