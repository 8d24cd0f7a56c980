#pragma once

// Parameter changes made as a host's audio thread makes them: on the rendering thread, between
// blocks, with the allocations they cause counted there.

#include "support/TestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace lumidra::test
{

/** Allocations on the rendering thread (DspMemory's chunks included). */
struct ChangeAllocations
{
    long long inChanges = 0;       // in the change calls themselves
    long long inBlocksAfter = 0;   // in the blocks rendered after each change
    bool scheduledRealtime = false; // the rendering thread ran at a real-time priority, as hosts' do
};

/** Renders the prepared processor on a thread of its own in blocks of blockSize (noise in):
    a few blocks first, then each change in turn followed by blocksAfter blocks. */
inline ChangeAllocations countChangesOnRenderingThread (juce::AudioProcessor& processor,
                                                        const std::vector<std::function<void()>>& changes,
                                                        int blockSize = 128, int blocksAfter = 10)
{
    ChangeAllocations counted;

    std::thread renderer ([&]
    {
        // The lowest real-time priority, where the system grants it.
        sched_param parameters {};
        parameters.sched_priority = 1;
        counted.scheduledRealtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) == 0;

        juce::AudioBuffer<float> buffer (juce::jmax (2, processor.getTotalNumInputChannels()), blockSize);
        juce::MidiBuffer midi;
        juce::Random random (7);

        const auto block = [&]
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 0.25f * (random.nextFloat() - 0.5f));

            processor.processBlock (buffer, midi);
        };

        const auto allocations = [] { return threadAllocationCount(); };

        for (int i = 0; i < 8; ++i)
            block();

        for (const auto& change : changes)
        {
            const auto before = allocations();
            change();
            const auto afterChange = allocations();

            for (int i = 0; i < blocksAfter; ++i)
                block();

            counted.inChanges += afterChange - before;
            counted.inBlocksAfter += allocations() - afterChange;
        }
    });

    renderer.join();
    return counted;
}

} // namespace lumidra::test
