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

TEST (AlgorithmicReverbDeterminism, SameOutputAtEveryBlockSize)
{
    // A bank of delays without group feedback (run chunk by chunk, node after node) whose random
    // modulation restarts every few milliseconds: their draws fall where the host's blocks cut
    // the chunks, and a draw in another order would move another delay's read. Beside them a
    // chain whose leading delay is modulated too, and a Sine lane.
    juce::String bank ("<Node type=\"Group\" routing=\"Parallel\">");
    const char* channels[] { "Left", "Right", "Mid" };

    for (int i = 0; i < 7; ++i)
        bank << "<Node delayChannel=\"" << channels[i % 3] << "\" lfoShape=\"" << (i == 3 ? "Sine" : "RandomLinear") << "\">"
             << field ("delayLengthMS", 11 + 2 * i) << field ("lfoDepthMS", 0.5) << field ("lfoPeriodMS", 3.7 + 1.3 * i)
             << field ("feedbackGain", 0.6) << "</Node>";

    bank << "<Node type=\"Group\" routing=\"Series\"><Node lfoShape=\"RandomLinear\">" << field ("delayLengthMS", 3)
         << field ("lfoDepthMS", 0.2) << field ("lfoPeriodMS", 2.9) << field ("feedbackGain", 0.5) << field ("feedforwardGain", -0.5)
         << "</Node><Node delayChannel=\"Right\" lfoShape=\"RandomLinear\">" << field ("delayLengthMS", 29) << field ("lfoDepthMS", 0.5)
         << field ("lfoPeriodMS", 5.1) << field ("feedbackGain", 0.6) << "</Node></Node></Node>";

    const auto input = lumidra::test::makeNoise (2, 20000, 17);
    const auto render = [&] (const lumidra::test::BlockPlan& blocks)
    {
        auto reverb = makeReverb (bank, 48000.0, 1024);
        lumidra::test::RenderOptions options;
        options.sampleRate = 48000.0;
        options.blocks = blocks;
        options.prepare = false;
        return lumidra::test::render (*reverb, input, options).output;
    };

    using lumidra::test::BlockPlan;
    const auto reference = render (BlockPlan::fixed (1024));
    ASSERT_GT (lumidra::test::rms (reference, 0), 1.0e-2f);

    for (const auto& [name, blocks] : { std::pair { "1", BlockPlan::fixed (1) }, std::pair { "37", BlockPlan::fixed (37) },
                                        std::pair { "64", BlockPlan::fixed (64) }, std::pair { "random", BlockPlan::random (700, 100, 3) } })
    {
        const auto out = render (blocks);
        int differing = 0;

        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < reference.getNumSamples(); ++s)
                differing += out.getSample (c, s) != reference.getSample (c, s) ? 1 : 0;

        EXPECT_EQ (differing, 0) << "blocks " << name << " (" << differenceDb (reference, out) << " dB)";
    }
}
