#include "fx/Graph.h"

#include "fx/DspParameter.h"
#include "fx/HotPath.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>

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
    outputInputs.clear();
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
        renderInner (piece);
    }
}

//==============================================================================
void Graph::CompensationDelay::addDelayed (float* destination, const float* source, int numSamples) noexcept
{
    const auto size = ring.size();

    for (int i = 0; i < numSamples; ++i)
    {
        destination[i] += ring[position];
        ring[position] = source[i];

        if (++position == size)
            position = 0;
    }
}

void Graph::CompensationDelay::clear() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    position = 0;
}

void Graph::rebuildRenderSequence()
{
    const ScopedParentLock lock (*this);

    const auto inputId = audioInputNodeId;
    const auto outputId = audioOutputNodeId;

    // Depth first from every node in id order (the IO nodes first): each node after all of its
    // sources. A loop is cut where the search comes back to a node it is in.
    std::vector<Processor*> order;
    std::vector<juce::uint32> visited;
    const auto isVisited = [&] (juce::uint32 id)
    {
        return std::find (visited.begin(), visited.end(), id) != visited.end();
    };

    std::function<void (juce::uint32)> visit = [&] (juce::uint32 id)
    {
        if (isVisited (id))
            return;

        visited.push_back (id);

        for (const auto& c : connections)
            if (c.destination.nodeId == id)
                visit (c.source.nodeId);

        if (auto* child = findChild (id))
            order.push_back (child);
    };

    visit (inputId);
    visit (outputId);

    for (auto* p : childProcessors)
        visit (p->nodeId);

    // Latency at each node's output, and where each input comes from.
    std::vector<int> outputLatency (order.size(), 0);
    const auto slotOf = [&] (juce::uint32 id)
    {
        for (size_t k = 0; k < order.size(); ++k)
            if (order[k]->nodeId == id)
                return (int) k;
        return -1;
    };

    DspVector<CompensationDelay> delays;

    const auto collectInputs = [&] (juce::uint32 destination, int& latencyIn)
    {
        DspVector<RenderInput> inputs;
        latencyIn = 0;

        for (const auto& c : connections)
        {
            if (c.destination.nodeId != destination)
                continue;

            const auto slot = c.source.nodeId == inputId ? -1 : slotOf (c.source.nodeId);

            if (slot < 0 && c.source.nodeId != inputId)
                continue;

            inputs.push_back ({ slot, c.source.channel, c.destination.channel, -1 });
            latencyIn = juce::jmax (latencyIn, slot < 0 ? 0 : outputLatency[(size_t) slot]);
        }

        for (auto& in : inputs)
        {
            const auto behind = latencyIn - (in.sourceSlot < 0 ? 0 : outputLatency[(size_t) in.sourceSlot]);

            if (behind > 0)
            {
                in.delayIndex = (int) delays.size();
                delays.push_back ({ DspVector<float> ((size_t) behind, 0.0f), 0 });
            }
        }

        return inputs;
    };

    DspVector<RenderStep> steps;

    for (size_t k = 0; k < order.size(); ++k)
    {
        auto* p = order[k];
        int latencyIn = 0;
        auto inputs = collectInputs (p->nodeId, latencyIn);
        outputLatency[k] = latencyIn + p->getLatencySamples();

        const auto channels = juce::jmax (1, p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
        steps.push_back ({ p, channels, 0, false, false, true, std::move (inputs), {} });
    }

    int latency = 0;
    auto toOutput = collectInputs (outputId, latency);

    // A node whose one source is read by no node after it takes over the source's buffer (the
    // earlier readers have copied it): a chain of nodes, bypassed ones included, runs in one
    // buffer without copies. A node of fewer channels runs in the buffer's first ones (a stereo
    // node after the ducker's four channels).
    constexpr auto readByOutput = std::numeric_limits<int>::max();
    std::vector<int> lastReader (steps.size(), -1);

    for (size_t k = 0; k < steps.size(); ++k)
        for (const auto& in : steps[k].inputs)
            if (in.sourceSlot >= 0)
                lastReader[(size_t) in.sourceSlot] = juce::jmax (lastReader[(size_t) in.sourceSlot], (int) k);

    for (const auto& in : toOutput)
        if (in.sourceSlot >= 0)
            lastReader[(size_t) in.sourceSlot] = readByOutput;

    // A compensation delay keeps what it is fed, so its source is always rendered.
    const auto markDelayedSources = [&steps] (const DspVector<RenderInput>& inputs)
    {
        for (const auto& in : inputs)
            if (in.sourceSlot >= 0 && in.delayIndex >= 0)
                steps[(size_t) in.sourceSlot].mayBeSilent = false;
    };

    for (const auto& step : steps)
        markDelayedSources (step.inputs);

    markDelayedSources (toOutput);

    const auto inPlaceSource = [&] (const RenderStep& step, int slot)
    {
        if (step.inputs.empty())
            return -1;

        const auto source = step.inputs.front().sourceSlot;

        if (source < 0 || lastReader[(size_t) source] != slot || steps[(size_t) source].numChannels < step.numChannels
            || ! takesOneSourceOneToOne (step, source))
            return -1;

        return source;
    };

    // A buffer no later step reads is handed to the next node that needs one, the one read
    // last first: a block then runs through a few buffers that stay in the caches instead of
    // touching one per node, which costs most once the caches have gone cold between blocks.
    std::vector<int> bufferChannels;  // per buffer: its channel count
    std::vector<int> bufferLastUse;   // per buffer: the last step that writes or reads it
    std::vector<int> inPlaceSources (steps.size(), -1);

    for (size_t k = 0; k < steps.size(); ++k)
    {
        auto& step = steps[k];
        const auto source = inPlaceSource (step, (int) k);
        inPlaceSources[k] = source;
        step.inPlace = source >= 0;
        const auto lastUse = juce::jmax ((int) k, lastReader[k]);

        if (step.inPlace)
        {
            step.bufferIndex = steps[(size_t) source].bufferIndex;
            auto& use = bufferLastUse[(size_t) step.bufferIndex];
            use = juce::jmax (use, lastUse);
            continue;
        }

        // Free once its last reader has run: this step's own inputs are still read while it
        // gathers them, so a buffer read by this step is not free for it.
        int chosen = -1;

        for (size_t b = 0; b < bufferChannels.size(); ++b)
            if (bufferLastUse[b] < (int) k && bufferChannels[b] >= step.numChannels
                && (chosen < 0 || bufferLastUse[b] > bufferLastUse[(size_t) chosen]))
                chosen = (int) b;

        if (chosen < 0)
        {
            chosen = (int) bufferChannels.size();
            bufferChannels.push_back (step.numChannels);
            bufferLastUse.push_back (-1);
        }

        step.bufferIndex = chosen;
        bufferLastUse[(size_t) chosen] = lastUse;
    }

    // The first input into a channel is copied, later ones added; channels without one cleared.
    const auto planWrites = [&steps] (DspVector<RenderInput>& inputs, int channels, DspVector<int>& unfed)
    {
        std::vector<bool> fed ((size_t) juce::jmax (0, channels), false);

        for (auto& in : inputs)
        {
            in.sourceBuffer = in.sourceSlot >= 0 ? steps[(size_t) in.sourceSlot].bufferIndex : -1;
            in.firstWrite = in.destinationChannel < channels && ! fed[(size_t) in.destinationChannel];

            if (in.firstWrite)
                fed[(size_t) in.destinationChannel] = true;
        }

        unfed.clear();

        for (int c = 0; c < channels; ++c)
            if (! fed[(size_t) c])
                unfed.push_back (c);
    };

    const auto outputChannels = juce::jmax (1, 2 * getNumOutputBuses());

    for (auto& step : steps)
        planWrites (step.inputs, step.numChannels, step.unfedChannels);

    DspVector<int> unfedOutputs;
    planWrites (toOutput, outputChannels, unfedOutputs);
    const auto chainChannels = planBlockChain (steps, toOutput, inPlaceSources);

    // The step buffers and the output scratch share one run of DspMemory, cleared: the pages a
    // block's buffers take are then few, and together.
    const auto numBufferChannels = std::accumulate (bufferChannels.begin(), bufferChannels.end(), outputChannels);
    DspVector<float> storage ((size_t) numBufferChannels * (size_t) blockSize, 0.0f);
    DspVector<juce::AudioBuffer<float>> buffers;
    buffers.reserve (bufferChannels.size());
    std::vector<float*> pointers;
    auto* next = storage.data();

    const auto referToStorage = [&] (int channels)
    {
        pointers.assign ((size_t) channels, nullptr);

        for (auto& p : pointers)
        {
            p = next;
            next += blockSize;
        }

        return juce::AudioBuffer<float> (pointers.data(), channels, blockSize);
    };

    for (auto channels : bufferChannels)
        buffers.push_back (referToStorage (channels));

    outputScratch = referToStorage (outputChannels);
    bufferStorage = std::move (storage);

    outputReadsInput = std::any_of (toOutput.begin(), toOutput.end(), [] (const RenderInput& in) { return in.sourceSlot < 0; });
    blockChannels = chainChannels;
    blockPointers.assign ((size_t) chainChannels, nullptr);
    silentSteps.assign (steps.size(), 0);
    renderSteps = std::move (steps);
    outputInputs = std::move (toOutput);
    unfedOutputChannels = std::move (unfedOutputs);
    stepBuffers = std::move (buffers);
    compensationDelays = std::move (delays);

    const auto latencyChanged = latency != renderLatency;
    renderLatency = latency;

    // Follows latency the rebuild itself found (a latent child connected); a child that changes
    // its latency later comes through audioProcessorChanged.
    if (latencyChanged)
        updateLatency (false);
}

bool Graph::takesOneSourceOneToOne (const RenderStep& step, int sourceSlot) noexcept
{
    if ((int) step.inputs.size() != step.numChannels)
        return false;

    std::vector<bool> fed ((size_t) step.numChannels, false);

    for (const auto& in : step.inputs)
    {
        if (in.sourceSlot != sourceSlot || in.delayIndex >= 0 || in.sourceChannel != in.destinationChannel
            || in.destinationChannel >= step.numChannels || fed[(size_t) in.destinationChannel])
            return false;

        fed[(size_t) in.destinationChannel] = true;
    }

    return true;
}

int Graph::planBlockChain (DspVector<RenderStep>& steps, DspVector<RenderInput>& toOutput,
                           const std::vector<int>& inPlaceSources) const
{
    // The node the graph's input feeds, alone and channel for channel, can run in the block the
    // graph is given (the input is already there), and so can the nodes that take its buffer
    // over: nested graphs and chains then copy nothing in, and nothing out when the output takes
    // the chain's channels as they are. The block is only written by the chain and, at the end,
    // by the output.
    int head = -1;

    for (size_t k = 0; k < steps.size(); ++k)
        for (const auto& in : steps[k].inputs)
            if (in.sourceSlot < 0)
            {
                if (head >= 0 && head != (int) k)
                    return 0;

                head = (int) k;
            }

    const auto readsInput = [] (const RenderInput& in) { return in.sourceSlot < 0; };

    if (head < 0 || std::any_of (toOutput.begin(), toOutput.end(), readsInput))
        return 0;

    auto& first = steps[(size_t) head];
    const auto channels = first.numChannels;

    // Channels past the outputs carry the block's input through, so the chain stays below them.
    if (channels > 2 * getNumInputBuses() || channels > 2 * getNumOutputBuses() || ! takesOneSourceOneToOne (first, -1))
        return 0;

    first.inBlock = true;

    for (size_t k = (size_t) head + 1; k < steps.size(); ++k)
        if (inPlaceSources[k] >= 0 && steps[(size_t) inPlaceSources[k]].inBlock)
            steps[k].inBlock = true;

    // The output writes into the block: each output channel may take the chain's channel of the
    // same number as it stands (its first input, left where it is), and nothing else of it.
    const auto readsChain = [&steps] (const RenderInput& in) { return in.sourceSlot >= 0 && steps[(size_t) in.sourceSlot].inBlock; };

    for (const auto& in : toOutput)
    {
        if (readsChain (in) && (in.sourceChannel != in.destinationChannel || ! in.firstWrite || in.delayIndex >= 0))
        {
            for (auto& step : steps)
                step.inBlock = false;

            return 0;
        }
    }

    for (auto& step : steps)
        for (auto& in : step.inputs)
            in.fromBlock = readsChain (in);

    for (auto& in : toOutput)
        in.fromBlock = readsChain (in);

    return channels;
}

void Graph::renderInner (juce::AudioBuffer<float>& buffer)
{
    // Blocks larger than prepared run in prepared-size pieces.
    const auto n = buffer.getNumSamples();

    for (int start = 0; start < n; start += blockSize)
        renderChunk (buffer, start, juce::jmin (blockSize, n - start));
}

QZFX_HOT_PATH void Graph::gatherInputs (float* const* destination, int destinationChannels, const DspVector<RenderInput>& inputs,
                          const DspVector<int>& unfedChannels, const juce::AudioBuffer<float>& buffer,
                          int start, int length, bool intoBlock) noexcept
{
    for (const auto& in : inputs)
    {
        if (in.destinationChannel >= destinationChannels)
            continue;

        auto* dest = destination[in.destinationChannel];
        const float* source = nullptr;

        if (in.sourceSlot < 0)
        {
            if (in.sourceChannel >= buffer.getNumChannels())
            {
                if (in.firstWrite)
                    juce::FloatVectorOperations::clear (dest, length);
                continue;
            }

            source = buffer.getReadPointer (in.sourceChannel, start);
        }
        else if (silentSteps[(size_t) in.sourceSlot] != 0)
        {
            // A skipped silent source: the first write into the channel becomes a clear.
            if (in.firstWrite)
                juce::FloatVectorOperations::clear (dest, length);
            continue;
        }
        else if (in.fromBlock && blockInUse)
        {
            if (intoBlock)
                continue;   // the same channel, written first: already where it goes

            source = blockPointers[(size_t) in.sourceChannel];
        }
        else
        {
            source = stepBuffers[(size_t) in.sourceBuffer].getReadPointer (in.sourceChannel);
        }

        if (in.delayIndex >= 0)
        {
            if (in.firstWrite)
                juce::FloatVectorOperations::clear (dest, length);
            compensationDelays[(size_t) in.delayIndex].addDelayed (dest, source, length);
        }
        else if (in.firstWrite)
        {
            juce::FloatVectorOperations::copy (dest, source, length);
        }
        else
        {
            juce::FloatVectorOperations::add (dest, source, length);
        }
    }

    for (const auto c : unfedChannels)
        if (c < destinationChannels)
            juce::FloatVectorOperations::clear (destination[c], length);
}

QZFX_HOT_PATH bool Graph::inputsAreSilent (const RenderStep& step) const noexcept
{
    for (const auto& in : step.inputs)
        if (in.sourceSlot < 0 || silentSteps[(size_t) in.sourceSlot] == 0)
            return false;

    return true;
}

QZFX_HOT_PATH void Graph::renderChunk (juce::AudioBuffer<float>& buffer, int start, int length)
{
    // A block with fewer channels than the chain needs (a host's odd call) runs it in its buffers.
    blockInUse = blockChannels > 0 && buffer.getNumChannels() >= blockChannels;

    for (int c = 0; c < blockChannels; ++c)
        blockPointers[(size_t) c] = blockInUse ? buffer.getWritePointer (c, start) : nullptr;

    for (size_t k = 0; k < renderSteps.size(); ++k)
    {
        const auto& step = renderSteps[k];
        const auto inputSilent = inputsAreSilent (step);

        // A node that stays silent is neither fed nor run, and its readers add nothing.
        silentSteps[k] = step.mayBeSilent && step.processor->skipSilentBlock (inputSilent) ? 1 : 0;
        if (silentSteps[k] != 0)
            continue;

        const auto inBlock = step.inBlock && blockInUse;
        auto* const* channels = inBlock ? blockPointers.data() : stepBuffers[(size_t) step.bufferIndex].getArrayOfWritePointers();

        if (! step.inPlace && ! inBlock)
            gatherInputs (channels, step.numChannels, step.inputs, step.unfedChannels, buffer, start, length, false);
        else if (inputSilent)
            for (int c = 0; c < step.numChannels; ++c)
                juce::FloatVectorOperations::clear (channels[c], length);

        juce::AudioBuffer<float> view (channels, step.numChannels, 0, length);
        stepMidi.clear();
        step.processor->processBlock (view, stepMidi);
    }

    const auto outs = juce::jmin (outputScratch.getNumChannels(), buffer.getNumChannels());

    if (! outputReadsInput)
    {
        // Every source is a node's buffer: the output is gathered straight into the block.
        float* destination[64] = {};
        const auto channels = juce::jmin (outs, (int) std::size (destination));

        for (int c = 0; c < channels; ++c)
            destination[c] = buffer.getWritePointer (c, start);

        if (channels == outs)
        {
            gatherInputs (destination, channels, outputInputs, unfedOutputChannels, buffer, start, length, true);
            return;
        }
    }

    auto* const* scratch = outputScratch.getArrayOfWritePointers();
    gatherInputs (scratch, outputScratch.getNumChannels(), outputInputs, unfedOutputChannels, buffer, start, length, false);

    for (int c = 0; c < outs; ++c)
        buffer.copyFrom (c, start, outputScratch, c, 0, length);
}

QZFX_HOT_PATH void Graph::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const ScopedParentLock lock (*this);
    juce::ignoreUnused (midi);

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

    // Without latency and outside a fade the dry signal is the block as it stands: bypassing
    // leaves it, muting clears it, and nothing writes the channels past the outputs.
    const auto needDry = latency > 0 || ramping;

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
        renderInner (buffer);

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
        if (needDry)
            for (int c = 0; c < outChannels; ++c)
                buffer.copyFrom (c, 0, dryBuffer, c, 0, n);
    }
    else
    {
        renderInner (buffer);
    }

    // Channels past the graph's outputs have no graph output: they carry their input.
    if (needDry)
        for (int c = outs; c < numChannels; ++c)
            buffer.copyFrom (c, 0, dryBuffer, c, 0, n);
}

} // namespace qzfx
