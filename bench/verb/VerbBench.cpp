// CPU cost of the whole Lumidra Verb processor, per mode and host block size, at 48 kHz:
// process CPU seconds (every thread, the convolution workers included) per second of stereo
// audio, the audio thread's own time per block, and heap allocations on the audio thread per
// block after warm-up.
//
//   verb_bench [seconds of audio per case, default 10]

#include "framework/EmbeddedResources.h"
#include "verb/CorvanePluginProcessor.h"

#include "AllocationCounter.h"

#include <VerbBinaryData.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

namespace
{
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1.0e-6
         + (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1.0e-6;
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 10.0;
    constexpr double rate = 48000.0;

    juce::ScopedJuceInitialiser_GUI juce;
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));

    std::printf ("Lumidra Verb, 48 kHz stereo, %.0f s of noise per case\n", seconds);
    std::printf ("%-8s %6s %12s %14s %14s %14s %12s\n", "mode", "block", "CPU s/s", "% of a core", "block mean us", "block max us", "allocs/blk");

    auto processor = std::make_unique<CorvanePluginProcessor>();
    auto* modeParameter = processor->valueTreeState->getParameter ("reverbMode");
    const auto modes = processor->modeManager->getModes();

    juce::Random random (1);

    for (int m = 0; m < modes.size(); ++m)
    {
        modeParameter->setValueNotifyingHost (modeParameter->convertTo0to1 ((float) m));

        for (const auto blockSize : { 32, 128, 512 })
        {
            processor->setRateAndBufferSizeDetails (rate, blockSize);
            processor->prepareToPlay (rate, blockSize);

            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            const auto fill = [&]
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        block.setSample (ch, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
            };

            // Warm-up: one second.
            for (int done = 0; done < (int) rate; done += blockSize)
            {
                fill();
                processor->processBlock (block, midi);
            }

            const auto numBlocks = (int) (seconds * rate / blockSize);
            double audioThreadSeconds = 0.0, worstBlock = 0.0;
            long long allocationCount = 0;
            const auto cpuStart = processCpuSeconds();

            for (int b = 0; b < numBlocks; ++b)
            {
                fill();
                const auto before = lumidra::bench::threadAllocations();
                const auto t0 = juce::Time::getMillisecondCounterHiRes();
                processor->processBlock (block, midi);
                const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - t0) * 0.001;
                allocationCount += lumidra::bench::threadAllocations() - before;
                audioThreadSeconds += elapsed;
                worstBlock = std::max (worstBlock, elapsed);
            }

            const auto cpu = processCpuSeconds() - cpuStart;
            const auto audioSeconds = numBlocks * (double) blockSize / rate;

            std::printf ("%-8s %6d %12.4f %14.2f %14.1f %14.1f %12.3f\n",
                         modes[m].name.toRawUTF8(), blockSize, cpu / audioSeconds, 100.0 * cpu / audioSeconds,
                         1.0e6 * audioThreadSeconds / numBlocks, 1.0e6 * worstBlock,
                         (double) allocationCount / numBlocks);

            processor->releaseResources();
        }
    }

    processor.reset();
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
