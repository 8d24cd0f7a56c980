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
