// Mapped node fields: mappers read from documents, the field targets, smoothing of mapped
// changes and the switch between block and program mode that a mapped feedback gain causes.

#include "AlgorithmicReverbTestSupport.h"

#include "fx/processor/ParamMapperSourceSet.h"

using namespace algotest;
using lumidra::test::makeImpulse;

namespace
{
/** A reverb bound to a source set with one front-panel parameter, "decay". */
struct MappedReverb
{
    explicit MappedReverb (double sampleRate = 48000.0)
    {
        sources.addParameterSource (&decay);
        reverb.setRandomSeed (7);
        reverb.setParentProcessor (nullptr, false, &sources);
        reverb.setRateAndBufferSizeDetails (sampleRate, 512);
        reverb.prepareToPlay (sampleRate, 512);
    }

    void setDecay (float value)
    {
        decay.setValueNotifyingHost (value);
    }

    juce::AudioParameterFloat decay { juce::ParameterID { "decay", 1 }, "Decay", 0.0f, 1.0f, 0.25f };
    qzfx::ParamMapperSourceSet sources;
    AlgorithmicReverb reverb;
};

juce::String mapped (const char* name, double value, const char* mapper)
{
    return "<Field name=\"" + juce::String (name) + "\" value=\"" + juce::String (value) + "\">" + juce::String (mapper) + "</Field>";
}

/** A Group without children whose feed-forward carries its input: its output is the input
    times its output gain, so a constant input shows the gain sample by sample. */
const juce::String gainProbe = "<Node type=\"Group\">" + field ("feedforwardGain", 1) + "</Node>";
} // namespace

TEST (AlgorithmicReverbMapping, MappersAreReadForTheFieldsTheNodeTypeUses)
{
    MappedReverb m;
    const auto* mapper = R"(<configurableparammapper sourceId="decay" min="0" max="2" skew="1"/>)";

    load (m.reverb, "<Node type=\"Group\">"
                    "<Node>" + mapped ("outputGain", 1, mapper) + mapped ("filterNodeCutoff", 500, mapper)
                             + mapped ("lfoDepthMS", 2, R"(<ConfigurableParamMapper sourceId="decay" min="0" max="8"/>)") + "</Node>"
                    "<Node type=\"Filter\">" + mapped ("delayLengthMS", 5, mapper) + mapped ("filterNodeGain", 0, mapper) + "</Node>"
                    "</Node>");

    EXPECT_EQ (m.reverb.getNumMappers(), 3);
    EXPECT_NE (m.reverb.getMapper (1, AlgorithmicReverb::outputGain), nullptr);
    EXPECT_NE (m.reverb.getMapper (1, AlgorithmicReverb::lfoDepthMS), nullptr);
    EXPECT_NE (m.reverb.getMapper (2, AlgorithmicReverb::filterNodeGain), nullptr);
    EXPECT_EQ (m.reverb.getMapper (1, AlgorithmicReverb::filterNodeCutoff), nullptr);
    EXPECT_EQ (m.reverb.getMapper (2, AlgorithmicReverb::delayLengthMS), nullptr);

    // Loading ran every mapper once and completed its change: decay 0.25 maps to a quarter of
    // the span from 0 to 2 (outputGain), 0 to 8 ms (depth) and 0 to 2 dB (filter gain).
    EXPECT_EQ (m.reverb.getNumPendingChanges(), 0);
    EXPECT_NEAR (m.reverb.getNode (1).outputGain, 0.5f, 1e-5f);
    EXPECT_NEAR (m.reverb.getNode (1).lfoDepthMS, 2.0f, 1e-4f);
    EXPECT_NEAR (m.reverb.getNode (2).filterNodeGain, 0.5f, 1e-4f);
    EXPECT_NEAR (m.reverb.getNodeState (2).filter->gainParam->get(), 0.5f, 1e-4f);

    // A new document removes the old mappers.
    load (m.reverb, gainProbe);
    EXPECT_EQ (m.reverb.getNumMappers(), 0);
}

TEST (AlgorithmicReverbMapping, SourceChangesAreSmoothedAndTheTargetReportsWhereTheyGo)
{
    MappedReverb m (48000.0);
    load (m.reverb, "<Node type=\"Group\">" + field ("feedforwardGain", 1)
                        + mapped ("outputGain", 1, R"(<ConfigurableParamMapper sourceId="decay" min="0" max="2" skew="1"/>)")
                        + "</Node>");

    auto* mapper = m.reverb.getMapper (0, AlgorithmicReverb::outputGain);
    ASSERT_NE (mapper, nullptr);
    EXPECT_NEAR (m.reverb.getNode (0).outputGain, 0.5f, 1e-5f);

    m.setDecay (1.0f);

    // The change is pending: the field has not moved, the target already reports 2.0.
    EXPECT_EQ (m.reverb.getNumPendingChanges(), 1);
    EXPECT_NEAR (m.reverb.getNode (0).outputGain, 0.5f, 1e-5f);
    EXPECT_NEAR (mapper->getTarget().getValue(), 0.75f, 1e-6f);

    // 50 ms at 48 kHz: the output rises linearly from 0.5 to 2.0 over 2400 samples.
    const auto out = run (m.reverb, lumidra::test::makeConstant (2, 3000, 1.0f));
    EXPECT_NEAR (out.getSample (0, 0), 0.5f + 1.5f / 2400.0f, 1e-4f);
    EXPECT_NEAR (out.getSample (0, 1199), 1.25f, 1e-3f);
    EXPECT_NEAR (out.getSample (1, 2399), 2.0f, 1e-5f);
    EXPECT_FLOAT_EQ (out.getSample (0, 2999), 2.0f);
    EXPECT_EQ (m.reverb.getNumPendingChanges(), 0);
}

TEST (AlgorithmicReverbMapping, SmoothingMovesLinearlyOverItsLengthAtItsResolution)
{
    struct Case
    {
        double sampleRate;
        float timeMs;
        int resolution;
    };

    for (const auto& c : { Case { 48000.0, 50.0f, 16 }, Case { 48000.0, 50.0f, 1 }, Case { 44100.0, 10.0f, 10 } })
    {
        auto reverb = makeReverb (gainProbe, c.sampleRate);
        *reverb->smoothingTimeParam = c.timeMs;
        *reverb->smoothingResolutionParam = c.resolution;

        const auto length = juce::roundToInt (c.timeMs * c.sampleRate / 1000.0);
        ASSERT_EQ (reverb->getSmoothingLength(), length);

        // outputGain from 1 to 0 (the middle of its -4..4 range).
        AlgorithmicReverb::MapperTarget target (*reverb, 0, AlgorithmicReverb::outputGain);
        target.setValue (0.5f);
        EXPECT_FLOAT_EQ (target.getValue(), 0.5f);

        const auto out = run (*reverb, lumidra::test::makeConstant (2, length + 100, 1.0f), 100);

        int worst = -1;
        float worstError = 0.0f;

        for (int s = 0; s < length + 100; ++s)
        {
            // Steps at samples 0, r, 2r...; after step k the countdown is length - r (k + 1).
            const auto countdown = length - c.resolution * (s / c.resolution + 1);
            const auto expected = countdown > 0 ? (float) countdown / (float) length : 0.0f;
            const auto error = std::abs (out.getSample (0, s) - expected);

            if (error > worstError)
                worstError = error, worst = s;
        }

        EXPECT_LT (worstError, 1e-5f) << "rate " << c.sampleRate << " resolution " << c.resolution << " worst at " << worst;
        EXPECT_EQ (reverb->getNumPendingChanges(), 0);
        EXPECT_EQ (reverb->getNode (0).outputGain, 0.0f);
    }
}

TEST (AlgorithmicReverbMapping, TargetWritesFollowTheFieldRules)
{
    auto reverb = makeReverb ("<Node type=\"Group\"><Node type=\"Filter\"/></Node>", 48000.0);
    AlgorithmicReverb::MapperTarget gain (*reverb, 0, AlgorithmicReverb::inputGain);
    AlgorithmicReverb::MapperTarget q (*reverb, 1, AlgorithmicReverb::filterNodeQ);

    // The current value: nothing is written or queued.
    gain.setValue (0.625f);
    EXPECT_EQ (reverb->getNumPendingChanges(), 0);

    // Not a number: refused.
    gain.setValue (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (reverb->getNumPendingChanges(), 0);
    EXPECT_EQ (reverb->getNode (0).inputGain, 1.0f);

    // Beyond the range: limited to it.
    gain.setValue (7.0f);
    EXPECT_FLOAT_EQ (gain.getValue(), 1.0f);
    EXPECT_EQ (reverb->getNumPendingChanges(), 1);

    // A new value while one is pending replaces it and starts from where the field got to.
    run (*reverb, lumidra::test::makeConstant (2, 1200, 0.0f));
    const auto reached = reverb->getNode (0).inputGain;
    EXPECT_GT (reached, 1.5f);
    EXPECT_LT (reached, 4.0f);
    gain.setValue (0.5f);
    EXPECT_EQ (reverb->getNumPendingChanges(), 1);
    EXPECT_EQ (reverb->getNode (0).inputGain, reached);

    // Filter fields are applied at once, into the node's filter.
    q.setValue (1.0f);
    EXPECT_EQ (reverb->getNode (1).filterNodeQ, 10.0f);
    EXPECT_FLOAT_EQ (reverb->getNodeState (1).filter->qParam->get(), 10.0f);
    EXPECT_EQ (reverb->getNumPendingChanges(), 1);

    // With no smoothing time every field is applied at once; reset completes what is pending.
    reverb->reset();
    EXPECT_EQ (reverb->getNumPendingChanges(), 0);
    EXPECT_EQ (reverb->getNode (0).inputGain, 0.0f);
    *reverb->smoothingTimeParam = 0.0f;
    gain.setValue (0.75f);
    EXPECT_EQ (reverb->getNumPendingChanges(), 0);
    EXPECT_EQ (reverb->getNode (0).inputGain, 2.0f);
}

TEST (AlgorithmicReverbMapping, TargetTextsAndRanges)
{
    auto reverb = makeReverb ("<Node type=\"Group\"/>");

    struct Case
    {
        AlgorithmicReverb::NodeField field;
        float proportion;
        const char* text;
        const char* label;
    };

    const Case cases[] = {
        { AlgorithmicReverb::outputGain, 0.75f, "2.00000", "" },
        { AlgorithmicReverb::feedbackGain, 0.25f, "-0.50000", "" },
        { AlgorithmicReverb::lpfCutoff, 0.5f, "632.46", "Hz" },      // logarithmic: the geometric middle
        { AlgorithmicReverb::delayLengthMS, 0.25f, "250.000", "ms" },
        { AlgorithmicReverb::lfoPeriodMS, 0.0f, "1.000", "ms" },
        { AlgorithmicReverb::filterNodeCutoff, 1.0f, "20000.00", "Hz" },
        { AlgorithmicReverb::filterNodeGain, 0.75f, "12.0", "dB" },
        { AlgorithmicReverb::filterNodeSlope, 0.5f, "33", "dB/oct" },
    };

    for (const auto& c : cases)
    {
        AlgorithmicReverb::MapperTarget target (*reverb, 0, c.field);
        EXPECT_EQ (target.getText (c.proportion), c.text) << AlgorithmicReverb::getFieldName (c.field);
        EXPECT_EQ (target.getLabel(), c.label);
        EXPECT_NEAR (target.getValueForText (juce::String (c.text) + " " + c.label), c.proportion, 1e-4f)
            << AlgorithmicReverb::getFieldName (c.field);
        EXPECT_FALSE (target.isBoolean());
    }

    AlgorithmicReverb::MapperTarget gain (*reverb, 0, AlgorithmicReverb::inputGain);
    EXPECT_FLOAT_EQ (gain.getValueForText ("abc"), 0.5f);     // no number reads as 0
    EXPECT_FLOAT_EQ (gain.getValueForText ("100"), 1.0f);     // limited to the range
    EXPECT_FLOAT_EQ (gain.getValue(), 0.625f);                // the default 1
}

TEST (AlgorithmicReverbMapping, MappedFeedbackSwitchesAGroupToItsProgramAtTheNextSample)
{
    MappedReverb m (44100.0);
    *m.reverb.smoothingTimeParam = 0.0f;

    // Root (Parallel) holds a Group with a 10 ms delay whose feedback follows "decay".
    load (m.reverb, "<Node type=\"Group\"><Node type=\"Group\" filterType=\"Off\">"
                    + mapped ("feedbackGain", 0, R"(<ConfigurableParamMapper sourceId="decay" min="0" max="1" skew="1"/>)")
                    + "<Node filterType=\"Off\">" + field ("delayLengthMS", 10) + "</Node>"
                    + "</Node></Node>");

    m.setDecay (0.0f);
    EXPECT_FALSE (m.reverb.getNode (1).hasFeedback);
    EXPECT_FALSE (m.reverb.hasProgram (1));

    // Without feedback one echo comes out; then decay 0.5 gives the Group a feedback of 0.5.
    auto out = run (m.reverb, makeImpulse (2, 1000));
    EXPECT_EQ (samplesAbove (out, 0, 1e-6f), std::vector<int> { 441 });

    m.setDecay (0.5f);
    EXPECT_TRUE (m.reverb.getNode (1).hasFeedback);
    EXPECT_TRUE (m.reverb.hasProgram (1));

    out = run (m.reverb, makeImpulse (2, 1400));
    EXPECT_EQ (samplesAbove (out, 0, 1e-6f), (std::vector<int> { 441, 883, 1325 }));
    EXPECT_NEAR (out.getSample (0, 1325), 0.25f, 1e-6f);

    // Back to 0: block mode again, and the Group's program is gone.
    m.setDecay (0.0f);
    EXPECT_FALSE (m.reverb.hasProgram (1));
}

TEST (AlgorithmicReverbMapping, SmoothedChangesAdvanceWhenTheRootIsNotAGroup)
{
    // The default network: one Delay node at the root.
    auto reverb = makeReverb ({}, 48000.0);
    AlgorithmicReverb::MapperTarget gain (*reverb, 0, AlgorithmicReverb::outputGain);
    gain.setValue (0.75f);
    ASSERT_EQ (reverb->getNumPendingChanges(), 1);

    const auto out = run (*reverb, makeImpulse (2, 7000));

    EXPECT_EQ (reverb->getNumPendingChanges(), 0);
    EXPECT_EQ (reverb->getNode (0).outputGain, 2.0f);
    // The impulse comes out after 100 ms (4800 samples), once the gain has arrived.
    EXPECT_EQ (samplesAbove (out, 0, 1e-6f), std::vector<int> { 4800 });
    EXPECT_FLOAT_EQ (out.getSample (0, 4800), 2.0f);
}

TEST (AlgorithmicReverbMapping, AMappedDelayReachesItsLongestSettingWhileFixedDelaysKeepShortRings)
{
    // The mapper can move the first delay to 1000 ms; the second stays at 10 ms, modulated by
    // up to 4 samples (1/12 ms), so its ring only needs to hold a little more than that.
    MappedReverb m (48000.0);
    load (m.reverb, "<Node type=\"Group\" routing=\"Parallel\">"
                        "<Node type=\"Delay\" filterType=\"Off\">"
                            + mapped ("delayLengthMS", 10, R"(<ConfigurableParamMapper sourceId="decay" min="0" max="1000" skew="1"/>)")
                        + "</Node>"
                        "<Node type=\"Delay\" filterType=\"Off\" lfoShape=\"Sine\">" + field ("delayLengthMS", 10) + field ("lfoDepthMS", 4.0 / 48.0)
                        + field ("lfoPeriodMS", 50) + field ("outputGain", 0.5) + "</Node>"
                    "</Node>");

    const auto fixedRing = m.reverb.getNodeState (2).bufferLength;
    EXPECT_GE (fixedRing, 480 + 4 + 2);
    EXPECT_LT (fixedRing, 1000);
    EXPECT_GE (m.reverb.getNodeState (1).bufferLength, 2 * 48000);

    // Once the change has settled, an impulse comes out of the mapped delay a second later, at
    // full level, and out of the fixed one about 10 ms later, at half.
    m.setDecay (1.0f);
    run (m.reverb, silence (4800));

    auto input = silence (60000);
    input.setSample (0, 0, 1.0f);
    input.setSample (1, 0, 1.0f);
    const auto out = run (m.reverb, input);

    for (int c = 0; c < 2; ++c)
    {
        const auto loud = samplesAbove (out, c, 0.9f);
        ASSERT_EQ (loud.size(), 1u) << "channel " << c;
        EXPECT_EQ (loud[0], 48000) << "channel " << c;

        for (const auto s : samplesAbove (out, c, 0.05f))
            EXPECT_TRUE (s == 48000 || (s >= 475 && s <= 485)) << "channel " << c << ", sample " << s;
    }
}
