// The run order: which node runs when, in which buffer, fed from where, and the delays that
// line up parallel paths of unequal latency. Worked out whenever the graph is edited or
// prepared, never on the audio thread.

#include "fx/graph/Graph.h"

#include "fx/nodes/IIRFilter.h"
#include "fx/processor/ProcessorWithBypass.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <typeinfo>

namespace qzfx
{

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

            inputs.push_back ({ (juce::int16) slot, (juce::int16) c.source.channel, (juce::int16) c.destination.channel, -1 });
            latencyIn = juce::jmax (latencyIn, slot < 0 ? 0 : outputLatency[(size_t) slot]);
        }

        for (auto& in : inputs)
        {
            const auto behind = latencyIn - (in.sourceSlot < 0 ? 0 : outputLatency[(size_t) in.sourceSlot]);

            if (behind > 0)
            {
                in.delayIndex = (juce::int16) delays.size();
                delays.push_back ({ DspVector<float> ((size_t) behind, 0.0f), 0 });
            }
        }

        return inputs;
    };

    DspVector<StepPlan> steps;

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

    const auto inPlaceSource = [&] (const StepPlan& step, int slot)
    {
        if (step.inputs.empty())
            return -1;

        const int source = step.inputs.front().sourceSlot;

        if (source < 0 || lastReader[(size_t) source] != slot || steps[(size_t) source].numChannels < step.numChannels
            || ! (takesOneSourceOneToOne (step, source) || addsIntoSource (step, source)))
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
        step.addsIntoSlot = source >= 0 && ! takesOneSourceOneToOne (step, source) ? source : -1;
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

    // Each buffer's first channel among all the buffers' channels, laid out one after another.
    std::vector<int> bufferFirstChannel (bufferChannels.size(), 0);
    std::exclusive_scan (bufferChannels.begin(), bufferChannels.end(), bufferFirstChannel.begin(), 0);

    // The first input into a channel is copied, later ones added; channels without one cleared.
    const auto planWrites = [&steps, &bufferFirstChannel] (DspVector<RenderInput>& inputs, int channels, DspVector<int>& unfed)
    {
        std::vector<bool> fed ((size_t) juce::jmax (0, channels), false);

        for (auto& in : inputs)
        {
            in.sourcePointer = (juce::int16) (in.sourceSlot >= 0 ? bufferFirstChannel[(size_t) steps[(size_t) in.sourceSlot].bufferIndex] + in.sourceChannel : -1);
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

    // Filters that take over the buffer of the filter before them run together with it, in one
    // pass whose sections' recursions overlap. Only the filter itself: a class made from it
    // could process its blocks otherwise.
    for (size_t k = 0, run = 0; k < steps.size(); ++k)
    {
        auto& step = steps[k];
        const auto isFilter = step.numChannels >= 2 && typeid (*step.processor) == typeid (IIRFilter);
        step.filter = isFilter ? static_cast<IIRFilter*> (step.processor) : nullptr;
        step.followsFilter = step.filter != nullptr && k > 0 && inPlaceSources[k] == (int) k - 1 && step.addsIntoSlot < 0
                             && steps[k - 1].filter != nullptr && run < (size_t) IIRFilter::maximumInSeries;
        run = step.followsFilter ? run + 1 : 1;

        // A bypassable effect is silent only for a silent input, however it is set.
        step.silentWithLiveInput = dynamic_cast<ProcessorWithBypass*> (step.processor) == nullptr;
    }

    DspVector<int> unfedOutputs;
    planWrites (toOutput, outputChannels, unfedOutputs);
    const auto chainChannels = planBlockChain (steps, toOutput, inPlaceSources);

    // The step buffers and the output scratch share one run of DspMemory, cleared: the pages a
    // block's buffers take are then few, and together.
    const auto numBufferChannels = std::accumulate (bufferChannels.begin(), bufferChannels.end(), outputChannels);
    bufferStorage.assign ((size_t) numBufferChannels * (size_t) blockSize, 0.0f);
    bufferLayout.assign (bufferChannels.begin(), bufferChannels.end());
    bufferLayout.push_back (outputChannels);
    referBuffersTo (bufferStorage.data());

    // What a block reads, packed: every step's record, inputs and unfed channels in one array each.
    DspVector<RenderStep> records;
    DspVector<RenderInput> allInputs;
    DspVector<int> allUnfed;
    records.reserve (steps.size());

    // Counts and indexes of a graph's nodes, channels and connections fit 16 bits with room to spare.
    const auto count = [] (size_t n)
    {
        jassert (n <= (size_t) std::numeric_limits<juce::uint16>::max());
        return (juce::uint16) n;
    };

    const auto index = [] (int n)
    {
        jassert (n >= std::numeric_limits<juce::int16>::min() && n <= std::numeric_limits<juce::int16>::max());
        return (juce::int16) n;
    };

    for (const auto& step : steps)
    {
        records.push_back ({ step.processor, index ((int) allInputs.size()), index ((int) allUnfed.size()),
                             index (bufferFirstChannel[(size_t) step.bufferIndex]), index (step.addsIntoSlot),
                             count (step.inputs.size()), count (step.unfedChannels.size()), count ((size_t) step.numChannels),
                             step.inPlace, step.inBlock, step.mayBeSilent, step.filter != nullptr, step.followsFilter,
                             step.silentWithLiveInput });
        allInputs.insert (allInputs.end(), step.inputs.begin(), step.inputs.end());
        allUnfed.insert (allUnfed.end(), step.unfedChannels.begin(), step.unfedChannels.end());
    }

    outputFirstInput = (int) allInputs.size();
    numOutputInputs = (int) toOutput.size();
    outputFirstUnfed = (int) allUnfed.size();
    numUnfedOutputs = (int) unfedOutputs.size();
    allInputs.insert (allInputs.end(), toOutput.begin(), toOutput.end());
    allUnfed.insert (allUnfed.end(), unfedOutputs.begin(), unfedOutputs.end());

    outputReadsInput = std::any_of (toOutput.begin(), toOutput.end(), [] (const RenderInput& in) { return in.sourceSlot < 0; });
    blockChannels = chainChannels;
    std::fill (std::begin (blockPointers), std::end (blockPointers), nullptr);
    renderSteps = std::move (records);
    renderInputs = std::move (allInputs);
    unfedChannels = std::move (allUnfed);
    compensationDelays = std::move (delays);
    lendStorageToChildGraphs();

    const auto latencyChanged = latency != renderLatency;
    renderLatency = latency;

    // Follows latency the rebuild itself found (a latent child connected); a child that changes
    // its latency later comes through audioProcessorChanged.
    if (latencyChanged)
        updateLatency (false);
}

bool Graph::takesOneSourceOneToOne (const StepPlan& step, int sourceSlot) noexcept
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

bool Graph::addsIntoSource (const StepPlan& step, int sourceSlot) noexcept
{
    // Each channel's first input comes from the source's same channel, without a compensation
    // delay; the source feeds nothing else, and the other inputs are added after it in the
    // order they would be anyway.
    std::vector<bool> fed ((size_t) step.numChannels, false);

    for (const auto& in : step.inputs)
    {
        if (in.destinationChannel >= step.numChannels)
            continue;

        const auto first = ! fed[(size_t) in.destinationChannel];
        fed[(size_t) in.destinationChannel] = true;

        if ((in.sourceSlot == sourceSlot) != first)
            return false;

        if (first && (in.sourceChannel != in.destinationChannel || in.delayIndex >= 0))
            return false;
    }

    return std::all_of (fed.begin(), fed.end(), [] (bool b) { return b; });
}

int Graph::planBlockChain (DspVector<StepPlan>& steps, DspVector<RenderInput>& toOutput,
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
    if (channels > 2 * getNumInputBuses() || channels > 2 * getNumOutputBuses() || channels > maxBlockChannels
        || ! takesOneSourceOneToOne (first, -1))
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

//==============================================================================
void Graph::referBuffersTo (float* storage)
{
    const auto numStepChannels = bufferLayout.empty() ? 0 : std::accumulate (bufferLayout.begin(), bufferLayout.end() - 1, 0);
    DspVector<float*> channels ((size_t) numStepChannels, nullptr);
    auto* next = storage;

    for (auto& c : channels)
    {
        c = next;
        next += blockSize;
    }

    std::vector<float*> pointers ((size_t) (bufferLayout.empty() ? 0 : bufferLayout.back()), nullptr);

    for (auto& p : pointers)
    {
        p = next;
        next += blockSize;
    }

    outputScratch = juce::AudioBuffer<float> (pointers.data(), (int) pointers.size(), blockSize);
    numOutputScratchChannels = (int) pointers.size();
    stepChannels = std::move (channels);
}

void Graph::lendStorageToChildGraphs()
{
    // The graphs among the nodes run one at a time, inside this graph's steps, and keep nothing
    // in their buffers from one block to the next: they can all work in one stretch of memory,
    // which a block then touches once instead of once per graph.
    size_t largest = 0;

    for (auto* p : childProcessors)
        if (auto* child = dynamic_cast<Graph*> (p))
            largest = juce::jmax (largest, child->bufferStorage.size());

    if (largest == 0)
    {
        DspVector<float>().swap (childGraphStorage);
        return;
    }

    if (childGraphStorage.size() < largest)
        childGraphStorage.assign (largest, 0.0f);

    for (auto* p : childProcessors)
        if (auto* child = dynamic_cast<Graph*> (p))
            child->referBuffersTo (childGraphStorage.data());
}

} // namespace qzfx
