// CPU cost of the whole Lumidra Delay processor, per mode and host block size, at 48 kHz, with
// the host's transport at 120 BPM and the default settings (a 1/8 note, feedback 40 %):
// process CPU seconds per second of stereo audio, the audio thread's time per block and
// allocations on the audio thread per block after warm-up.
//
// Then every mode beside LSP's stereo art delay (its delay 0 on, with feedback, unless told
// otherwise), both fed the same noise on this one thread, taking turns over the repetitions:
// this thread's CPU per second of audio and each mode's ratio to the peer's (the median of the
// repetitions' ratios). Wall-clock CPU follows the machine's load; for a load-independent
// comparison count instructions with delay_instructions under callgrind.
//
//   delay_bench [seconds of audio per case, default 10] [repetitions, default 3]
//               [the peer's controls, default on0=1,fbe0=1]

#include "delay/processor/CorvanePluginProcessor.h"
#include "framework/embedded/EmbeddedResources.h"

#include "LspArtDelay.h"
#include "ProcessorBench.h"

#include <DelayBinaryData.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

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

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

/** Two seconds of stereo noise at -12 dBFS peak, the same for every subject. */
struct Noise
{
    std::vector<float> left, right;

    Noise()
    {
        juce::Random random (1);
        for (auto* channel : { &left, &right })
        {
            channel->resize ((size_t) (2.0 * rate));
            for (auto& x : *channel)
                x = 0.25f * (2.0f * random.nextFloat() - 1.0f);
        }
    }

    /** Calls block (left, right) for numBlocks consecutive blocks of the noise, looping it. */
    template <typename Block>
    void play (int blockSize, int numBlocks, Block&& block) const
    {
        const auto blocksInNoise = (int) left.size() / blockSize;
        for (int b = 0; b < numBlocks; ++b)
        {
            const auto offset = (size_t) ((b % blocksInNoise) * blockSize);
            block (left.data() + offset, right.data() + offset);
        }
    }
};

/** This thread's CPU per second of audio for one mode at one block size, after a second of
    warm-up at that size. */
double measureMode (CorvanePluginProcessor& processor, juce::RangedAudioParameter& modeParameter, int mode, int blockSize,
                    double seconds, const Noise& noise)
{
    modeParameter.setValueNotifyingHost (modeParameter.convertTo0to1 ((float) mode));
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    const auto run = [&] (const float* l, const float* r)
    {
        block.copyFrom (0, 0, l, blockSize);
        block.copyFrom (1, 0, r, blockSize);
        processor.processBlock (block, midi);
    };

    noise.play (blockSize, (int) (rate / blockSize), run);
    const auto numBlocks = (int) (seconds * rate / blockSize);
    const auto start = threadCpuSeconds();
    noise.play (blockSize, numBlocks, run);
    const auto cpu = threadCpuSeconds() - start;

    processor.releaseResources();
    return cpu / (numBlocks * (double) blockSize / rate);
}

/** The same for the peer, a fresh instance for the block size. */
double measurePeer (const lumidra::bench::LspArtDelay::Controls& controls, int blockSize, double seconds, const Noise& noise)
{
    lumidra::bench::LspArtDelay peer (rate, blockSize, controls);
    // The copy into a block stands for the host's copy, which ours pays for in measureMode.
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    const auto run = [&] (const float* l, const float* r)
    {
        std::copy (l, l + blockSize, left.begin());
        std::copy (r, r + blockSize, right.begin());
        peer.process (left.data(), right.data());
    };

    noise.play (blockSize, (int) (rate / blockSize), run);
    const auto numBlocks = (int) (seconds * rate / blockSize);
    const auto start = threadCpuSeconds();
    noise.play (blockSize, numBlocks, run);
    const auto cpu = threadCpuSeconds() - start;
    return cpu / (numBlocks * (double) blockSize / rate);
}

void printComparison (CorvanePluginProcessor& processor, juce::RangedAudioParameter& modeParameter, const juce::StringArray& modeNames,
                      double seconds, int repetitions, const lumidra::bench::LspArtDelay::Controls& controls)
{
    using lumidra::bench::LspArtDelay;

    if (! LspArtDelay::isAvailable() || ! LspArtDelay (rate, 128, controls).isValid())
    {
        std::printf ("\n%s is not available (lilv, or Debian's lsp-plugins-lv2, missing): no comparison\n", LspArtDelay::name);
        return;
    }

    std::printf ("\nBeside %s, %d repetitions taking turns, %.0f s of the same noise per run, this thread's CPU:\n",
                 LspArtDelay::name, repetitions, seconds);
    std::printf ("%-22s %6s %14s %16s %16s\n", "subject", "block", "% of a core", "ratio (median)", "ratio min..max");

    const Noise noise;
    const auto subjects = modeNames.size() + 1; // the peer first

    for (const auto blockSize : { 32, 128, 512 })
    {
        std::vector<std::vector<double>> cpu ((size_t) subjects);

        for (int rep = 0; rep < repetitions; ++rep)
            for (int k = 0; k < subjects; ++k)
            {
                // The starting subject turns with the repetition, so that no one always runs first.
                const auto s = (k + rep) % subjects;
                cpu[(size_t) s].push_back (s == 0 ? measurePeer (controls, blockSize, seconds, noise)
                                                  : measureMode (processor, modeParameter, s - 1, blockSize, seconds, noise));
            }

        for (int s = 0; s < subjects; ++s)
        {
            std::vector<double> ratios;
            for (size_t r = 0; r < cpu[(size_t) s].size(); ++r)
                ratios.push_back (cpu[(size_t) s][r] / cpu[0][r]);

            const auto [lo, hi] = std::minmax_element (ratios.begin(), ratios.end());
            std::printf ("%-22s %6d %14.3f %16.2f %10.2f..%.2f\n", s == 0 ? LspArtDelay::name : modeNames[s - 1].toRawUTF8(),
                         blockSize, 100.0 * median (cpu[(size_t) s]), median (ratios), *lo, *hi);
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 10.0;
    const int repetitions = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    auto controls = lumidra::bench::LspArtDelay::defaultControls();

    if (argc > 3 && ! lumidra::bench::LspArtDelay::parseControls (argv[3], controls))
    {
        std::fprintf (stderr, "Expected symbol=value,... for the peer's controls, not %s\n", argv[3]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData));

    std::printf ("Lumidra Delay, 48 kHz stereo, 120 BPM, %.0f s of noise per case\n", seconds);

    auto processor = std::make_unique<CorvanePluginProcessor>();
    juce::StringArray modeNames;
    for (const auto& mode : processor->modeManager->getModes())
        modeNames.add (mode.name);

    Transport transport;
    auto& modeParameter = *processor->valueTreeState->getParameter ("delayMode");
    lumidra::bench::printProcessorTable (*processor, modeParameter, modeNames, seconds, &transport);

    processor->setPlayHead (&transport);
    printComparison (*processor, modeParameter, modeNames, seconds, repetitions, controls);
    processor->setPlayHead (nullptr);

    processor.reset();
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
