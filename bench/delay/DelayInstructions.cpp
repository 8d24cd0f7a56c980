// A fixed stretch of the whole Lumidra Delay processor, or of LSP's stereo art delay (its delay 0
// on, with feedback), for instruction counts under callgrind: one mode, one block size, 48 kHz
// stereo noise, the host's transport at 120 BPM. A second of warm-up comes first; count only
// the measured blocks, each run through measuredBlock, and divide the inclusive count by the
// seconds:
//
//   valgrind --tool=callgrind --toggle-collect='*measuredBlock*'
//            build/test/bench/delay/delay_instructions [mode index, or lsp] [block size] [seconds] [hash]
//
// With "hash" it also prints a hash of every output sample's bits, to check that a change of
// the code leaves the sound exactly as it was.
//
// bench/delay/instructions.sh runs the peer and every mode that way and prints the ratios.

#include "delay/processor/CorvanePluginProcessor.h"
#include "framework/embedded/EmbeddedResources.h"

#include "LspArtDelay.h"

#include <DelayBinaryData.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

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

/** One measured block; not inlined, so that callgrind can count these alone. */
[[gnu::noinline]] void measuredBlock (const std::function<void()>& block)
{
    block();
}

/** Fills the block with the next stretch of noise (the same for every subject). */
void fillNoise (juce::Random& random, float* left, float* right, int blockSize)
{
    for (auto* channel : { left, right })
        for (int i = 0; i < blockSize; ++i)
            channel[i] = 0.25f * (2.0f * random.nextFloat() - 1.0f);
}
} // namespace

int main (int argc, char** argv)
{
    const bool peer = argc > 1 && std::strcmp (argv[1], "lsp") == 0;
    const int mode = argc > 1 && ! peer ? std::atoi (argv[1]) : 0;
    const int blockSize = argc > 2 ? std::max (1, std::atoi (argv[2])) : 128;
    const double seconds = argc > 3 ? std::max (0.1, std::atof (argv[3])) : 1.0;
    const bool hashOutput = argc > 4 && std::strcmp (argv[4], "hash") == 0;
    std::uint64_t hash = 14695981039346656037ull;
    constexpr double rate = 48000.0;
    const auto warmUpBlocks = (int) (rate / blockSize);
    const auto numBlocks = (int) (seconds * rate / blockSize);

    juce::ScopedJuceInitialiser_GUI juce;
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData));

    juce::AudioBuffer<float> block (2, blockSize);
    juce::Random random (1);

    // Every subject hears the same noise; only the blocks after the warm-up are counted.
    const auto runBlocks = [&] (const std::function<void()>& run)
    {
        for (int b = 0; b < warmUpBlocks + numBlocks; ++b)
        {
            fillNoise (random, block.getWritePointer (0), block.getWritePointer (1), blockSize);
            if (b < warmUpBlocks)
                run();
            else
                measuredBlock (run);

            if (hashOutput)
            {
                for (int c = 0; c < 2; ++c)
                {
                    for (int i = 0; i < blockSize; ++i)
                    {
                        std::uint32_t bits;
                        const auto sample = block.getSample (c, i);
                        std::memcpy (&bits, &sample, sizeof (bits));
                        hash = (hash ^ bits) * 1099511628211ull;
                    }
                }
            }
        }
    };

    if (peer)
    {
        lumidra::bench::LspArtDelay delay (rate, blockSize);

        if (! delay.isValid())
        {
            std::fprintf (stderr, "%s is not available (lilv, or Debian's lsp-plugins-lv2, missing)\n",
                          lumidra::bench::LspArtDelay::name);
            return 1;
        }

        const std::function<void()> run = [&] { delay.process (block.getReadPointer (0), block.getReadPointer (1)); };

        runBlocks (run);

        std::printf ("%s, block %d: %d blocks\n", lumidra::bench::LspArtDelay::name, blockSize, numBlocks);
        return 0;
    }

    {
        CorvanePluginProcessor processor;
        auto& modeParameter = *processor.valueTreeState->getParameter ("delayMode");
        modeParameter.setValueNotifyingHost (modeParameter.convertTo0to1 ((float) mode));

        Transport transport;
        processor.setPlayHead (&transport);
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);

        juce::MidiBuffer midi;
        const std::function<void()> run = [&] { processor.processBlock (block, midi); };

        runBlocks (run);

        std::printf ("mode %d, block %d: %d blocks\n", mode, blockSize, numBlocks);

        if (hashOutput)
            std::printf ("output hash %016llx\n", (unsigned long long) hash);
        processor.setPlayHead (nullptr);
    }

    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
