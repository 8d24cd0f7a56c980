#pragma once

// Times an effect node's audio path at 48 kHz in 512-sample blocks and counts the heap
// allocations made inside processBlock after a warm-up (the audio path must make none).
// Brings the allocation counter with it: include it in exactly one source file of a program.

#include "AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <functional>

namespace lumidra::bench
{
constexpr double nodeSampleRate = 48000.0;
constexpr int nodeBlockSize = 512;
constexpr int nodeWarmUpBlocks = 50;
constexpr int nodeTimedBlocks = 4000; // about 43 s of audio per case

struct NodeResult
{
    double nsPerSample = 0.0;
    double allocationsPerBlock = 0.0;

    /** Milliseconds of CPU per second of audio at 48 kHz. */
    double msPerSecond() const noexcept   { return nsPerSample * nodeSampleRate * 1.0e-6; }
};

/** Runs the processor; `beforeBlock` (untimed, uncounted) may change settings between blocks. */
inline NodeResult measureNode (juce::AudioProcessor& processor, juce::AudioBuffer<float> signal,
                               const std::function<void (int)>& beforeBlock = {})
{
    processor.setRateAndBufferSizeDetails (nodeSampleRate, nodeBlockSize);
    processor.prepareToPlay (nodeSampleRate, nodeBlockSize);

    juce::AudioBuffer<float> block (signal.getNumChannels(), nodeBlockSize);
    juce::MidiBuffer midi;
    std::chrono::nanoseconds total {};
    long long counted = 0;

    for (int b = 0; b < nodeWarmUpBlocks + nodeTimedBlocks; ++b)
    {
        if (beforeBlock)
            beforeBlock (b);

        block.makeCopyOf (signal, true);

        const auto allocationsBefore = threadAllocations();
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (block, midi);
        const auto end = std::chrono::steady_clock::now();

        if (b >= nodeWarmUpBlocks)
        {
            total += end - start;
            counted += threadAllocations() - allocationsBefore;
        }
    }

    return { (double) total.count() / ((double) nodeTimedBlocks * nodeBlockSize), (double) counted / nodeTimedBlocks };
}

/** One block of white noise, the same for the same seed. */
inline juce::AudioBuffer<float> noiseBlock (int channels, float amplitude, juce::int64 seed)
{
    juce::Random r (seed);
    juce::AudioBuffer<float> b (channels, nodeBlockSize);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < nodeBlockSize; ++i)
            b.setSample (ch, i, amplitude * (2.0f * r.nextFloat() - 1.0f));
    return b;
}
} // namespace lumidra::bench
