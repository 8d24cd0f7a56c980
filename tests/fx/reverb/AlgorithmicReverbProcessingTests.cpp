// What the network does to sound: delay timing and gains, routing, feedback, the compiled
// per-sample path against the block path, modulation, auto-mute, tails and allocations.

#include "AlgorithmicReverbTestSupport.h"

#include <cmath>

using namespace algotest;
using lumidra::test::makeImpulse;
using lumidra::test::makeNoise;

namespace
{
/** Root feedback gains that run the same network in block mode and, through a feedback too
    small to change any sample, in program mode. */
constexpr float blockMode = 0.0f;
constexpr float programMode = 1e-30f;

juce::String rootGroup (const char* routing, float feedback, const juce::String& children, const juce::String& extra = {})
{
    return "<Node type=\"Group\" routing=\"" + juce::String (routing) + "\" filterType=\"Off\">"
         + field ("feedbackGain", feedback) + extra + children + "</Node>";
}

juce::String delay (double ms, const char* attributes = "")
{
    return "<Node type=\"Delay\" filterType=\"Off\" " + juce::String (attributes) + ">" + field ("delayLengthMS", ms) + "</Node>";
}
} // namespace

TEST (AlgorithmicReverbProcessing, DelayOutputsTheImpulseItsLengthLaterTimesItsGains)
{
    // 100 ms at 44.1 kHz is 4410 samples.
    struct Case
    {
        const char* channel;
        float left, right;
    };

    for (const auto& c : { Case { "Left", -1.2f, 0.0f }, Case { "Mid", -0.6f, -0.6f }, Case { "Right", 0.0f, 0.0f }, Case { "9", 0.0f, 0.0f } })
    {
        auto reverb = makeReverb ("<Node delayChannel=\"" + juce::String (c.channel) + "\">"
                                  + field ("inputGain", 0.5) + field ("preFeedbackGain", 0.8) + field ("outputGain", -3.0)
                                  + "</Node>");

        // Impulse on the left only.
        auto input = makeImpulse (2, 6000, 0);
        input.clear (1, 0, 6000);
        const auto out = run (*reverb, input);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto expected = ch == 0 ? c.left : c.right;
            const auto hits = samplesAbove (out, ch, 1e-6f);

            if (expected == 0.0f)
            {
                EXPECT_TRUE (hits.empty()) << c.channel << " channel " << ch;
            }
            else
            {
                EXPECT_EQ (hits, std::vector<int> { 4410 }) << c.channel << " channel " << ch;
                EXPECT_FLOAT_EQ (out.getSample (ch, 4410), expected) << c.channel;
            }
        }
    }
}

TEST (AlgorithmicReverbProcessing, RoutingAndDisabledChildrenInBothModes)
{
    // Children of 10, 20 (disabled) and 30 ms behind a Group input gain of 0.5.
    const auto children = delay (10) + delay (20, "enable=\"0\"") + delay (30);

    struct Case
    {
        const char* routing;
        std::vector<int> hits;
    };

    for (const auto& c : { Case { "Parallel", { 441, 1323 } }, Case { "Series", { 441 + 1323 } } })
    {
        for (auto mode : { blockMode, programMode })
        {
            auto reverb = makeReverb (rootGroup (c.routing, mode, children, field ("inputGain", 0.5)));
            const auto out = run (*reverb, makeImpulse (2, 4000), 256);

            EXPECT_EQ (samplesAbove (out, 0, 1e-6f), c.hits) << c.routing << " mode " << mode;
            for (auto s : c.hits)
                EXPECT_NEAR (out.getSample (1, s), 0.5f, 1e-6f) << c.routing << " mode " << mode;
        }
    }

    // A disabled group is silent, and so is a disabled root.
    for (auto mode : { blockMode, programMode })
    {
        auto reverb = makeReverb (rootGroup ("Parallel", mode, "<Node type=\"Group\" enable=\"0\">" + delay (10) + "</Node>" + delay (20)));
        EXPECT_EQ (samplesAbove (run (*reverb, makeImpulse (2, 2000)), 0, 1e-6f), std::vector<int> { 882 });

        auto disabledRoot = makeReverb ("<Node type=\"Group\" enable=\"0\">" + field ("feedbackGain", mode) + delay (10) + "</Node>");
        EXPECT_EQ (lumidra::test::peak (run (*disabledRoot, makeNoise (2, 2000, 3))), 0.0f);
    }
}

TEST (AlgorithmicReverbProcessing, UnknownEnumerationValuesBehaveAlikeInBothModes)
{
    // Routing 5 works as Parallel; a node of type 7 passes its input on; delay channel 9 gives
    // silence.
    const auto children = delay (10) + "<Node type=\"7\"/>" + delay (20, "delayChannel=\"9\"");

    for (auto mode : { blockMode, programMode })
    {
        auto reverb = makeReverb ("<Node type=\"Group\" routing=\"5\" filterType=\"Off\">" + field ("feedbackGain", mode) + children + "</Node>");
        const auto out = run (*reverb, makeImpulse (2, 2000));

        EXPECT_EQ (samplesAbove (out, 0, 1e-6f), (std::vector<int> { 0, 441 })) << "mode " << mode;
        EXPECT_NEAR (out.getSample (1, 441), 1.0f, 1e-6f);
    }
}

TEST (AlgorithmicReverbProcessing, FeedbackGroupEchoesFollowPowersOfTheGain)
{
    for (auto g : { 0.5f, -0.7f })
    {
        auto reverb = makeReverb (rootGroup ("Parallel", g, delay (10)));
        ASSERT_TRUE (reverb->hasProgram (0));

        const auto out = run (*reverb, makeImpulse (2, 6000));

        // The delay answers 441 samples after its input; a group's loop adds one more sample.
        std::vector<int> expected;
        for (int k = 0; 441 + k * 442 < 6000; ++k)
            expected.push_back (441 + k * 442);

        EXPECT_EQ (samplesAbove (out, 0, 1e-9f), expected) << g;

        for (size_t k = 0; k < expected.size(); ++k)
        {
            EXPECT_NEAR (out.getSample (0, expected[k]), std::pow (g, (float) k), 1e-6f) << g << " echo " << k;
            EXPECT_NEAR (out.getSample (1, expected[k]), std::pow (g, (float) k), 1e-6f) << g << " echo " << k;
        }
    }
}

TEST (AlgorithmicReverbProcessing, FeedbackWidthKeepsOrSwapsTheStereoImage)
{
    // Left delay 10 ms (441), right delay 20 ms (882); feedback 0.5; impulse on the left only.
    const auto children = delay (10, "delayChannel=\"Left\"") + delay (20, "delayChannel=\"Right\"");

    struct Case
    {
        float width;
        std::vector<int> left, right;
        float rightEcho;
    };

    const Case cases[] = {
        // Width 1: the left echo feeds the left input again, 442 samples later.
        { 1.0f, { 441, 883, 1325 }, {}, 0.0f },
        // Width -1: it feeds the right input and comes out of the right delay.
        { -1.0f, { 441 }, { 442 + 882 }, 0.5f },
        // Width 0: half into each side.
        { 0.0f, { 441, 883, 1325 }, { 442 + 882 }, 0.25f },
    };

    for (const auto& c : cases)
    {
        auto reverb = makeReverb (rootGroup ("Parallel", 0.5f, children, field ("feedbackWidth", c.width)));
        auto input = makeImpulse (2, 1400);
        input.clear (1, 0, 1400);
        const auto out = run (*reverb, input);

        EXPECT_EQ (samplesAbove (out, 0, 1e-6f), c.left) << "width " << c.width;
        EXPECT_EQ (samplesAbove (out, 1, 1e-6f), c.right) << "width " << c.width;
        if (! c.right.empty())
        {
            EXPECT_NEAR (out.getSample (1, c.right[0]), c.rightEcho, 1e-6f);
        }
    }
}

namespace
{
/** Diffusers, filters, a parallel pair with modulation, feed-forward and damping at the output,
    a fractional delay: everything the block path and the program path both run. */
juce::String richFeedbackFreeNetwork (float rootFeedback)
{
    const auto allpass = [] (double ms, double g) {
        return "<Node filterType=\"Off\">" + field ("delayLengthMS", ms) + field ("feedbackGain", g)
             + field ("feedforwardGain", -g) + "</Node>";
    };

    return "<Node type=\"Group\" routing=\"Series\">" + field ("feedbackGain", rootFeedback) + field ("inputGain", 0.9)
         + "<Node type=\"Group\" routing=\"Series\">" + allpass (4.1, 0.7) + allpass (6.3, 0.6) + allpass (9.7, 0.5) + "</Node>"
         + "<Node type=\"Filter\" filterNodeType=\"Low Pass\">" + field ("filterNodeCutoff", 6000) + "</Node>"
         + "<Node type=\"Group\" outputPostLPF=\"1\">" + field ("feedforwardGain", 0.3) + field ("lpfCutoff", 3000)
         +   "<Node delayChannel=\"Left\" lfoShape=\"Sine\">" + field ("delayLengthMS", 13) + field ("lfoDepthMS", 0.09)
         +     field ("lfoPeriodMS", 70) + "</Node>"
         +   "<Node delayChannel=\"Right\" filterType=\"DampingHPF\" outputPostLPF=\"1\">" + field ("delayLengthMS", 17)
         +     field ("lpfCutoff", 200) + "</Node>"
         +   "<Node type=\"Filter\" filterNodeType=\"High Shelf\">" + field ("filterNodeGain", -6) + "</Node>"
         +   "<Node type=\"Filter\" enable=\"0\"/>"
         + "</Node>"
         + "<Node delayLengthRoundToSample=\"0\">" + field ("delayLengthMS", 3.3333) + field ("outputGain", 0.8) + "</Node>"
         + "</Node>";
}
} // namespace

TEST (AlgorithmicReverbProcessing, ProgramPathNullsAgainstBlockPath)
{
    const auto input = makeNoise (2, 20000, 99);

    auto blockReverb = makeReverb (richFeedbackFreeNetwork (blockMode));
    auto programReverb = makeReverb (richFeedbackFreeNetwork (programMode));
    ASSERT_FALSE (blockReverb->getNode (0).hasFeedback);
    ASSERT_TRUE (programReverb->getNode (0).hasFeedback);

    const auto blockOut = run (*blockReverb, input);
    const auto programOut = run (*programReverb, input);

    EXPECT_GT (lumidra::test::rms (blockOut, 0), 0.05f);
    EXPECT_LT (differenceDb (blockOut, programOut), -100.0f);

    // The host's block sizes make no difference either.
    auto randomBlocks = makeReverb (richFeedbackFreeNetwork (blockMode));
    lumidra::test::RenderOptions options;
    options.sampleRate = 44100.0;
    options.blocks = lumidra::test::BlockPlan::random (700, 100, 5);
    options.prepare = false;
    EXPECT_LT (differenceDb (blockOut, lumidra::test::render (*randomBlocks, input, options).output), -140.0f);
}

TEST (AlgorithmicReverbProcessing, SineModulationMovesTheDelayByTheDepthInMilliseconds)
{
    // A ramp in, so that the output tells the delay at every sample: y[n] = x[n - d(n)]. 100 ms
    // swinging by 10 ms once a second, at two rates.
    for (const auto rate : { 44100.0, 96000.0 })
    {
        auto reverb = makeReverb ("<Node lfoShape=\"Sine\">" + field ("lfoDepthMS", 10) + field ("lfoPeriodMS", 1000) + "</Node>", rate);

        const auto perMs = rate / 1000.0;
        const int length = (int) (1200 * perMs);
        juce::AudioBuffer<float> ramp (2, length);
        for (int s = 0; s < length; ++s)
        {
            ramp.setSample (0, s, (float) s * 1e-3f);
            ramp.setSample (1, s, (float) s * 1e-3f);
        }

        const auto out = run (*reverb, ramp);

        double lowest = 1e9, highest = -1e9, biggestStep = 0.0, previous = 0.0;
        const auto from = (int) (120 * perMs);

        for (int s = from; s < length; ++s)
        {
            const auto d = ((double) s - out.getSample (0, s) * 1e3) / perMs;
            lowest = std::min (lowest, d);
            highest = std::max (highest, d);
            if (s > from)
                biggestStep = std::max (biggestStep, std::abs (d - previous));
            previous = d;
        }

        EXPECT_NEAR (lowest, 90.0, 0.01) << rate;
        EXPECT_NEAR (highest, 110.0, 0.01) << rate;
        EXPECT_LT (biggestStep, juce::MathConstants<double>::twoPi * 10.0 / rate + 1e-3) << rate;
    }
}

TEST (AlgorithmicReverbProcessing, AutoMuteClearsFromTheFirstSampleAboveTheThreshold)
{
    // A pass-through network: a Group without children whose feed-forward carries the input.
    const juce::String passThrough = "<Node type=\"Group\">" + field ("feedforwardGain", 1) + "</Node>";

    struct Case
    {
        float value;
        bool autoMute;
        int clearedFrom; // -1: nothing cleared
    };

    const Case cases[] = {
        { 4.0f, true, 100 },
        { 3.9f, true, -1 },
        { -4.0f, true, 100 },
        { std::numeric_limits<float>::quiet_NaN(), true, 100 },
        { std::numeric_limits<float>::infinity(), true, 100 },
        { 4.0f, false, -1 },
    };

    for (const auto& c : cases)
    {
        auto reverb = makeReverb (passThrough);
        *reverb->autoMuteParam = c.autoMute;
        EXPECT_NEAR (reverb->autoMuteThresholdParam->get(), 3.981072f, 1e-5f);

        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        for (int s = 0; s < 512; ++s)
            block.setSample (0, s, 0.5f), block.setSample (1, s, 0.5f);
        block.setSample (1, 100, c.value);

        reverb->processBlock (block, midi);

        const auto muted = c.clearedFrom >= 0;
        EXPECT_EQ (reverb->isMuted(), muted) << c.value;
        EXPECT_EQ (reverb->muteParam->get(), muted) << c.value;

        if (muted)
        {
            EXPECT_EQ (block.getSample (0, 99), 0.5f);
            EXPECT_EQ (lumidra::test::peak (block, c.clearedFrom), 0.0f);

            // The next block is silent.
            auto next = makeNoise (2, 512, 1);
            reverb->processBlock (next, midi);
            EXPECT_EQ (lumidra::test::peak (next), 0.0f);
        }
    }
}

TEST (AlgorithmicReverbProcessing, UnmutingAfterARunawayStartsFromSilence)
{
    // Feedback above 1 blows up; auto-mute stops it.
    auto reverb = makeReverb (rootGroup ("Parallel", 1.5f, delay (5)));
    *reverb->autoMuteParam = true;

    const auto blownUp = run (*reverb, makeImpulse (2, 44100));
    EXPECT_TRUE (reverb->isMuted());
    EXPECT_LE (lumidra::test::peak (blownUp), 3.981072f);

    *reverb->muteParam = false;
    EXPECT_FALSE (reverb->isMuted());

    // Nothing of the runaway is left: silence in gives silence out until the loop is fed again.
    EXPECT_EQ (lumidra::test::peak (run (*reverb, silence (4096))), 0.0f);
    EXPECT_FALSE (reverb->isMuted());
}

TEST (AlgorithmicReverbProcessing, LongTailsDecayToExactSilenceWithoutNaNOrDenormals)
{
    // A damped feedback network with modulation, run long after its input stopped.
    auto reverb = makeReverb ("<Node type=\"Group\" filterType=\"DampingLPF\">" + field ("feedbackGain", 0.6) + field ("lpfCutoff", 4000)
                              + "<Node delayChannel=\"Left\" lfoShape=\"RandomLinear\" filterType=\"Off\">" + field ("delayLengthMS", 23)
                              +   field ("lfoDepthMS", 8) + field ("lfoPeriodMS", 300) + "</Node>"
                              + delay (31, "delayChannel=\"Right\"")
                              + "</Node>");

    const auto out = run (*reverb, makeImpulse (2, 44100 * 8));
    EXPECT_TRUE (lumidra::test::allFinite (out));
    EXPECT_GT (lumidra::test::peak (out, 0, 44100), 0.1f);

    int denormals = 0;
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < out.getNumSamples(); ++s)
            if (out.getSample (c, s) != 0.0f && std::abs (out.getSample (c, s)) < std::numeric_limits<float>::min())
                ++denormals;

    EXPECT_EQ (denormals, 0);
    EXPECT_EQ (lumidra::test::peak (out, out.getNumSamples() - 44100), 0.0f);
}

TEST (AlgorithmicReverbProcessing, AudioPathAllocatesNothingAfterPreparation)
{
    auto reverb = makeReverb (richFeedbackFreeNetwork (blockMode));
    const auto input = makeNoise (2, 44100, 11);

    lumidra::test::RenderOptions options;
    options.sampleRate = 44100.0;
    options.blocks = lumidra::test::BlockPlan::fixed (128);
    options.prepare = false;
    options.countAllocations = true;

    EXPECT_EQ (lumidra::test::render (*reverb, input, options).allocationsAfterFirstBlock, 0);

    // Smoothing a feedback gain through zero recompiles the programs while audio runs; a reset
    // on the audio thread clears the rings. Neither allocates.
    AlgorithmicReverb::MapperTarget feedback (*reverb, 2, AlgorithmicReverb::feedbackGain);
    AlgorithmicReverb::MapperTarget output (*reverb, 0, AlgorithmicReverb::outputGain);
    juce::AudioBuffer<float> block (2, 128);
    juce::MidiBuffer midi;

    const lumidra::test::ScopedAllocationCounter counter;

    for (int i = 0; i < 200; ++i)
    {
        if (i % 40 == 0)
        {
            feedback.setValue (i % 80 == 0 ? 0.8f : 0.5f);
            output.setValue (i % 80 == 0 ? 0.55f : 0.6f);
        }

        block.copyFrom (0, 0, input, 0, 128 * i, 128);
        block.copyFrom (1, 0, input, 1, 128 * i, 128);
        reverb->processBlock (block, midi);

        if (i == 150)
            reverb->reset();
    }

    EXPECT_EQ (counter.getCount(), 0);
}

namespace
{
struct FieldMove
{
    int block, node;
    AlgorithmicReverb::NodeField field;
    float proportion;
};

/** Renders noise through the network twice, through the kernels and through the per-sample
    reference, moving fields through smoothing at block starts; returns how many output samples
    differ. Sets hadProgram when the node named had a program of its own at some block. */
int kernelDifferences (const juce::String& network, const std::vector<FieldMove>& moves, int resolution, float smoothingMs,
                       int programNode, bool& hadProgram, bool wideLanes = true, double rate = 44100.0)
{
    juce::AudioBuffer<float> outputs[2];
    hadProgram = false;

    for (const auto reference : { false, true })
    {
        auto reverb = makeReverb (network, rate);
        reverb->setReferenceProcessing (reference);
        reverb->setWideLanes (wideLanes);
        *reverb->smoothingTimeParam = smoothingMs;
        *reverb->smoothingResolutionParam = resolution;

        auto buffer = makeNoise (2, 40000, 31);
        juce::MidiBuffer midi;
        juce::Random sizes (8);

        for (int pos = 0, block = 0; pos < buffer.getNumSamples(); ++block)
        {
            hadProgram = hadProgram || reverb->hasProgram (programNode);

            for (const auto& m : moves)
                if (m.block == block)
                    AlgorithmicReverb::MapperTarget (*reverb, m.node, m.field).setValue (m.proportion);

            const auto n = juce::jmin (1 + sizes.nextInt (700), buffer.getNumSamples() - pos);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, n);
            reverb->processBlock (view, midi);
            pos += n;
        }

        EXPECT_TRUE (lumidra::test::allFinite (buffer));
        EXPECT_GT (lumidra::test::rms (buffer, 0), 1.0e-3f);
        outputs[reference ? 1 : 0] = buffer;
    }

    int differing = 0;
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < outputs[0].getNumSamples(); ++s)
            differing += outputs[0].getSample (c, s) != outputs[1].getSample (c, s) ? 1 : 0;

    return differing;
}
} // namespace

TEST (AlgorithmicReverbProcessing, KernelsRenderWhatThePerSamplePathRenders)
{
    using F = AlgorithmicReverb;

    // Diffusers, filters, fractional and modulated delays, damping of every kind, disabled nodes;
    // fields moved through smoothing (gains, lengths, cutoffs, modulation period and depth), and
    // feedback given to groups and taken away again while the network runs.
    const std::vector<FieldMove> moves {
        { 3, 0, F::inputGain, 0.6f },         { 3, 7, F::delayLengthMS, 0.02f },   { 5, 8, F::lpfCutoff, 0.7f },
        { 6, 7, F::lfoPeriodMS, 0.01f },      { 6, 7, F::lfoDepthMS, 0.0002f },     { 9, 2, F::feedbackGain, 0.9f },
        { 10, 1, F::feedbackGain, 0.6f },     { 14, 6, F::outputGain, 0.3f },      { 18, 1, F::feedbackGain, 0.5f },
        { 21, 6, F::feedbackGain, 0.7f },     { 26, 6, F::feedbackGain, 0.5f },    { 27, 11, F::delayLengthMS, 0.001f },
    };

    // Delays whose random modulation restarts every few milliseconds, so that their random draws
    // often fall on different samples of one smoothing step: four (one vector of lanes) and
    // eleven (a full vector and a part one at either width).
    const auto drawing = [] (int count) {
        juce::String network ("<Node type=\"Group\">");
        const char* channels[] { "Left", "Right", "Mid", "Left" };
        for (int i = 0; i < count; ++i)
            network << "<Node delayChannel=\"" << channels[i % 4] << "\" lfoShape=\"RandomLinear\">" << field ("delayLengthMS", 7 + i)
                    << field ("lfoDepthMS", 20 / 44.1) << field ("lfoPeriodMS", 2.9 + 0.8 * i) << field ("feedbackGain", 0.5) << "</Node>";
        return network + "</Node>";
    };
    const std::vector<FieldMove> gainMoves { { 2, 0, F::outputGain, 0.7f }, { 12, 0, F::outputGain, 0.6f }, { 30, 2, F::outputGain, 0.65f } };

    // A bank whose delays run side by side as lanes (both shapes, every damping, a chain behind
    // an allpass), with their feedback and damping and the groups' gains ramping through
    // smoothing; one move (a delay length) the kernels cannot ramp.
    const auto lane = [] (const char* channel, const char* shape, const char* damping, double ms, const char* extra = "") {
        return juce::String ("<Node delayChannel=\"") + channel + "\" lfoShape=\"" + shape + "\" filterType=\"" + damping + "\" " + extra + ">"
             + field ("delayLengthMS", ms) + field ("lfoDepthMS", 2 / 44.1) + field ("lfoPeriodMS", 3.1 + ms / 10) + field ("feedbackGain", 0.6)
             + field ("lpfCutoff", 4000) + "</Node>";
    };
    const auto bank = "<Node type=\"Group\">" + lane ("Left", "Sine", "DampingLPF", 11) + lane ("Right", "RandomLinear", "DampingLPF", 13)
                    + lane ("Mid", "Sine", "DampingHPF", 17) + lane ("Left", "RandomLinear", "Off", 19, "outputPostLPF=\"1\" feedforwardPostFeedback=\"0\"")
                    + lane ("Right", "Sine", "DampingLPF", 23)
                    + "<Node type=\"Group\" routing=\"Series\"><Node filterType=\"Off\">" + field ("delayLengthMS", 3) + field ("feedbackGain", 0.5)
                    + field ("feedforwardGain", -0.5) + "</Node>" + lane ("Right", "RandomLinear", "DampingLPF", 29) + "</Node></Node>";
    const std::vector<FieldMove> rampMoves {
        { 2, 1, F::feedbackGain, 0.8f },   { 3, 3, F::lpfCutoff, 0.3f },       { 5, 0, F::inputGain, 0.7f },
        { 7, 8, F::feedbackGain, 0.4f },   { 9, 6, F::outputGain, 0.5f },      { 11, 4, F::lpfCutoff, 0.6f },
        { 14, 2, F::delayLengthMS, 0.02f }, { 20, 5, F::feedbackGain, 0.3f },  { 22, 0, F::preFeedbackGain, 0.8f },
        { 25, 6, F::inputGain, 0.6f },      { 25, 1, F::lpfCutoff, 0.5f },
    };

    // Chains of every channel behind an allpass of every channel, beside direct lanes. While every
    // child takes a lane and the chains pass their lanes' outputs on as they are, the lanes add
    // into the group's sum as they run; a chain's gains moving away from unity and back, or a
    // child that takes no lane, make the sum afterwards instead.
    const auto chain = [&lane] (const char* leading, const char* channel, double ms) {
        return juce::String ("<Node type=\"Group\" routing=\"Series\"><Node filterType=\"Off\" delayChannel=\"") + leading + "\">"
             + field ("delayLengthMS", 2.3) + field ("feedbackGain", 0.5) + field ("feedforwardGain", -0.5) + "</Node>"
             + lane (channel, "RandomLinear", "DampingLPF", ms) + "</Node>";
    };
    const auto chainBank = [&] (bool withPlainChild) {
        return "<Node type=\"Group\">" + lane ("Left", "Sine", "DampingLPF", 11) + chain ("Mid", "Left", 13) + chain ("Left", "Mid", 17)
             + chain ("Right", "Right", 19) + lane ("Right", "Sine", "DampingLPF", 23)
             + (withPlainChild ? "<Node filterType=\"Off\" delayChannel=\"Left\">" + field ("delayLengthMS", 5) + "</Node>" : juce::String())
             + "</Node>";
    };
    const std::vector<FieldMove> chainMoves {
        { 4, 5, F::outputGain, 0.5625f },   { 12, 5, F::outputGain, 0.625f },   { 16, 8, F::preFeedbackGain, 0.75f },
        { 24, 8, F::preFeedbackGain, 1.0f },
    };

    // Lanes of a few samples, fractional and modulated: their reads reach back to the samples the
    // previous few steps wrote.
    juce::String shortBank ("<Node type=\"Group\">");
    const double shortLengths[] { 6.5, 7.25, 9.0, 12.0, 6.05, 8.0, 10.0, 11.0, 4.5 };
    const double shortDepths[] { 0.4, 1.2, 2.9, 5.9, 0.0, 1.0, 3.0, 0.5, 0.0 };
    for (int i = 0; i < 9; ++i)
        shortBank << "<Node delayLengthRoundToSample=\"0\" delayChannel=\"" << (i % 2 == 0 ? "Left" : "Right") << "\" lfoShape=\"" << (i % 3 == 0 ? "Sine" : "RandomLinear")
                  << "\" filterType=\"DampingLPF\">" << field ("delayLengthMS", shortLengths[i] / 44.1) << field ("lfoDepthMS", shortDepths[i] / 44.1)
                  << field ("lfoPeriodMS", 1.3 + i) << field ("feedbackGain", 0.7) << field ("lpfCutoff", 6000) << "</Node>";
    shortBank << "</Node>";

    // At 22.05 kHz the modulated reads take the windowed sinc (the short bank's unmodulated lanes
    // keep the four-point read beside them).
    for (const auto rate : { 44100.0, 22050.0 })
        for (const auto resolution : { 1, 4, 7, 16 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, resolution " + juce::String (resolution));

            // Lanes four to a vector and, where the processor has them, eight.
            for (const auto wide : { false, true })
            {
                bool unusedProgram = false;
                EXPECT_EQ (kernelDifferences (bank, rampMoves, resolution, 20.0f, 0, unusedProgram, wide, rate), 0) << wide;
                EXPECT_EQ (kernelDifferences (shortBank, {}, resolution, 20.0f, 0, unusedProgram, wide, rate), 0) << wide;
                for (const auto withPlainChild : { false, true })
                    EXPECT_EQ (kernelDifferences (chainBank (withPlainChild), chainMoves, resolution, 20.0f, 0, unusedProgram, wide, rate), 0)
                        << wide << " " << withPlainChild;
            }

            bool groupHadFeedback = false;
            EXPECT_EQ (kernelDifferences (richFeedbackFreeNetwork (blockMode), moves, resolution, 5.0f, 6, groupHadFeedback, true, rate), 0);
            EXPECT_TRUE (groupHadFeedback); // the moves did give a group feedback for a while

            for (const auto count : { 4, 11 })
                for (const auto wide : { false, true })
                {
                    bool unused = false;
                    EXPECT_EQ (kernelDifferences (drawing (count), gainMoves, resolution, 50.0f, 0, unused, wide, rate), 0) << count << " " << wide;
                }
        }
}
