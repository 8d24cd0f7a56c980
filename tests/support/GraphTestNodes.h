#pragma once

// Small processors for tests of the graph, the bypass base and the plug-in processor: a pure
// delay that reports its delay as latency, and an effect with a bypass that counts its calls.

#include "fx/processor/ProcessorWithBypass.h"

#include <atomic>

namespace lumidra::test
{

/** Delays both channels by `latency` samples and reports that as its latency, so that a graph
    around it has a latency whose dry path must line up exactly with the wet one. */
class DelayNode : public qzfx::Processor
{
public:
    explicit DelayNode (int latency = 0) : qzfx::Processor (1, 1)    { setDelay (latency); }

    /** Message thread only: resizes the history. */
    void setDelay (int latency)
    {
        delay = latency;
        history.setSize (2, juce::jmax (1, delay));
        reset();
        setLatencySamples (delay);
    }

    void prepareToPlay (double, int) override          { ++prepareCount; reset(); }

    void reset() override
    {
        history.clear();
        position = 0;
        ++resetCount;
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ++blockCount;

        if (delay == 0)
            return;

        const auto channels = juce::jmin (2, buffer.getNumChannels());
        int pos = position;

        for (int c = 0; c < channels; ++c)
        {
            auto* data = buffer.getWritePointer (c);
            auto* h = history.getWritePointer (c);
            pos = position;

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto y = h[pos];
                h[pos] = data[i];
                data[i] = y;
                pos = (pos + 1) % delay;
            }
        }

        position = pos;
    }

    using qzfx::Processor::processBlock;

    std::atomic<int> blockCount { 0 }, resetCount { 0 }, prepareCount { 0 };

private:
    int delay = 0;
    int position = 0;
    juce::AudioBuffer<float> history;
};

/** Multiplies its input by a fixed gain, behind the bypass base, and counts what the base calls. */
class CountingEffect : public qzfx::ProcessorWithBypass
{
public:
    explicit CountingEffect (float gainToApply = 0.0f, int inputBusCount = 1)
        : qzfx::ProcessorWithBypass (inputBusCount, 1), gain (gainToApply) {}

    void reset() override                              { ++resetCount; }
    void resetAfterBypass() override                   { ++resetAfterBypassCount; qzfx::ProcessorWithBypass::resetAfterBypass(); }

    void processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ++processedBlocks;
        for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
            buffer.applyGain (c, 0, buffer.getNumSamples(), gain);
    }

    void processBlockWhileBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override   { ++bypassedBlocks; }
    bool skipSilentBlock (bool) noexcept override                                             { return false; }

    float gain;
    int processedBlocks = 0, bypassedBlocks = 0, resetCount = 0, resetAfterBypassCount = 0;
};

} // namespace lumidra::test
