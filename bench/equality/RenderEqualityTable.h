#pragma once

// The render-equality table the benchmarks print: for every rate and mode, the error of
// the render at each block size against the render at 1024 samples, in dB of error energy
// against the output (-300 is a null).

#include "RenderEquality.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace lumidra::equality
{

/** A fresh processor in mode m. */
using ProcessorFactory = std::function<std::unique_ptr<juce::AudioProcessor> (int mode)>;

/** Fresh processors of a plug-in, their mode set through the parameter that chooses it. */
template <typename Plugin>
ProcessorFactory factoryFor (const char* modeParameter)
{
    return [modeParameter] (int mode)
    {
        auto processor = std::make_unique<Plugin>();
        auto* choice = processor->valueTreeState->getParameter (modeParameter);
        choice->setValueNotifyingHost (choice->convertTo0to1 ((float) mode));
        return std::unique_ptr<juce::AudioProcessor> (std::move (processor));
    };
}

/** The names of a plug-in's modes, in the order of its mode parameter. */
template <typename Plugin>
std::vector<juce::String> modeNamesOf()
{
    Plugin processor;
    std::vector<juce::String> names;

    for (const auto& mode : processor.modeManager->getModes())
        names.push_back (mode.name);

    return names;
}

inline void printTable (const char* title, const std::vector<juce::String>& modeNames, const ProcessorFactory& make, double seconds)
{
    struct Plan
    {
        const char* name;
        std::vector<int> sizes;
    };

    const std::vector<Plan> plans { { "1", { 1 } }, { "16", { 16 } }, { "37", { 37 } }, { "64", { 64 } }, { "100", { 100 } },
                                    { "128", { 128 } }, { "129", { 129 } }, { "256", { 256 } }, { "300", { 300 } },
                                    { "4096", { 4096 } }, { "random", randomBlockSizes (400, 2048, 7) } };

    std::printf ("%s: error against the render at block 1024, dB (%.1f s of a noise burst and a click, offline)\n", title, seconds);
    std::printf ("%-8s %-9s", "rate", "mode");
    for (const auto& plan : plans)
        std::printf (" %8s", plan.name);
    std::printf ("   worst\n");

    double worstOverall = -300.0;

    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto input = testSignal (sampleRate, seconds);

        for (int mode = 0; mode < (int) modeNames.size(); ++mode)
        {
            const auto render = [&] (const std::vector<int>& sizes)
            {
                auto processor = make (mode);
                return renderInBlocks (*processor, input, sampleRate, sizes);
            };

            const auto reference = render ({ 1024 });
            double worst = -300.0;
            std::printf ("%-8.0f %-9s", sampleRate, modeNames[(size_t) mode].toRawUTF8());

            for (const auto& plan : plans)
            {
                const auto error = errorDb (reference, render (plan.sizes));
                worst = juce::jmax (worst, error);
                std::printf (" %8.1f", error);
                std::fflush (stdout);
            }

            std::printf (" %7.1f\n", worst);
            worstOverall = juce::jmax (worstOverall, worst);
        }
    }

    std::printf ("worst of all: %.1f dB (goal: below -100)\n\n", worstOverall);
}

/** A benchmark's whole run: the plug-in's table, over renders of argv[1] seconds (default 4);
    useResources makes the plug-in's embedded documents the ones its processors read. */
template <typename Plugin>
int runRenderEqualityBench (int argc, char** argv, const char* title, const char* modeParameter, const std::function<void()>& useResources)
{
    const auto seconds = argc > 1 ? juce::jmax (0.5, std::atof (argv[1])) : 4.0;

    {
        const juce::ScopedJuceInitialiser_GUI juce;
        useResources();
        printTable (title, modeNamesOf<Plugin>(), factoryFor<Plugin> (modeParameter), seconds);
        juce::DeletedAtShutdown::deleteAll();
    }

    return 0;
}

} // namespace lumidra::equality
