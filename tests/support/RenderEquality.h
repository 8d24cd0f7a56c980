#pragma once

// Renders of one processor at different host block sizes, and how far apart they are: the tests
// that hold every mode's sound to the block size and the benchmarks' render-equality tables.

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumidra::equality
{

/** A decaying noise burst (80 ms) and an impulse 400 ms later, then silence, on both channels: the
    reverbs' early response, their tails and their modulation all show within a second or two. */
inline juce::AudioBuffer<float> testSignal (double sampleRate, double seconds)
{
    juce::AudioBuffer<float> signal (2, (int) (seconds * sampleRate));
    signal.clear();
    juce::Random random (42);
    const auto burst = juce::jmin (signal.getNumSamples(), (int) (0.08 * sampleRate));

    for (int i = 0; i < burst; ++i)
        for (int c = 0; c < 2; ++c)
            signal.setSample (c, i, (random.nextFloat() - 0.5f) * (1.0f - (float) i / (float) burst));

    if (const auto click = (int) (0.48 * sampleRate); click < signal.getNumSamples())
        for (int c = 0; c < 2; ++c)
            signal.setSample (c, click, 0.7f);

    return signal;
}

/** count block sizes from 1 to maxSize, the same for the same seed. */
inline std::vector<int> randomBlockSizes (int count, int maxSize, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<int> sizes;

    for (int i = 0; i < count; ++i)
        sizes.push_back (1 + random.nextInt (maxSize));

    return sizes;
}

/** The processor, prepared for the largest of the sizes and rendering offline (as a bounce), over
    the input in blocks of the given sizes in turn. */
inline juce::AudioBuffer<float> renderInBlocks (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                                double sampleRate, const std::vector<int>& sizes)
{
    const auto largest = *std::max_element (sizes.begin(), sizes.end());
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, largest);
    processor.prepareToPlay (sampleRate, largest);

    const auto channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels(), 2);
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    juce::AudioBuffer<float> block (channels, largest);
    juce::MidiBuffer midi;
    size_t next = 0;

    for (int pos = 0; pos < input.getNumSamples();)
    {
        const auto n = juce::jmin (sizes[next++ % sizes.size()], input.getNumSamples() - pos);
        block.setSize (channels, n, false, false, true);
        block.clear();

        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, pos, n);

        processor.processBlock (block, midi);

        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, pos, block, c, 0, n);

        midi.clear();
        pos += n;
    }

    return output;
}

/** The energy of other - reference over their common length, in dB against the reference's
    energy there; -300 for a null, +300 where other is not finite. */
inline double errorDb (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& other)
{
    const auto length = juce::jmin (reference.getNumSamples(), other.getNumSamples());
    double signal = 0.0, error = 0.0;

    for (int c = 0; c < juce::jmin (reference.getNumChannels(), other.getNumChannels()); ++c)
        for (int i = 0; i < length; ++i)
        {
            const auto r = (double) reference.getSample (c, i);
            const auto d = (double) other.getSample (c, i) - r;

            if (! std::isfinite (d))
                return 300.0;

            signal += r * r;
            error += d * d;
        }

    if (error == 0.0)
        return -300.0;

    return 10.0 * std::log10 (error / juce::jmax (signal, 1.0e-30));
}

} // namespace lumidra::equality
