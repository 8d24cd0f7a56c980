#pragma once

// The block-size check both plug-ins' tests run on each of their modes: fresh instances rendered
// offline at many host block sizes and rates, each held to the render at 1024 samples (a live
// take at 64 samples and its bounce at 1024 must sound the same).

#include "RenderEquality.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace lumidra::equality
{

/** A fresh processor, in the mode under test. */
using ModeFactory = std::function<std::unique_ptr<juce::AudioProcessor>()>;

/** The most a render may differ from the one at 1024 at a rate, in dB of error energy against the
    output. */
using ErrorLimit = std::function<double (double sampleRate)>;

/** Renders of fresh processors at blocks of 16, 37, 64, 128, 256 and 4096 samples and at random
    sizes, at 44.1, 48 and 96 kHz, each within the limit of the render at 1024 (-100 dB unless
    given); blocks of one sample, which are slow to render, over the first singleSampleSeconds
    (none for 0). */
inline void expectSameSoundAtEveryBlockSize (const ModeFactory& make, const juce::String& name, double seconds,
                                             double singleSampleSeconds, const ErrorLimit& limit = {})
{
    const auto render = [&make] (double sampleRate, const std::vector<int>& blocks, double length)
    {
        auto processor = make();
        return renderInBlocks (*processor, testSignal (sampleRate, length), sampleRate, blocks);
    };

    const std::vector<std::vector<int>> plans { { 16 }, { 37 }, { 64 }, { 128 }, { 256 }, { 4096 }, randomBlockSizes (200, 2048, 7) };

    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto limitDb = limit ? limit (sampleRate) : -100.0;
        const auto reference = render (sampleRate, { 1024 }, seconds);
        ASSERT_GT (reference.getMagnitude (0, reference.getNumSamples()), 1.0e-3f) << name << " at " << sampleRate << " Hz";

        for (const auto& plan : plans)
        {
            const auto blocks = plan.size() == 1 ? juce::String (plan[0]) : juce::String ("random");
            EXPECT_LT (errorDb (reference, render (sampleRate, plan, seconds)), limitDb)
                << name << " at " << sampleRate << " Hz, blocks " << blocks;
        }

        if (singleSampleSeconds > 0.0)
            EXPECT_LT (errorDb (reference, render (sampleRate, { 1 }, singleSampleSeconds)), limitDb)
                << name << " at " << sampleRate << " Hz, blocks 1";
    }
}

} // namespace lumidra::equality
