// Modulated networks render the same output for the same input: two instances, and one instance
// after a reset, agree sample for sample.

#include "AlgorithmicReverbTestSupport.h"

using namespace algotest;

namespace
{
const juce::String modulatedTank =
    "<Node type=\"Group\" routing=\"Parallel\">" + field ("feedbackGain", 0.7) +
    "  <Node type=\"Delay\" delayChannel=\"Left\" lfoShape=\"RandomLinear\">" + field ("delayLengthMS", 29.0)
        + field ("lfoPeriodMS", 37.0) + field ("lfoDepthMS", 12.0) + "</Node>"
    "  <Node type=\"Delay\" delayChannel=\"Right\" lfoShape=\"Sine\">" + field ("delayLengthMS", 41.0)
        + field ("lfoPeriodMS", 23.0) + field ("lfoDepthMS", 9.0) + "</Node>"
    "</Node>";

juce::AudioBuffer<float> renderImpulse (AlgorithmicReverb& reverb)
{
    auto buffer = lumidra::test::makeImpulse (2, 24000, 0);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < buffer.getNumSamples(); pos += 256)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, pos, std::min (256, buffer.getNumSamples() - pos));
        reverb.processBlock (block, midi);
    }
    return buffer;
}
} // namespace

TEST (AlgorithmicReverbDeterminism, SameInputSameOutput)
{
    AlgorithmicReverb a, b;
    for (auto* r : { &a, &b })
    {
        r->prepareToPlay (48000.0, 256);
        load (*r, modulatedTank);
    }

    // b has run before: its history is cleared by the reset, its oscillators start over.
    renderImpulse (b);
    b.reset();

    const auto outA = renderImpulse (a);
    const auto outB = renderImpulse (b);

    ASSERT_GT (lumidra::test::peak (outA, 2000), 1.0e-3f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < outA.getNumSamples(); ++i)
            ASSERT_EQ (outA.getSample (ch, i), outB.getSample (ch, i)) << ch << ":" << i;
}

TEST (AlgorithmicReverbDeterminism, RandomModulationIsTheSameAtEveryBlockSize)
{
    // A bank of combs that run block by block, each drawing a new random turning point every few
    // milliseconds: many draws of different combs fall into one chunk, in an order that depends
    // on where the host's blocks cut the stream unless each comb draws from a source of its own.
    juce::String bank = "<Node type=\"Group\" routing=\"Parallel\">";
    const double lengths[] { 23.0, 29.0, 31.0, 37.0, 41.0, 43.0 };
    const double periods[] { 11.0, 13.0, 17.0, 19.0, 7.0, 5.0 };
    const char* channels[] { "Left", "Right", "Mid", "Left", "Right", "Mid" };

    for (int k = 0; k < 6; ++k)
        bank += juce::String ("<Node type=\"Delay\" filterType=\"DampingLPF\" lfoShape=\"RandomLinear\" delayChannel=\"") + channels[k] + "\">"
              + field ("delayLengthMS", lengths[k]) + field ("lfoPeriodMS", periods[k]) + field ("lfoDepthMS", 1.5)
              + field ("feedbackGain", 0.8) + "</Node>";

    bank += "</Node>";

    const auto input = lumidra::test::makeNoise (2, 48000, 17, 0.5f);
    const auto reference = run (*makeReverb (bank, 48000.0, 256), input, 256);
    ASSERT_GT (lumidra::test::peak (reference, 24000), 1.0e-2f);

    for (const auto blockSize : { 1, 37, 64, 100, 1024 })
    {
        SCOPED_TRACE (blockSize);
        EXPECT_LT (differenceDb (reference, run (*makeReverb (bank, 48000.0, blockSize), input, blockSize)), -100.0f);
    }

    // The per-sample reference path draws the same values.
    auto perSample = makeReverb (bank, 48000.0, 256);
    perSample->setReferenceProcessing (true);
    EXPECT_LT (differenceDb (reference, run (*perSample, input, 256)), -100.0f);
}
