#pragma once

#include "conv/ConvolutionEngine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

/** Helpers shared by the convolution engine's tests: running an engine over an input in host
    blocks, test inputs, and the double-precision direct convolution the engine must match. */
namespace convtest
{

using qzconv::ConvolutionEngine;
using qzconv::ImpulseResponse;

/** Silences the "Preparing IR took" lines while tests prepare engines. */
struct QuietStderr
{
    QuietStderr()  { testing::internal::CaptureStderr(); }
    ~QuietStderr() { testing::internal::GetCapturedStderr(); }
};

/** Prepares an engine or a response with its timing line ("Preparing IR took ...") kept off
    the test's output. */
template <typename Preparable, typename... Args>
void prepareQuietly (Preparable& preparable, Args... args)
{
    QuietStderr quiet;
    preparable.prepare (args...);
}

/** Runs the engine over the input in host blocks of the given sizes (used in turn). */
inline juce::AudioBuffer<float> runEngine (ConvolutionEngine& engine, const juce::AudioBuffer<float>& input,
                                           const std::vector<int>& blockSizes)
{
    juce::AudioBuffer<float> output (input);
    const int total = input.getNumSamples();
    size_t which = 0;

    for (int pos = 0; pos < total;)
    {
        const int n = std::min (blockSizes[which++ % blockSizes.size()], total - pos);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), pos, n);
        engine.process (view);
        pos += n;
    }

    return output;
}

inline std::vector<int> randomSizes (int maxSize, int count, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> dist (1, maxSize);
    std::vector<int> sizes;

    for (int i = 0; i < count; ++i)
        sizes.push_back (dist (rng));

    return sizes;
}

/** The gain the engine's normalisation gives a response, computed the same way. */
inline float normalisationGain (const juce::AudioBuffer<float>& ir)
{
    float energy = 0.0f;

    for (int c = 0; c < 2; ++c)
    {
        float sum = 0.0f;

        for (int i = 0; i < ir.getNumSamples(); ++i)
            sum += ir.getSample (c, i) * ir.getSample (c, i);

        energy = std::max (energy, sum);
    }

    return energy < 1.0e-8f ? 1.0f : 0.125f / std::sqrt (energy);
}

/** Direct convolution in double precision; skips silent input samples, so sparse input is cheap. */
inline std::vector<std::vector<double>> directConvolution (const juce::AudioBuffer<float>& input,
                                                           const juce::AudioBuffer<float>& ir, double gain)
{
    const int length = input.getNumSamples();
    std::vector<std::vector<double>> out (2, std::vector<double> ((size_t) length, 0.0));

    for (int c = 0; c < 2; ++c)
    {
        const float* x = input.getReadPointer (c);
        const float* h = ir.getReadPointer (c);
        auto& y = out[(size_t) c];

        for (int i = 0; i < length; ++i)
        {
            if (x[i] == 0.0f)
                continue;

            const double xi = x[i] * gain;
            const int last = std::min (ir.getNumSamples(), length - i);

            for (int k = 0; k < last; ++k)
                y[(size_t) (i + k)] += xi * h[k];
        }
    }

    return out;
}

inline double maxErrorIn (const juce::AudioBuffer<float>& actual, const std::vector<std::vector<double>>& expected, int start, int length)
{
    double worst = 0.0;

    for (int c = 0; c < 2; ++c)
        for (int i = start; i < start + length; ++i)
            worst = std::max (worst, std::abs (actual.getSample (c, i) - expected[(size_t) c][(size_t) i]));

    return worst;
}

inline double maxError (const juce::AudioBuffer<float>& actual, const std::vector<std::vector<double>>& expected)
{
    return maxErrorIn (actual, expected, 0, actual.getNumSamples());
}

/** Heap allocations while the engine processes the input in blocks of one size; a block at
    resetAt is followed by a reset, as a bypass that ends does on the audio thread. */
inline long long allocationsWhileProcessing (ConvolutionEngine& engine, const juce::AudioBuffer<float>& input, int blockSize,
                                             int resetAt = -1)
{
    juce::AudioBuffer<float> block (2, blockSize);
    lumidra::test::ScopedAllocationCounter counter;

    for (int pos = 0; pos + blockSize <= input.getNumSamples(); pos += blockSize)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, pos, blockSize);

        engine.process (block);

        if (pos == resetAt)
            engine.reset();
    }

    return counter.getCount();
}

/** A noise burst at the start and sparse random impulses over the rest of the first half. */
inline juce::AudioBuffer<float> sparseTestInput (int length, int burst, int impulses, unsigned seed)
{
    juce::AudioBuffer<float> input (2, length);
    input.clear();
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> amp (-1.0f, 1.0f);
    std::uniform_int_distribution<int> where (burst, length / 2);

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < burst; ++i)
            input.setSample (c, i, 0.5f * amp (rng));

        for (int k = 0; k < impulses; ++k)
            input.setSample (c, where (rng), amp (rng));
    }

    return input;
}

/** Sparse impulses over the whole input (so that every part of a long render is checked). */
inline juce::AudioBuffer<float> impulsesThroughout (int length, int count, unsigned seed)
{
    juce::AudioBuffer<float> input (2, length);
    input.clear();
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> amp (-1.0f, 1.0f);
    std::uniform_int_distribution<int> where (0, length - 1);

    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < count; ++k)
            input.setSample (c, where (rng), amp (rng));

    return input;
}

/** A response, an engine that convolves with it (prepared for the block size), and what the
    direct convolution of a test input with the response gives. */
struct PreparedEngine
{
    PreparedEngine (const juce::AudioBuffer<float>& response, const char* name, double rate, int blockSize)
        : ir (response, name, rate)
    {
        engine.setImpulseResponse (&ir);
        prepareQuietly (engine, rate, blockSize);
    }

    ImpulseResponse ir;
    ConvolutionEngine engine;
};

/** The direct convolution of input with a response, at the gain the engine normalises it to. */
inline std::vector<std::vector<double>> expectedConvolution (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& response)
{
    return directConvolution (input, response, normalisationGain (response));
}

} // namespace convtest
