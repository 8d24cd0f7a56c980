// Golden renders of Lumidra Verb's whole processor: the impulse response of each mode with the
// plug-in's own documents and impulse responses, at the default settings. They prove that
// restructuring leaves the sound alone (LUMIDRA_WRITE_GOLDEN=1 writes them anew).

#include "SoundTestSupport.h"
#include "conv/ConvolutionEngine.h"
#include "support/GoldenRender.h"

#include <gtest/gtest.h>

TEST (VerbProcessorGolden, EachModeRendersItsStoredImpulseResponse)
{
    // From just before the default 20 ms pre-delay ends to 85 ms: early reflections, the
    // convolution's head and first tail levels, and the network's first echoes.
    const lumidra::test::GoldenWindow window { 896, 384, 8 };

    // Rounding differences of the FFT between instruction sets stay far below -120 dB.
    for (const auto& mode : soundtest::modes)
    {
        SCOPED_TRACE (mode.name);

        // A tail block the convolution workers deliver late is dropped, which a loaded machine
        // may cause: such a render is repeated.
        juce::AudioBuffer<float> response;

        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const auto missesBefore = qzconv::ConvolutionEngine::getGlobalMissCount();
            auto processor = soundtest::makeProcessor (mode.index);
            response = soundtest::impulseResponse (*processor, window.end() / soundtest::rate + 0.001);

            if (qzconv::ConvolutionEngine::getGlobalMissCount() == missesBefore)
                break;
        }

        EXPECT_TRUE (lumidra::test::matchesGolden ("tests/verb/golden/processor-" + juce::String (mode.name).toLowerCase() + ".txt",
                                                   response, window, 1.0e-6f));
    }
}
