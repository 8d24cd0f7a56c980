// The audio path: the mute/bypass crossfade around the inner graph, the dry path's delay, and
// running the render steps block by block.

#include "fx/graph/Graph.h"

#include "fx/core/HotPath.h"
#include "fx/nodes/IIRFilter.h"

#include <algorithm>
#include <iterator>

namespace qzfx
{

// Read every block, so kept where processBlock can inline them.
bool Graph::isBypassOn() const noexcept   { return bypassParameter->get(); }
bool Graph::isMuteOn() const noexcept     { return muteParameter->get(); }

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

void Graph::renderInner (juce::AudioBuffer<float>& buffer)
{
    // Blocks larger than prepared run in prepared-size pieces.
    const auto n = buffer.getNumSamples();

    for (int start = 0; start < n; start += blockSize)
        renderChunk (buffer, start, juce::jmin (blockSize, n - start));
}

QZFX_HOT_PATH void Graph::gatherInputs (float* const* destination, int destinationChannels, int firstInput, int numInputs,
                                       int firstUnfed, int numUnfed, const juce::AudioBuffer<float>& buffer,
                                       int start, int length, bool intoBlock, int ownSlot) noexcept
{
    // No input comes from slot -2.
    const auto inPlaceSlot = ownSlot >= 0 && ! renderSteps[(size_t) ownSlot].silent ? ownSlot : -2;
    const auto* const inputs = renderInputs.data() + firstInput;

    for (int i = 0; i < numInputs; ++i)
    {
        const auto& in = inputs[i];

        if (in.destinationChannel >= destinationChannels)
            continue;

        if (in.sourceSlot == inPlaceSlot)
            continue;   // already where it goes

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
        else if (renderSteps[(size_t) in.sourceSlot].silent)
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

            source = blockPointers[in.sourceChannel];
        }
        else
        {
            source = stepChannels[(size_t) in.sourcePointer];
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

    const auto* const unfed = unfedChannels.data() + firstUnfed;

    for (int i = 0; i < numUnfed; ++i)
        if (unfed[i] < destinationChannels)
            juce::FloatVectorOperations::clear (destination[unfed[i]], length);
}

QZFX_HOT_PATH bool Graph::inputsAreSilent (const RenderStep& step) const noexcept
{
    const auto* const inputs = renderInputs.data() + step.firstInput;

    for (int i = 0; i < step.numInputs; ++i)
        if (inputs[i].sourceSlot < 0 || ! renderSteps[(size_t) inputs[i].sourceSlot].silent)
            return false;

    return true;
}

QZFX_HOT_PATH void Graph::renderChunk (juce::AudioBuffer<float>& buffer, int start, int length)
{
    // A block with fewer channels than the chain needs (a host's odd call) runs it in its buffers.
    blockInUse = blockChannels > 0 && buffer.getNumChannels() >= blockChannels;

    for (int c = 0; c < blockChannels; ++c)
        blockPointers[c] = blockInUse ? buffer.getWritePointer (c, start) : nullptr;

    // Filters in place one after another are held back and run together, before the next step
    // that is not one of them. All of them work in the first one's channels.
    IIRFilter* series[IIRFilter::maximumInSeries];
    int seriesLength = 0;
    float* const* seriesChannels = nullptr;

    const auto runSeries = [&]
    {
        if (seriesLength == 0)
            return;

        juce::AudioBuffer<float> view (seriesChannels, 2, 0, length);
        IIRFilter::processBlocksInSeries (series, seriesLength, view);
        seriesLength = 0;
    };

    for (size_t k = 0; k < renderSteps.size(); ++k)
    {
        auto& step = renderSteps[k];
        const auto inputSilent = inputsAreSilent (step);

        // A node that stays silent is neither fed nor run, and its readers add nothing. Asked only
        // where the answer can be yes: the probe touches the node's object, cold between blocks.
        step.silent = step.mayBeSilent && (inputSilent || step.silentWithLiveInput)
                      && step.processor->skipSilentBlock (inputSilent);

        if (step.silent || ! step.followsFilter)
            runSeries();

        if (step.silent)
            continue;

        const auto inBlock = step.inBlock && blockInUse;
        auto* const* channels = inBlock ? blockPointers : stepChannels.data() + step.firstChannel;

        if (step.addsIntoSlot >= 0)
            gatherInputs (channels, step.numChannels, step.firstInput, step.numInputs, step.firstUnfed, step.numUnfed,
                          buffer, start, length, false, step.addsIntoSlot);
        else if (! step.inPlace && ! inBlock)
            gatherInputs (channels, step.numChannels, step.firstInput, step.numInputs, step.firstUnfed, step.numUnfed,
                          buffer, start, length, false);
        else if (inputSilent)
            for (int c = 0; c < step.numChannels; ++c)
                juce::FloatVectorOperations::clear (channels[c], length);

        if (step.isFilter)
        {
            if (seriesLength == 0)
                seriesChannels = channels;

            series[seriesLength++] = static_cast<IIRFilter*> (step.processor);
            continue;
        }

        juce::AudioBuffer<float> view (channels, step.numChannels, 0, length);
        stepMidi.clear();
        step.processor->processBlock (view, stepMidi);
    }

    runSeries();

    const auto outs = juce::jmin (numOutputScratchChannels, buffer.getNumChannels());

    if (! outputReadsInput)
    {
        // Every source is a node's buffer: the output is gathered straight into the block.
        float* destination[64];
        const auto channels = juce::jmin (outs, (int) std::size (destination));

        for (int c = 0; c < channels; ++c)
            destination[c] = buffer.getWritePointer (c, start);

        if (channels == outs)
        {
            gatherInputs (destination, channels, outputFirstInput, numOutputInputs, outputFirstUnfed, numUnfedOutputs,
                          buffer, start, length, true);
            return;
        }
    }

    auto* const* scratch = outputScratch.getArrayOfWritePointers();
    gatherInputs (scratch, outputScratch.getNumChannels(), outputFirstInput, numOutputInputs, outputFirstUnfed, numUnfedOutputs,
                  buffer, start, length, false);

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
