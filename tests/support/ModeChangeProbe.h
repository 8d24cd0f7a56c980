#pragma once

#include "framework/TarmelAudioProcessor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace lumidra::test
{

/** What a mode change looked like from the rendering thread. */
struct ModeChangeProbeResult
{
    /** Allocations on the rendering thread from the change (when made there) until half a
        second after the state-change fade ended. */
    long long allocations = 0;
    /** Of those, the allocations of the change itself (0 when made on another thread). */
    long long changeAllocations = 0;
    /** The largest step between two output samples in the 50 ms before the change... */
    float stepBefore = 0.0f;
    /** ...and from the change until half a second after the fade ended (a delay's first echo
        of what came in after the change included). */
    float largestStepAfter = 0.0f;
    /** ...and in the last 50 ms of that, the new mode's steady signal. */
    float stepAtTheEnd = 0.0f;
    /** Whether the fade ended and no load was pending before the time ran out. */
    bool ended = false;
    /** Blocks rendered after the change. */
    int blocksAfter = 0;
    /** Whether the rendering thread, descheduled on a busy machine, went so long between two
        blocks that the processor's watchdog may have taken the host for stalled and reset the
        graph, as it should after a stall: the run then shows that restart, not the change. */
    bool renderingStalled = false;
};

/** Renders a steady sine (440 Hz, -12 dBFS) through a prepared processor on a thread of its own
    in 128-sample blocks, paced roughly as a real-time host would (the state-change worker runs
    meanwhile). After a second of audio, `change` runs between two blocks, on the rendering
    thread or, with onRenderingThread false, on the calling thread while the rendering goes on;
    the figures after the change count from the first block that may have heard it, however late
    that thread comes to make it, and the rendering goes on until the change has been made. */
inline ModeChangeProbeResult probeModeChange (TarmelAudioProcessor& processor, const std::function<void()>& change,
                                              bool onRenderingThread, double rate, const std::function<void()>& warmUp);

inline ModeChangeProbeResult probeModeChange (TarmelAudioProcessor& processor, const std::function<void()>& change,
                                              bool onRenderingThread, double rate = 48000.0)
{
    // The first parameter change a thread makes allocates a little, once, whatever the
    // parameter: a change of the output gain to its own value takes that out of the figures.
    return probeModeChange (processor, change, onRenderingThread, rate, [&processor]
    {
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->getParameterID() == "output_gain")
                    ranged->setValueNotifyingHost (ranged->getValue());
    });
}

/** probeModeChange with the change a host's move of the mode parameter to a plain value; when
    the fade ended, the allocation figures are recorded as the test's properties
    ("changeAllocations", "renderingThreadAllocations"). */
inline ModeChangeProbeResult probeModeParameterChange (TarmelAudioProcessor& processor, juce::RangedAudioParameter& mode,
                                                       float plainTarget, bool onRenderingThread)
{
    const auto target = mode.convertTo0to1 (plainTarget);
    const auto result = probeModeChange (processor, [&] { mode.setValueNotifyingHost (target); }, onRenderingThread);

    if (result.ended)
    {
        ::testing::Test::RecordProperty ("changeAllocations", (int) result.changeAllocations);
        ::testing::Test::RecordProperty ("renderingThreadAllocations", (int) result.allocations);
    }

    return result;
}

inline ModeChangeProbeResult probeModeChange (TarmelAudioProcessor& processor, const std::function<void()>& change,
                                              bool onRenderingThread, double rate, const std::function<void()>& warmUp)
{
    constexpr int blockSize = 128;
    const auto blocksPer50ms = (int) std::ceil (0.05 * rate / blockSize);
    const auto blocksAfterTheEnd = (int) std::ceil (0.5 * rate / blockSize);
    const auto leadInBlocks = (int) (rate / blockSize);

    // The watchdog's count of a block runs from the end of the block before; two blocks' span
    // measured from before the first bounds it from above.
    const auto stallTicks = juce::Time::secondsToHighResolutionTicks (0.025 * processor.getWatchdogLimit());

    ModeChangeProbeResult result;
    std::vector<float> output;
    std::atomic<int> rendered { 0 };
    // The first block that may hear the change (it starts after the change began), and whether
    // the change has returned.
    std::atomic<int> changeBlock { -1 };
    std::atomic<bool> changed { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        long long allocationsAtChange = 0;
        int endBlock = -1;
        juce::int64 previousBlockStart = 0;

        for (int b = 0; b < 20000; ++b)
        {
            if (b == leadInBlocks / 2)
                warmUp();

            if (b == leadInBlocks)
            {
                allocationsAtChange = threadAllocationCount();

                if (onRenderingThread)
                {
                    changeBlock = b;
                    change();
                    result.changeAllocations = threadAllocationCount() - allocationsAtChange;
                    changed = true;
                }
            }

            for (int i = 0; i < blockSize; ++i)
            {
                const auto v = (float) (0.25 * std::sin (phase));
                phase = std::fmod (phase + juce::MathConstants<double>::twoPi * 440.0 / rate, juce::MathConstants<double>::twoPi);
                block.setSample (0, i, v);
                block.setSample (1, i, v);
            }

            const auto blockStart = juce::Time::getHighResolutionTicks();
            processor.processBlock (block, midi);

            if (b > 0 && juce::Time::getHighResolutionTicks() - previousBlockStart >= stallTicks)
                result.renderingStalled = true;

            previousBlockStart = blockStart;
            output.insert (output.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
            rendered = b + 1;

            // Read in this order: the load is asked for before the change returns, and the fade
            // moves on only with the blocks of this thread.
            if (endBlock < 0 && changed.load() && b > changeBlock.load()
                && processor.getFadeState() == TarmelAudioProcessor::FadeState::passing && ! processor.isModeLoadPending())
                endBlock = b;

            if (endBlock >= 0 && b >= endBlock + blocksAfterTheEnd)
            {
                result.ended = true;
                result.allocations = threadAllocationCount() - allocationsAtChange;
                break;
            }

            if (b >= leadInBlocks - 2)
                std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    if (! onRenderingThread)
    {
        while (rendered.load() < leadInBlocks)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        changeBlock = rendered.load();
        change();
        changed = true;
    }

    audio.join();

    const auto largestStep = [&] (size_t from, size_t to)
    {
        float largest = 0.0f;

        for (auto i = std::max<size_t> (from, 1); i < to && i < output.size(); ++i)
            largest = std::max (largest, std::abs (output[i] - output[i - 1]));

        return largest;
    };

    const auto firstBlockAfter = std::max (0, changeBlock.load());
    const auto changeSample = (size_t) firstBlockAfter * blockSize;
    result.stepBefore = largestStep (changeSample - (size_t) (blocksPer50ms * blockSize), changeSample);
    result.largestStepAfter = largestStep (changeSample, output.size());
    result.stepAtTheEnd = largestStep (output.size() - (size_t) (blocksPer50ms * blockSize), output.size());
    result.blocksAfter = (int) (output.size() / blockSize) - firstBlockAfter;
    return result;
}

/** Probes again, each time with what `attempt` makes afresh, while the rendering thread stalled
    (a busy machine's scheduler, not the processor), at most a few times; the last result. */
template <typename Attempt>
ModeChangeProbeResult probeWithoutStall (Attempt&& attempt)
{
    ModeChangeProbeResult result;

    for (int i = 0; i < 8; ++i)
        if (! (result = attempt()).renderingStalled)
            break;

    return result;
}

/** Every parameter value of every node at or below the node, depth first: what a mode's
    documents set, to compare two processors by. */
inline void collectNodeParameterValues (qzfx::Processor& node, std::vector<float>& values)
{
    for (auto* parameter : node.getParameters())
        values.push_back (parameter->getValue());

    for (auto* child : node.getChildProcessors())
        if (child != nullptr)
            collectNodeParameterValues (*child, values);
}

inline std::vector<float> nodeParameterValues (qzfx::Processor& root)
{
    std::vector<float> values;
    collectNodeParameterValues (root, values);
    return values;
}

/** A fresh processor of the same type restored from the processor's host state. */
template <typename ProcessorType, typename Make>
std::unique_ptr<ProcessorType> restoredCopy (ProcessorType& processor, Make&& make)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto copy = make();
    copy->setStateInformation (state.getData(), (int) state.getSize());
    return copy;
}

} // namespace lumidra::test
