// Times the effect nodes' audio path at 48 kHz in 512-sample blocks and counts the heap
// allocations made inside processBlock after a warm-up (the audio path must make none).

#include "fx/Chorus.h"
#include "fx/Compressor.h"
#include "fx/IIRFilter.h"
#include "fx/VolumeMeter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>

#include "AllocationCounter.h"

using lumidra::bench::threadAllocations;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int warmUpBlocks = 50;
constexpr int timedBlocks = 4000; // about 43 s of audio per case

struct Result
{
    double nsPerSample = 0.0;
    double allocationsPerBlock = 0.0;
};

/** Runs the processor; `beforeBlock` (untimed, uncounted) may change settings between blocks. */
Result measure (juce::AudioProcessor& processor, juce::AudioBuffer<float> signal,
                const std::function<void (int)>& beforeBlock = {})
{
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> block (signal.getNumChannels(), blockSize);
    juce::MidiBuffer midi;
    std::chrono::nanoseconds total {};
    long long counted = 0;

    for (int b = 0; b < warmUpBlocks + timedBlocks; ++b)
    {
        if (beforeBlock)
            beforeBlock (b);

        block.makeCopyOf (signal, true);

        const auto allocationsBefore = threadAllocations();
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (block, midi);
        const auto end = std::chrono::steady_clock::now();

        if (b >= warmUpBlocks)
        {
            total += end - start;
            counted += threadAllocations() - allocationsBefore;
        }
    }

    return { (double) total.count() / ((double) timedBlocks * blockSize), (double) counted / timedBlocks };
}

juce::AudioBuffer<float> noise (int channels, float amplitude, juce::int64 seed)
{
    juce::Random r (seed);
    juce::AudioBuffer<float> b (channels, blockSize);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < blockSize; ++i)
            b.setSample (ch, i, amplitude * (2.0f * r.nextFloat() - 1.0f));
    return b;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    std::printf ("%-38s %14s %18s\n", "node (48 kHz, 512-sample blocks)", "ns / st. sample", "allocs / block");

    auto row = [] (const char* name, Result r)
    {
        std::printf ("%-38s %14.2f %18.3f\n", name, r.nsPerSample, r.allocationsPerBlock);
    };

    {
        qzfx::IIRFilter filter (juce::Array<int> { qzfx::IIRFilter::LowPassButterworth });
        *filter.slopeParam = 60.0f;
        *filter.cutoffParam = 2000.0f;
        row ("IIR filter, slope 60, steady", measure (filter, noise (2, 0.5f, 1)));
    }

    {
        qzfx::IIRFilter filter (juce::Array<int> { qzfx::IIRFilter::LowPassButterworth });
        *filter.slopeParam = 60.0f;
        *filter.crossFadeTimeParam = 0.05f;
        // A new cutoff before every block: about five cascades run at once.
        row ("IIR filter, slope 60, crossfading", measure (filter, noise (2, 0.5f, 2), [&] (int b)
        {
            *filter.cutoffParam = 500.0f + 100.0f * (float) (b % 50);
        }));
        std::printf ("%-38s %14d\n", "  cascades running at the end", filter.getNumActiveCascades());
    }

    {
        qzfx::Chorus chorus;
        row ("Chorus", measure (chorus, noise (2, 0.5f, 3)));
    }

    {
        qzfx::Compressor compressor;
        *compressor.threshold = -20.0f;
        *compressor.knee = 24.0f;
        *compressor.attack = 1.0f;
        *compressor.pfRelease = 200.0f;
        // Sidechain peaks around -20 dB: the detector sits inside the knee.
        auto signal = noise (4, 0.5f, 4);
        auto side = noise (2, 0.1f, 5);
        signal.copyFrom (2, 0, side, 0, 0, blockSize);
        signal.copyFrom (3, 0, side, 1, 0, blockSize);
        row ("Compressor, inside its knee", measure (compressor, signal));
    }

    {
        qzfx::VolumeMeter meter (0);
        *meter.calcMode = 1;
        row ("Volume meter, RMS mode", measure (meter, noise (2, 0.5f, 6)));
    }

    return 0;
}
