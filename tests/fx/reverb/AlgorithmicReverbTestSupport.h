#pragma once

#include "fx/reverb/AlgorithmicReverb.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

/** Small helpers shared by the algorithmic reverb's tests: documents written inline as XML,
    a reverb prepared at a rate with a fixed random seed, and block-wise rendering. */
namespace algotest
{

using qzfx::AlgorithmicReverb;

/** A field element as documents write it. */
inline juce::String field (const char* name, double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", value);
    return "<Field name=\"" + juce::String (name) + "\" value=\"" + juce::String (text) + "\"/>";
}

/** Wraps node markup in an algorithm document. */
inline std::unique_ptr<juce::XmlElement> document (const juce::String& nodes)
{
    auto xml = juce::parseXML ("<Algorithm>" + nodes + "</Algorithm>");
    EXPECT_NE (xml, nullptr) << nodes;
    return xml;
}

inline void load (AlgorithmicReverb& reverb, const juce::String& nodes)
{
    if (auto xml = document (nodes))
        reverb.loadNetwork (*xml);
}

/** A reverb prepared at the rate, with a seeded random source, and the network loaded. */
inline std::unique_ptr<AlgorithmicReverb> makeReverb (const juce::String& nodes, double sampleRate = 44100.0, int blockSize = 512)
{
    auto reverb = std::make_unique<AlgorithmicReverb>();
    reverb->setRandomSeed (1234);
    reverb->setRateAndBufferSizeDetails (sampleRate, blockSize);
    reverb->prepareToPlay (sampleRate, blockSize);
    load (*reverb, nodes);
    return reverb;
}

/** Runs the input through the reverb in blocks, without preparing it again. */
inline juce::AudioBuffer<float> run (AlgorithmicReverb& reverb, const juce::AudioBuffer<float>& input, int blockSize = 512)
{
    lumidra::test::RenderOptions options;
    options.sampleRate = reverb.getSampleRateInUse();
    options.blocks = lumidra::test::BlockPlan::fixed (blockSize);
    options.prepare = false;
    return lumidra::test::render (reverb, input, options).output;
}

inline juce::AudioBuffer<float> silence (int length)
{
    juce::AudioBuffer<float> b (2, length);
    b.clear();
    return b;
}

/** How far the second stereo buffer lies from the first: the energy of their difference over the
    first's, in dB. */
inline float differenceDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double diff = 0, ref = 0;
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < a.getNumSamples(); ++s)
        {
            const double d = a.getSample (c, s) - b.getSample (c, s);
            diff += d * d;
            ref += (double) a.getSample (c, s) * a.getSample (c, s);
        }
    return (float) (10.0 * std::log10 ((diff + 1e-30) / (ref + 1e-30)));
}

/** Positions of the samples whose magnitude is above the threshold. */
inline std::vector<int> samplesAbove (const juce::AudioBuffer<float>& b, int channel, float threshold)
{
    std::vector<int> positions;
    for (int s = 0; s < b.getNumSamples(); ++s)
        if (std::abs (b.getSample (channel, s)) > threshold)
            positions.push_back (s);
    return positions;
}

} // namespace algotest
