#pragma once

// The automation table both plug-ins' automation benchmarks print: every automatable parameter
// set to several values (every choice of a discrete parameter; the ends, a quarter, the middle
// and three quarters of a continuous one) on the thread that renders, between two 128-sample
// blocks at 48 kHz, as the VST3 and LV2 wrappers deliver host automation. Per change: heap
// allocations in the change and in the next 10 blocks, the time of the change on the rendering
// thread, the worst block of the following 100 ms as % of the block period and, for the mode
// parameter, the largest sample step in the 50 ms after the change against the largest step of
// the 50 ms before it, and over the whole change (until half a second after the state-change fade
// has ended) against the larger of the largest steps of the 50 ms before it and of the last
// 50 ms, with a steady sine in: a fade between those steady signals gives at most 1.0.
//
// Include it (with AllocationCounter.h) in the benchmark's one source file.

#include "AllocationCounter.h"

#include "framework/processor/TarmelAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace lumidra::bench
{

class AutomationBench
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 128;

    explicit AutomationBench (TarmelAudioProcessor& p) : processor (p)
    {
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        block.setSize (2, blockSize);
    }

    /** Prints the table; everything runs on a thread of its own, the "audio thread". */
    void run (const juce::String& modeParameterId)
    {
        std::thread audio ([&] { runOnAudioThread (modeParameterId); });
        audio.join();
    }

private:
    struct Row
    {
        long long changeAllocations = 0, blockAllocations = 0;
        double changeMicroseconds = 0.0, worstBlockPercent = 0.0;
        double stepRatio50ms = -1.0, stepRatioWhole = -1.0, largestStepMs = -1.0;
    };

    TarmelAudioProcessor& processor;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    double phase = 0.0;
    std::vector<float> history;   // the left output of the blocks since the last mark

    static constexpr double periodMs = 1000.0 * blockSize / rate;
    static constexpr int blocksPer50ms = (int) (0.05 * rate / blockSize + 0.5);
    static constexpr int blocksPer100ms = (int) (0.1 * rate / blockSize + 0.5);

    /** One block of a steady 440 Hz sine at -12 dBFS; returns its time in ms. */
    double renderBlock()
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto v = (float) (0.25 * std::sin (phase));
            phase += juce::MathConstants<double>::twoPi * 440.0 / rate;
            block.setSample (0, i, v);
            block.setSample (1, i, v);
        }

        phase = std::fmod (phase, juce::MathConstants<double>::twoPi);
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        processor.processBlock (block, midi);
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - t0;
        history.insert (history.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
        return elapsed;
    }

    static size_t largestStepAt (const float* samples, size_t count)
    {
        size_t at = 0;
        float largest = -1.0f;

        for (size_t i = 1; i < count; ++i)
            if (const auto step = std::abs (samples[i] - samples[i - 1]); step > largest)
            {
                largest = step;
                at = i;
            }

        return at;
    }

    static float largestStep (const float* samples, size_t count)
    {
        float largest = 0.0f;

        for (size_t i = 1; i < count; ++i)
            largest = std::max (largest, std::abs (samples[i] - samples[i - 1]));

        return largest;
    }

    bool fadeEnded() const
    {
        return processor.getFadeState() == TarmelAudioProcessor::FadeState::passing && ! processor.isModeLoadPending();
    }

    /** Renders until no state change is under way, then half a second more. */
    void settle()
    {
        for (int i = 0; i < 2000 && ! fadeEnded(); ++i)
        {
            renderBlock();
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }

        for (int i = 0; i < (int) (0.5 * rate / blockSize); ++i)
            renderBlock();
    }

    Row measure (juce::RangedAudioParameter& parameter, float normalised, bool isMode)
    {
        settle();
        history.clear();

        for (int i = 0; i < blocksPer50ms; ++i)
            renderBlock();

        const auto stepBefore = largestStep (history.data(), history.size());
        const auto mark = history.size() - 1;   // the last sample before the change

        Row row;
        const auto allocationsBefore = threadAllocations();
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        parameter.setValueNotifyingHost (normalised);
        row.changeMicroseconds = (juce::Time::getMillisecondCounterHiRes() - t0) * 1000.0;
        row.changeAllocations = threadAllocations() - allocationsBefore;

        const auto blockAllocationsBefore = threadAllocations();

        for (int b = 0; b < blocksPer100ms; ++b)
        {
            const auto ms = renderBlock();
            row.worstBlockPercent = std::max (row.worstBlockPercent, 100.0 * ms / periodMs);

            if (b == 9)
                row.blockAllocations = threadAllocations() - blockAllocationsBefore;
        }

        if (isMode)
        {
            const auto after50 = largestStep (history.data() + mark, (size_t) (blocksPer50ms * blockSize) + 1);

            // A real-time host does not wait: the blocks go on at the block rate while the
            // worker loads the mode.
            for (int i = 0; i < 4000 && ! fadeEnded(); ++i)
            {
                renderBlock();
                std::this_thread::sleep_for (std::chrono::microseconds ((int) (periodMs * 1000.0 * 0.5)));
            }

            for (int i = 0; i < 10 * blocksPer50ms; ++i)
                renderBlock();

            // The new mode may be louder than the old one: over the whole change, a step is
            // measured against the larger of the steady signals before and after it.
            const auto whole = largestStep (history.data() + mark, history.size() - mark);
            row.largestStepMs = 1000.0 * (double) largestStepAt (history.data() + mark, history.size() - mark) / rate;
            const auto tail = (size_t) (blocksPer50ms * blockSize);
            const auto stepAfter = largestStep (history.data() + history.size() - tail, tail);
            const auto steady = std::max (stepBefore, stepAfter);
            row.stepRatio50ms = stepBefore > 0.0f ? after50 / stepBefore : 0.0;
            row.stepRatioWhole = steady > 0.0f ? whole / steady : 0.0;
        }

        return row;
    }

    static std::vector<float> valuesFor (juce::RangedAudioParameter& parameter)
    {
        const auto steps = parameter.getNumSteps();

        if (parameter.isDiscrete() && steps > 1 && steps <= 32)
        {
            std::vector<float> values;

            for (int i = 0; i < steps; ++i)
                values.push_back ((float) i / (float) (steps - 1));

            return values;
        }

        return { 0.0f, 1.0f, 0.25f, 0.5f, 0.75f };
    }

    void runOnAudioThread (const juce::String& modeParameterId)
    {
        std::printf ("%-22s %-16s %8s %10s %10s %12s %10s %10s %8s\n", "parameter", "value", "allocs", "allocs/10b",
                     "change us", "worst blk %", "step 50ms", "step all", "at ms");

        long long totalAllocations = 0;
        double worstChange = 0.0, worstBlock = 0.0, worstStep = 0.0;

        for (auto* base : processor.getParameters())
        {
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (base);

            if (parameter == nullptr || ! parameter->isAutomatable())
                continue;

            const auto isMode = parameter->getParameterID() == modeParameterId;
            const auto original = parameter->getValue();

            for (const auto value : valuesFor (*parameter))
            {
                const auto row = measure (*parameter, value, isMode);
                totalAllocations += row.changeAllocations + row.blockAllocations;
                worstChange = std::max (worstChange, row.changeMicroseconds);
                worstBlock = std::max (worstBlock, row.worstBlockPercent);
                worstStep = std::max (worstStep, row.stepRatioWhole);

                std::printf ("%-22s %-16s %8lld %10lld %10.1f %12.1f", parameter->getParameterID().toRawUTF8(),
                             parameter->getText (value, 16).toRawUTF8(), row.changeAllocations, row.blockAllocations,
                             row.changeMicroseconds, row.worstBlockPercent);

                if (isMode)
                    std::printf (" %10.2f %10.2f %8.0f\n", row.stepRatio50ms, row.stepRatioWhole, row.largestStepMs);
                else
                    std::printf ("\n");
            }

            measure (*parameter, original, isMode);
        }

        std::printf ("\nall changes: %lld allocations, slowest change %.1f us, worst block %.1f %% of the period, "
                     "largest step after a mode change %.2f x the steady signal's\n",
                     totalAllocations, worstChange, worstBlock, worstStep);
    }
};

/** A benchmark's main: the plug-in's processor (its embedded resources installed first), the
    table for its mode parameter. "--immediate" switches the mode's fade off: the mode then loads
    at once on the thread that sets it, as before the fade (the figures to compare with). */
template <typename PluginProcessor, typename InstallResources>
int runAutomationBench (int argc, char** argv, const char* productName, const char* modeParameterId,
                        InstallResources&& installResources)
{
    juce::ScopedJuceInitialiser_GUI juce;
    installResources();

    auto processor = std::make_unique<PluginProcessor>();
    bool immediate = false;

    for (int i = 1; i < argc; ++i)
        immediate = immediate || juce::String (argv[i]) == "--immediate";

    processor->getModeManager()->loadWithFade = ! immediate;

    std::printf ("%s, 48 kHz, 128-sample blocks, changes on the rendering thread%s\n\n", productName,
                 immediate ? ", modes loaded at once (no fade)" : "");

    {
        AutomationBench bench (*processor);
        bench.run (modeParameterId);
    }

    processor.reset();
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}

} // namespace lumidra::bench
