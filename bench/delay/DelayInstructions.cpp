// A fixed stretch of the whole Lumidra Delay processor, for instruction counts under callgrind:
// one mode, one block size, 48 kHz stereo noise, the host's transport at 120 BPM. Count only the
// audio path, and divide processBlockInternal's inclusive count by the seconds:
//
//   valgrind --tool=callgrind --toggle-collect='*processBlockInternal*'
//            build/test/bench/delay/delay_instructions [mode index] [block size] [seconds]

#include "delay/CorvanePluginProcessor.h"
#include "framework/EmbeddedResources.h"

#include <DelayBinaryData.h>

#include <cstdio>
#include <cstdlib>

namespace
{
struct Transport : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setIsPlaying (true);
        return info;
    }
};
} // namespace

int main (int argc, char** argv)
{
    const int mode = argc > 1 ? std::atoi (argv[1]) : 0;
    const int blockSize = argc > 2 ? std::max (1, std::atoi (argv[2])) : 128;
    const double seconds = argc > 3 ? std::max (0.1, std::atof (argv[3])) : 1.0;
    constexpr double rate = 48000.0;

    juce::ScopedJuceInitialiser_GUI juce;
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData));

    {
        CorvanePluginProcessor processor;
        auto& modeParameter = *processor.valueTreeState->getParameter ("delayMode");
        modeParameter.setValueNotifyingHost (modeParameter.convertTo0to1 ((float) mode));

        Transport transport;
        processor.setPlayHead (&transport);
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (1);
        const auto numBlocks = (int) (seconds * rate / blockSize);

        for (int b = 0; b < numBlocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (ch, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));

            processor.processBlock (block, midi);
        }

        std::printf ("mode %d, block %d: %d blocks\n", mode, blockSize, numBlocks);
        processor.setPlayHead (nullptr);
    }

    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
