#pragma once

// Spectra for the delay nodes' sound tests.

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

namespace lumidra::test
{

/** Magnitudes of bins 0..n/2 of the first n = 2^order samples, with a Hann window when asked. */
inline std::vector<float> magnitudeSpectrum (const float* samples, int order, bool hannWindow)
{
    const auto n = 1 << order;
    std::vector<float> data ((size_t) n * 2, 0.0f);

    for (int i = 0; i < n; ++i)
    {
        const auto w = hannWindow ? 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) n) : 1.0f;
        data[(size_t) i] = samples[i] * w;
    }

    juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (data.data(), true);
    data.resize ((size_t) n / 2 + 1);
    return data;
}

/** The frequency of the strongest bin above 0 Hz of a Hann-windowed spectrum, refined by a
    parabola through the peak and its neighbours. */
inline double peakFrequency (const float* samples, int order, double sampleRate)
{
    const auto spectrum = magnitudeSpectrum (samples, order, true);
    size_t best = 1;

    for (size_t k = 2; k + 1 < spectrum.size(); ++k)
        if (spectrum[k] > spectrum[best])
            best = k;

    const auto a = std::log (spectrum[best - 1] + 1.0e-20), b = std::log (spectrum[best] + 1.0e-20),
               c = std::log (spectrum[best + 1] + 1.0e-20);
    const auto offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return ((double) best + offset) * sampleRate / (double) (1 << order);
}

/** The largest |x[i] - x[i-1]| over a stretch of one channel. */
inline float largestStep (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    const auto* x = buffer.getReadPointer (channel);
    float largest = 0.0f;

    for (int i = juce::jmax (1, start); i < start + length; ++i)
        largest = juce::jmax (largest, std::abs (x[i] - x[i - 1]));

    return largest;
}

} // namespace lumidra::test
