// Golden renders of the sound's building blocks: the impulse response of each of Lumidra Verb's
// algorithm documents through the algorithmic reverb alone, and of each IIR filter type. They
// prove that restructuring leaves the sound alone (LUMIDRA_WRITE_GOLDEN=1 writes them anew).

#include "bench/verbsound/AlgorithmHost.h"
#include "fx/nodes/IIRFilter.h"
#include "support/GoldenRender.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;

namespace
{
constexpr double rate = 48000.0;
// Renders are deterministic; the tolerances leave room only for rounding differences between
// compilers and instruction sets (-120 dB for the network, whose Space response peaks at -65 dB).
constexpr float networkTolerance = 1.0e-6f;
constexpr float filterTolerance = 1.0e-5f;
}

TEST (AlgorithmicReverbGolden, EachModeNetworkRendersItsStoredImpulseResponse)
{
    constexpr int blockSize = 512;
    const GoldenWindow window { 0, 384, 8 };
    const auto folder = getSourceFolder().getChildFile ("verb/resources/xml/Algorithms");

    for (const auto* name : { "hall", "plate", "room", "space" })
    {
        SCOPED_TRACE (name);
        const auto document = juce::parseXML (folder.getChildFile (juce::String (name) + ".xml"));
        ASSERT_NE (document, nullptr) << folder.getFullPathName();

        lumidra::verbsound::AlgorithmHost host;
        host.load (*document, rate, blockSize);

        auto buffer = makeImpulse (2, window.end());
        juce::MidiBuffer midi;
        const juce::ScopedLock sl (host.processingLock);

        for (int pos = 0; pos < buffer.getNumSamples(); pos += blockSize)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos,
                                           juce::jmin (blockSize, buffer.getNumSamples() - pos));
            host.reverb->processBlock (view, midi);
        }

        EXPECT_TRUE (matchesGolden ("tests/fx/golden/algorithm-" + juce::String (name) + ".txt", buffer, window, networkTolerance));
    }
}

TEST (IIRFilterGolden, EachTypeRendersItsStoredImpulseResponse)
{
    using F = qzfx::IIRFilter;
    const juce::Array<int> types { F::Peak, F::LowPass, F::HighPass, F::LowPassButterworth,
                                   F::HighPassButterworth, F::LowShelf, F::HighShelf };
    const GoldenWindow window { 0, 256, 1 };

    for (int index = 0; index < types.size(); ++index)
    {
        const auto typeName = F::getTypeName (types[index]);
        SCOPED_TRACE (typeName);

        F filter (types);
        *filter.typeParam = index;
        *filter.cutoffParam = 1500.0f;
        *filter.slopeParam = 24.0f;
        *filter.qParam = 1.5f;
        *filter.gainParam = 6.0f;
        filter.prepareToPlay (rate, 64);
        filter.computeCoefficients();
        filter.reset();

        auto buffer = makeImpulse (2, window.end());
        buffer.setSample (1, 0, -0.5f);
        juce::MidiBuffer midi;

        for (int pos = 0; pos < buffer.getNumSamples(); pos += 64)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, 64);
            filter.processBlock (view, midi);
        }

        const auto file = "tests/fx/golden/iir-" + typeName.toLowerCase().replaceCharacter (' ', '-') + ".txt";
        EXPECT_TRUE (matchesGolden (file, buffer, window, filterTolerance));
    }
}
