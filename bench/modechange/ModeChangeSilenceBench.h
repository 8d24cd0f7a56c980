#pragma once

// The silence a mode change leaves on the wet path (100 % wet, a steady 440 Hz sine at -12 dBFS
// in, 48 kHz, 128-sample blocks, the mode moved from the first one to each other one at 0.5 s on
// the rendering thread): bounced offline as fast as the machine goes (the host's non-real-time
// flag set), and played in real time (each block due at its time, slept for with absolute
// deadlines). Per target mode: the longest silent stretch after the change (below -120 dBFS),
// the least and most over the runs, in ms; how many offline runs equal the first bit for bit;
// and offline against real time as a ratio of the means. A bounce should hold as long as a live
// take (ratio 1.00) and be the same every time.
//
//   <program> [offline runs, default 5] [real-time runs, default 3] [busy threads beside, default 0]
//
// Include it in the benchmark's one source file.

#include "framework/processor/TarmelAudioProcessor.h"
#include "BusyThreads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace lumidra::bench
{

struct SilenceRun
{
    std::vector<float> output;
    double silentMs = 0.0;
};

inline SilenceRun renderModeChange (TarmelAudioProcessor& processor, juce::RangedAudioParameter& mode, int target, bool offline)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 128;
    const auto changeBlock = (int) (0.5 * rate / blockSize);
    const auto numBlocks = (int) (1.5 * rate / blockSize);

    processor.setNonRealtime (offline);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    SilenceRun run;
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double> (blockSize / rate);

    for (int b = 0; b < numBlocks; ++b)
    {
        if (b == changeBlock)
            mode.setValueNotifyingHost (mode.convertTo0to1 ((float) target));

        for (int i = 0; i < blockSize; ++i)
        {
            const auto v = (float) (0.25 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * (b * blockSize + i) / rate));
            block.setSample (0, i, v);
            block.setSample (1, i, v);
        }

        processor.processBlock (block, midi);

        for (int i = 0; i < blockSize; ++i)
            run.output.push_back (std::max (std::abs (block.getSample (0, i)), std::abs (block.getSample (1, i))));

        if (! offline)
            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * (b + 1)));
    }

    int longest = 0, length = 0;

    for (auto i = (size_t) (changeBlock * blockSize); i < run.output.size(); ++i)
    {
        length = run.output[i] < 1.0e-6f ? length + 1 : 0;
        longest = std::max (longest, length);
    }

    run.silentMs = 1000.0 * longest / rate;
    return run;
}

template <typename Processor>
int runModeChangeSilenceBench (int argc, char** argv, const char* productName, const char* modeId,
                               const std::function<void()>& installResources)
{
    const auto offlineRuns = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    const auto realTimeRuns = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    const auto busyThreads = argc > 3 ? std::max (0, std::atoi (argv[3])) : 0;

    const juce::ScopedJuceInitialiser_GUI juce;
    installResources();

    const test::BusyThreads busy (busyThreads);

    const auto findMode = [modeId] (Processor& p) -> juce::RangedAudioParameter*
    {
        for (auto* parameter : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->getParameterID() == modeId)
                    return ranged;
        return nullptr;
    };

    auto probe = std::make_unique<Processor>();
    auto* probeMode = dynamic_cast<juce::AudioParameterChoice*> (findMode (*probe));

    if (probeMode == nullptr)
        return 1;

    const auto modeNames = probeMode->choices;
    probe.reset();

    std::printf ("%s: mode change's silence on the wet path, 100 %% wet, 48 kHz, blocks of 128, from %s at 0.5 s"
                 " (%d offline runs, %d in real time, %d busy threads beside)\n",
                 productName, modeNames[0].toRawUTF8(), offlineRuns, realTimeRuns, busyThreads);
    std::printf ("%-16s %22s %22s %12s %10s\n", "to mode", "offline ms (min-max)", "real time ms (min-max)", "equal runs", "ratio");

    for (int target = 1; target < modeNames.size(); ++target)
    {
        const auto series = [&] (bool offline, int runs, std::vector<std::vector<float>>* outputs)
        {
            std::vector<double> silences;

            for (int r = 0; r < runs; ++r)
            {
                auto processor = std::make_unique<Processor>();
                auto run = renderModeChange (*processor, *findMode (*processor), target, offline);
                silences.push_back (run.silentMs);

                if (outputs != nullptr)
                    outputs->push_back (std::move (run.output));
            }

            return silences;
        };

        std::vector<std::vector<float>> outputs;
        const auto offline = series (true, offlineRuns, &outputs);
        const auto realTime = series (false, realTimeRuns, nullptr);
        const auto equalRuns = std::count (outputs.begin(), outputs.end(), outputs.front());
        const auto mean = [] (const std::vector<double>& v) { double s = 0.0; for (auto x : v) s += x; return s / (double) v.size(); };
        const auto [offMin, offMax] = std::minmax_element (offline.begin(), offline.end());
        const auto [rtMin, rtMax] = std::minmax_element (realTime.begin(), realTime.end());

        std::printf ("%-16s %10.1f - %-9.1f %10.1f - %-9.1f %7d of %-2d %10.2f\n", modeNames[target].toRawUTF8(),
                     *offMin, *offMax, *rtMin, *rtMax, (int) equalRuns, offlineRuns, mean (offline) / std::max (1e-9, mean (realTime)));
    }

    return 0;
}

} // namespace lumidra::bench
