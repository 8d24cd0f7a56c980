// Lumidra Delay sounds the same at every host block size: a live take at 64 samples and its
// bounce at 1024 render the same echoes, in every mode.

#include "DelayProcessorTestSupport.h"
#include "RenderEquality.h"

namespace eq = lumidra::equality;

TEST (DelayRenderEquality, EveryModeRendersTheSameSoundAtEveryBlockSize)
{
    constexpr double seconds = 2.0;

    for (int mode = 0; mode < 4; ++mode)
        for (const auto sampleRate : { 44100.0, 96000.0 })
        {
            const auto render = [&] (const std::vector<int>& blocks)
            {
                auto processor = delaytest::makeProcessor();
                delaytest::setPlain (*processor, "delayMode", (float) mode);
                return eq::renderInBlocks (*processor, eq::testSignal (sampleRate, seconds), sampleRate, blocks);
            };

            const auto reference = render ({ 1024 });
            ASSERT_GT (reference.getMagnitude (0, reference.getNumSamples()), 1.0e-3f) << mode;

            for (const auto& plan : std::vector<std::vector<int>> { { 16 }, { 37 }, { 128 }, eq::randomBlockSizes (100, 2048, 3) })
            {
                SCOPED_TRACE ("mode " + juce::String (mode) + " at " + juce::String (sampleRate) + " Hz, blocks "
                              + (plan.size() == 1 ? juce::String (plan[0]) : juce::String ("random")));
                EXPECT_LT (eq::errorDb (reference, render (plan)), -100.0);
            }
        }
}
