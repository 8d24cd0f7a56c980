#pragma once

// The whole-processor CPU table both plug-ins' benchmarks print: for every mode and host block
// size at 48 kHz, process CPU seconds (every thread) per second of stereo audio, the audio
// thread's own time per block, and heap allocations on the audio thread per block after a
// second of warm-up. Include it (with AllocationCounter.h) in the benchmark's one source file.

#include "AllocationCounter.h"
#include "CpuTime.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace lumidra::bench
{

/** Runs every mode of the choice parameter at blocks of 32, 128 and 512 samples, with the play
    head (if any) as the host's transport, and prints one row per case. */
inline void printProcessorTable (juce::AudioProcessor& processor, juce::RangedAudioParameter& modeParameter,
                                 const juce::StringArray& modeNames, double seconds,
                                 juce::AudioPlayHead* playHead = nullptr)
{
    constexpr double rate = 48000.0;

    std::printf ("%-10s %6s %12s %14s %14s %14s %14s %12s\n", "mode", "block", "CPU s/s", "% of a core", "block mean us", "block p99 us",
                 "block max us", "allocs/blk");

    processor.setPlayHead (playHead);
    juce::Random random (1);

    for (int m = 0; m < modeNames.size(); ++m)
    {
        modeParameter.setValueNotifyingHost (modeParameter.convertTo0to1 ((float) m));

        for (const auto blockSize : { 32, 128, 512 })
        {
            processor.setRateAndBufferSizeDetails (rate, blockSize);
            processor.prepareToPlay (rate, blockSize);

            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            const auto fill = [&]
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        block.setSample (ch, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
            };

            for (int done = 0; done < (int) rate; done += blockSize)
            {
                fill();
                processor.processBlock (block, midi);
            }

            const auto numBlocks = (int) (seconds * rate / blockSize);
            double audioThreadSeconds = 0.0, worstBlock = 0.0;
            std::vector<double> blockTimes ((size_t) numBlocks);
            long long blockAllocations = 0;
            const auto cpuStart = processCpuSeconds();

            for (int b = 0; b < numBlocks; ++b)
            {
                fill();
                const auto before = threadAllocations();
                const auto t0 = juce::Time::getMillisecondCounterHiRes();
                processor.processBlock (block, midi);
                const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - t0) * 0.001;
                blockAllocations += threadAllocations() - before;
                audioThreadSeconds += elapsed;
                worstBlock = std::max (worstBlock, elapsed);
                blockTimes[(size_t) b] = elapsed;
            }

            std::sort (blockTimes.begin(), blockTimes.end());
            const auto p99 = blockTimes.empty() ? 0.0 : blockTimes[(size_t) ((blockTimes.size() - 1) * 99 / 100)];

            const auto cpu = processCpuSeconds() - cpuStart;
            const auto audioSeconds = numBlocks * (double) blockSize / rate;

            std::printf ("%-10s %6d %12.4f %14.2f %14.1f %14.1f %14.1f %12.3f\n",
                         modeNames[m].toRawUTF8(), blockSize, cpu / audioSeconds, 100.0 * cpu / audioSeconds,
                         1.0e6 * audioThreadSeconds / numBlocks, 1.0e6 * p99, 1.0e6 * worstBlock,
                         (double) blockAllocations / numBlocks);

            processor.releaseResources();
        }
    }

    processor.setPlayHead (nullptr);
}

} // namespace lumidra::bench
