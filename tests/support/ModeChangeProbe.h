#pragma once

#include "support/BusyThreads.h"

#include "framework/processor/CorvaneProcessorBase.h"
#include "framework/processor/TarmelAudioProcessor.h"
#include "fx/nodes/Gain.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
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

/** A render of a steady sine (440 Hz, -12 dBFS) through a fresh processor in 128-sample blocks
    on the calling thread, the mode parameter moved to a plain value between two blocks. */
struct ModeChangeRender
{
    std::vector<float> left, right;
    /** The fade's state before each block. */
    std::vector<TarmelAudioProcessor::FadeState> states;
    int changeSample = 0;
};

/** Offline as a bounce renders; or in real time as a host whose mode load ends within the hold
    (before each block of the hold the thread waits until the change is made, and the watchdog
    reads a clock that moves a block's duration per block, so that the wait is no stall). */
inline ModeChangeRender renderModeChangeAt (TarmelAudioProcessor& processor, juce::RangedAudioParameter& mode,
                                            float plainTarget, bool offline, double changeSeconds, double seconds,
                                            double rate = 48000.0)
{
    constexpr int blockSize = 128;
    auto clock = std::make_shared<std::atomic<juce::int64>> (0);
    const auto blockTicks = juce::Time::secondsToHighResolutionTicks (blockSize / rate);

    processor.setWatchdogClock ([clock] { return clock->load(); });
    processor.setNonRealtime (offline);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    ModeChangeRender result;
    const auto changeBlock = (int) (changeSeconds * rate / blockSize);
    const auto numBlocks = (int) (seconds * rate / blockSize);
    result.changeSample = changeBlock * blockSize;

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    for (int b = 0; b < numBlocks; ++b)
    {
        if (b == changeBlock)
            mode.setValueNotifyingHost (mode.convertTo0to1 (plainTarget));

        if (! offline)
            for (int waited = 0; processor.isStateChangeAwaited() && waited < 20000; ++waited)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

        for (int i = 0; i < blockSize; ++i)
        {
            const auto v = (float) (0.25 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * (b * blockSize + i) / rate));
            block.setSample (0, i, v);
            block.setSample (1, i, v);
        }

        result.states.push_back (processor.getFadeState());
        processor.processBlock (block, midi);
        clock->fetch_add (blockTicks);
        result.left.insert (result.left.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
        result.right.insert (result.right.end(), block.getReadPointer (1), block.getReadPointer (1) + blockSize);
    }

    return result;
}

/** The longest run of samples after the change at which both channels are silent (below
    -120 dBFS): where it starts and how long it is. */
inline std::pair<int, int> longestSilenceAfterChange (const ModeChangeRender& render)
{
    int longest = 0, longestStart = -1, run = 0;

    for (size_t i = (size_t) render.changeSample; i < render.left.size(); ++i)
    {
        run = std::abs (render.left[i]) < 1e-6f && std::abs (render.right[i]) < 1e-6f ? run + 1 : 0;

        if (run > longest)
        {
            longest = run;
            longestStart = (int) i + 1 - run;
        }
    }

    return { longestStart, longest };
}

/** Bounces a mode change offline `runs` times, each through a processor `make` makes afresh,
    with busy threads beside it, and checks that every bounce holds the wet path silent from the
    same sample for as long as the first, and with `bitExact` that it equals the first bit for
    bit; that the silent stretch is the real-time render's within a block, at least the hold
    long, and over before the render ends (the new mode's first sound comes after its own delay
    or pre-delay). */
template <typename Make>
void expectRepeatableOfflineModeChange (Make&& make, const juce::String& modeId, float plainTarget, bool bitExact, int runs = 20)
{
    const auto renderWith = [&] (bool offline)
    {
        auto processor = make();
        auto* mode = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[0]);

        for (auto* parameter : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->getParameterID() == modeId)
                    mode = ranged;

        auto render = renderModeChangeAt (*processor, *mode, plainTarget, offline, 0.5, 2.0);
        return std::make_pair (std::move (render), processor->getLatencySamples());
    };

    const BusyThreads load (3);
    const auto [realTime, latency] = renderWith (false);
    const auto [reference, offlineLatency] = renderWith (true);
    const auto silence = longestSilenceAfterChange (reference);
    const auto realTimeSilence = longestSilenceAfterChange (realTime);

    ::testing::Test::RecordProperty ("offlineSilentSamples", silence.second);
    ::testing::Test::RecordProperty ("realTimeSilentSamples", realTimeSilence.second);

    // The hold is 80 ms, 3840 samples at 48 kHz.
    EXPECT_LE (std::abs (silence.second - realTimeSilence.second), 128);
    EXPECT_LE (std::abs (silence.first - realTimeSilence.first), 128);
    EXPECT_GE (silence.second, 3840 - 128);
    EXPECT_LT ((size_t) (silence.first + silence.second), reference.left.size() - 4800);
    EXPECT_EQ (latency, offlineLatency);

    for (int run = 1; run < runs; ++run)
    {
        const auto again = renderWith (true).first;
        ASSERT_EQ (again.left.size(), reference.left.size());
        EXPECT_EQ (longestSilenceAfterChange (again), silence) << "run " << run;

        if (bitExact)
            for (size_t i = 0; i < reference.left.size(); ++i)
                if (again.left[i] != reference.left[i] || again.right[i] != reference.right[i])
                {
                    ADD_FAILURE() << "run " << run << " differs from the first at sample " << i << " (the change at "
                                  << reference.changeSample << "): " << again.left[i] << " against " << reference.left[i];
                    break;
                }
    }
}

/** What a mode change at 50 % mix, bounced, does to the dry path. */
struct DryPathThroughModeChange
{
    /** Samples of the render held silent on the wet path. */
    int heldSamples = 0;
    /** Over those: the dry path alone (the input through the input, dry and output gains,
        delayed by the latency) in dBFS, and the output's difference from it in dB against it. */
    double dryLevel = -300.0;
    double errorAgainstDry = 0.0;
    /** The lowest level of the output in any 10 ms from the change to the end of the render,
        against the steady level in the 100 ms before the change, in dB. */
    double lowestLevelAgainstBefore = 0.0;
};

inline DryPathThroughModeChange measureDryPathThroughModeChange (CorvaneProcessorBase& processor, juce::RangedAudioParameter& mode,
                                                                 float plainTarget)
{
    processor.globalMixParam->setValueNotifyingHost (0.5f);
    const auto render = renderModeChangeAt (processor, mode, plainTarget, true, 0.5, 1.2);
    const auto gain = processor.inOutGain.inputGain->getCurrentGain() * processor.dryGain->getCurrentGain()
                    * processor.inOutGain.outputGain->getCurrentGain();
    const auto latency = processor.getLatencySamples();

    DryPathThroughModeChange result;
    double dryEnergy = 0.0, errorEnergy = 0.0;

    for (size_t b = 0; b < render.states.size(); ++b)
    {
        if (render.states[b] != TarmelAudioProcessor::FadeState::heldSilent)
            continue;

        for (size_t i = b * 128; i < (b + 1) * 128; ++i)
        {
            const auto input = 0.25 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * ((double) i - latency) / 48000.0);
            const auto dry = (double) gain * input;
            dryEnergy += 2.0 * dry * dry;
            errorEnergy += std::pow (render.left[i] - dry, 2.0) + std::pow (render.right[i] - dry, 2.0);
            ++result.heldSamples;
        }
    }

    if (result.heldSamples > 0)
    {
        result.dryLevel = 10.0 * std::log10 (dryEnergy / (2.0 * result.heldSamples) + 1e-30);
        result.errorAgainstDry = 10.0 * std::log10 ((errorEnergy + 1e-30) / (dryEnergy + 1e-30));
    }

    const auto level = [&] (size_t from, size_t length)
    {
        double energy = 0.0;
        for (auto i = from; i < from + length; ++i)
            energy += (double) render.left[i] * render.left[i] + (double) render.right[i] * render.right[i];
        return 10.0 * std::log10 (energy / (2.0 * (double) length) + 1e-30);
    };

    const auto window = (size_t) 480;
    const auto before = level ((size_t) render.changeSample - 4800, 4800);
    auto lowest = 0.0;

    for (auto i = (size_t) render.changeSample; i + window <= render.left.size(); i += window)
        lowest = std::min (lowest, level (i, window) - before);

    result.lowestLevelAgainstBefore = lowest;
    return result;
}

/** While the wet path is held silent the output is the dry path, to the last bits, and the
    output never drops far below its level before the change. */
inline void expectDryPathPlaysOn (CorvaneProcessorBase& processor, juce::RangedAudioParameter& mode, float plainTarget)
{
    const auto result = measureDryPathThroughModeChange (processor, mode, plainTarget);

    EXPECT_GE (result.heldSamples, 3840);
    EXPECT_GT (result.dryLevel, -30.0);
    EXPECT_LT (result.errorAgainstDry, -100.0);
    ::testing::Test::RecordProperty ("lowestLevelAgainstBefore", juce::String (result.lowestLevelAgainstBefore).toStdString());
    EXPECT_GT (result.lowestLevelAgainstBefore, -20.0);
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
