/*
 * Tests the delay module's own parameters apart from the full processor. A minimal host with empty
 * audio callbacks gives an `AudioProcessorValueTreeState` a processor to register the module's
 * layout on, so the parameters get indexes and an order. A counting subclass of the module records
 * each `parameterValueChanged` call before passing it on, which shows which parameters reach the
 * module directly. The tests cover the note-name and note-length tables, the eight parameters'
 * ids, ranges and defaults, conversion between values and text both ways (including text that is
 * not a number), the logarithmic frequency mapping, and the mapper sources.
 */
#include "DelayProcessorTestSupport.h"

#include "delay/nodes/FrequencyParameter.h"
#include "delay/processor/DelayModule.h"
#include "fx/processor/Processor.h"

#include "support/HostValueTexts.h"

#include <gtest/gtest.h>

namespace
{
/** Holds a parameter tree as the delay processor does, so the parameters have indexes and an
    order. */
class ParameterHost : public qzfx::Processor
{
public:
    ParameterHost() : qzfx::Processor (1, 1) {}

    // Nothing here renders audio; only the parameter tree matters.
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using qzfx::Processor::processBlock;
    void reset() override {}
};

class CountingModule : public DelayModule
{
public:
    // Forwards after counting, so the module still reacts as it normally would.
    void parameterValueChanged (int index, float value) override
    {
        ++calls;
        DelayModule::parameterValueChanged (index, value);
    }

    int calls = 0;
};

struct DelayModuleParameters : public ::testing::Test
{
    DelayModuleParameters()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        // `addParameters` fills the layout and, as the tests below show, also sets the module's
        // pointers such as `delayFeedback`. The tree then moves the parameters onto `host`.
        module.addParameters (layout);
        tree = std::make_unique<juce::AudioProcessorValueTreeState> (host, nullptr, "Tarmel", std::move (layout));
    }

    static juce::String textOf (juce::RangedAudioParameter& p, float plainValue)
    {
        // Converts the plain value to 0..1 and asks for its text through the base parameter
        // interface, with a maximum length of 0.
        return static_cast<juce::AudioProcessorParameter&> (p).getText (p.convertTo0to1 (plainValue), 0);
    }

    static float plainFromText (juce::RangedAudioParameter& p, const juce::String& text)
    {
        // The reverse of `textOf`: the text is parsed to a normalised value, which is then mapped
        // back to the plain range.
        return p.convertFrom0to1 (static_cast<juce::AudioProcessorParameter&> (p).getValueForText (text));
    }

    ParameterHost host;
    std::unique_ptr<juce::AudioProcessorValueTreeState> tree;
    CountingModule module; // goes before the tree: it never leaves the parameters' listener lists
};
} // namespace

TEST (DelayModuleNoteValues, FourteenNamesInOrderWithTheirLengthsInSixteenths)
{
    DelayModule module;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    module.addParameters (layout);

    const juce::StringArray names { "1/16t", "1/16", "1/16d", "1/8t", "1/8", "1/8d", "1/4t",
                                    "1/4", "1/4d", "1/2t", "1/2", "1/2d", "1/1", "2/1" };
    // Lengths are in sixteenths. Triplets multiply by 0.6666667 and dotted values by 1.5, so
    // "1/4t" = 4 × 0.6666667 = 2.6666667 and "1/2d" = 8 × 1.5 = 12.
    const float lengths[] = { 0.6666667f, 1.0f, 1.5f, 1.3333334f, 2.0f, 3.0f, 2.6666667f,
                              4.0f, 6.0f, 5.3333335f, 8.0f, 12.0f, 16.0f, 32.0f };

    ASSERT_EQ (module.noteNames, names);
    ASSERT_EQ (module.noteLengths.size(), 14);

    for (int i = 0; i < 14; ++i)
        EXPECT_FLOAT_EQ (module.noteLengths[i], lengths[i]) << names[i];

    // Single precision, with the triplet factor 0.6666667 rather than an exact 2/3.
    EXPECT_EQ (module.noteLengths[0], 16.0f / 16.0f * 0.6666667f);
}

TEST (DelayModuleNoteValues, AddNoteValueAppendsOneRowPerKind)
{
    DelayModule module;
    // 3/4 is 12 sixteenths, so triplet = 12 × 0.6666667, plain = 12 and dotted = 18. Reading rows
    // 0 to 3 relies on a module that never ran `addParameters` starting with empty tables.
    module.addNoteValue (3, 4, DelayModule::triplet);
    module.addNoteValue (3, 4, DelayModule::plain);
    module.addNoteValue (3, 4, DelayModule::dotted);
    module.addNoteValue (3, 4, 7); // an unknown kind counts as plain

    EXPECT_EQ (module.noteNames.joinIntoString (","), "3/4t,3/4,3/4d,3/4");
    EXPECT_FLOAT_EQ (module.noteLengths[0], 12.0f * 0.6666667f);
    EXPECT_FLOAT_EQ (module.noteLengths[1], 12.0f);
    EXPECT_FLOAT_EQ (module.noteLengths[2], 18.0f);
    EXPECT_FLOAT_EQ (module.noteLengths[3], 12.0f);
}

TEST_F (DelayModuleParameters, EightParametersInOrderWithRangesAndDefaults)
{
    struct Row { const char* id; const char* name; float start; float end; float defaultValue; const char* label; };
    const Row rows[] = {
        { "delayRateSync", "Delay Rate", 0, 13, 4, "note" },
        { "delayRateMS", "Delay Rate (ms mode)", 0, 2000, 500, "ms" },
        { "delayRateBPM", "Delay Rate Custom BPM", 10, 500, 120, "BPM" },
        { "delayRateType", "Delay Rate Type", 0, 2, 0, "" },
        { "delayFeedback", "Delay Feedback", 0, 1, 0.4f, "%" },
        { "delayPingPong", "Delay Ping-Pong", 0, 1, 1, "" },
        { "delayLPFCutoff", "Delay LPF Cutoff", 20, 20000, 20000, "Hz" },
        { "delayHPFCutoff", "Delay HPF Cutoff", 20, 20000, 20, "Hz" },
    };

    const auto& parameters = host.getParameters();
    // `host.getParameters()` lists exactly the eight parameters the module added, in the same
    // order as the rows.
    ASSERT_EQ (parameters.size(), 8);

    for (int i = 0; i < 8; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (p, nullptr);
        const auto& row = rows[i];
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (100), row.name) << row.id;
        EXPECT_EQ (p->getVersionHint(), 1) << row.id;
        EXPECT_FLOAT_EQ (p->getNormalisableRange().start, row.start) << row.id;
        EXPECT_FLOAT_EQ (p->getNormalisableRange().end, row.end) << row.id;
        // The logarithmic round trip is good to float precision (20000 comes back as 19999.992).
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue, 1.0e-3f + 1.0e-6f * row.defaultValue) << row.id;
        EXPECT_EQ (p->getLabel(), row.label) << row.id;
    }

    // The default index 4 in the note table is "1/8".
    EXPECT_EQ (module.delayRateSync->getCurrentChoiceName(), "1/8");
    EXPECT_EQ (module.delayRateSync->choices, module.noteNames);
    EXPECT_EQ (module.delayRateType->choices.joinIntoString (","), "Host Sync,Custom BPM,ms");
    // Ping-pong defaults to on.
    EXPECT_TRUE (module.delayPingPong->get());

    // The cutoffs sit at the ends of their travel: the low-pass and the high-pass fully open.
    EXPECT_NEAR (module.delayLPFCutoff->convertTo0to1 (module.delayLPFCutoff->get()), 1.0f, 1.0e-6f);
    // A normalised 1 for the low-pass and 0 for the high-pass mean both defaults sit at the ends
    // of the 20 Hz to 20 kHz travel.
    EXPECT_NEAR (module.delayHPFCutoff->convertTo0to1 (module.delayHPFCutoff->get()), 0.0f, 1.0e-6f);
}

TEST_F (DelayModuleParameters, ValueTexts)
{
    struct Case { juce::RangedAudioParameter* parameter; float value; const char* text; };
    // Texts are whole numbers, so 499.6 ms reads "500" and 0.4 ms reads "0". Feedback displays as
    // a percentage: 0.4 reads "40".
    const Case cases[] = {
        { module.delayRateMS, 499.6f, "500" },
        { module.delayRateMS, 0.4f, "0" },
        { module.delayRateBPM, 120.4f, "120" },
        { module.delayFeedback, 0.4f, "40" },
        // Whole hertz, which hosts read back as a number ("1.0k" they do not).
        { module.delayLPFCutoff, 20000.0f, "20000" },
        { module.delayLPFCutoff, 999.4f, "999" },
        { module.delayLPFCutoff, 1000.0f, "1000" },
        { module.delayHPFCutoff, 1234.0f, "1234" },
        { module.delayHPFCutoff, 20.0f, "20" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (textOf (*c.parameter, c.value), c.text) << c.parameter->getParameterID() << " " << c.value;

    EXPECT_EQ (module.delayRateSync->getCurrentValueAsText(), "1/8");
    EXPECT_EQ (module.delayRateType->getCurrentValueAsText(), "Host Sync");
}

TEST_F (DelayModuleParameters, TypedTexts)
{
    struct Case { juce::RangedAudioParameter* parameter; const char* text; float value; float tolerance; };
    // Typed texts may carry units, spacing and scale letters: "0.25 s" gives 250 ms, "55 %" gives
    // 0.55, and "5" for the high-pass is clamped to 20 Hz.
    const Case cases[] = {
        { module.delayFeedback, "55", 0.55f, 1.0e-6f },
        { module.delayRateMS, "250", 250.0f, 1.0e-3f },
        { module.delayLPFCutoff, "4.0k", 4000.0f, 0.05f },
        { module.delayLPFCutoff, "280", 280.0f, 0.01f },
        // One reading of "k" for every frequency text: the library's, which takes either case.
        { module.delayHPFCutoff, "2K", 2000.0f, 0.05f },
        { module.delayHPFCutoff, "1.7k", 1700.0f, 0.05f },
        { module.delayHPFCutoff, "5", 20.0f, 1.0e-3f }, // below the range: held at 20 Hz
        { module.delayHPFCutoff, "2 kHz", 2000.0f, 0.05f },
        { module.delayHPFCutoff, "300 Hz", 300.0f, 0.01f },
        { module.delayRateMS, "0.25 s", 250.0f, 1.0e-3f },
        { module.delayRateMS, "333ms", 333.0f, 1.0e-3f },
        { module.delayRateBPM, "90 BPM", 90.0f, 1.0e-3f },
        { module.delayRateBPM, "90bpm", 90.0f, 1.0e-3f },
        { module.delayFeedback, "55 %", 0.55f, 1.0e-6f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (plainFromText (*c.parameter, c.text), c.value, c.tolerance) << c.parameter->getParameterID() << " " << c.text;
}

TEST_F (DelayModuleParameters, TextThatIsNoNumberLeavesTheValue)
{
    // Each from a value away from 0 and the minimum, so that a text read as 0 would show.
    struct Case { juce::RangedAudioParameter* parameter; float start; const char* text; };
    const Case cases[] = {
        { module.delayRateBPM, 120.0f, "fast" },      { module.delayRateBPM, 120.0f, "" },
        { module.delayRateBPM, 120.0f, "120 apples" }, { module.delayRateMS, 500.0f, "long" },
        { module.delayRateMS, 500.0f, "nan" },        { module.delayRateMS, 500.0f, "inf" },
        { module.delayFeedback, 0.4f, "more" },       { module.delayLPFCutoff, 5000.0f, "k" },
        { module.delayLPFCutoff, 5000.0f, "bright" }, { module.delayHPFCutoff, 300.0f, "1e999" },
    };

    for (const auto& c : cases)
    {
        // Each case first sets a known starting value, because a text that does not parse as a
        // number must give back the parameter's current value, within 1e-3 of the start.
        c.parameter->setValueNotifyingHost (c.parameter->convertTo0to1 (c.start));
        EXPECT_NEAR (plainFromText (*c.parameter, c.text), c.start, 1.0e-3f * c.start)
            << c.parameter->getParameterID() << " \"" << c.text << "\"";
    }
}

TEST (DelayParameters, HostValueTextsReadBackThroughTheParameterAndAsPlainNumbers)
{
    auto processor = delaytest::makeProcessor();
    // The shared helper runs the same text round trip over the whole processor's parameters.
    lumidra::test::expectHostValueTextsReadBack (*processor);
}

TEST (DelayModuleFrequencyParameter, LogarithmicFrom20Hz)
{
    std::unique_ptr<juce::AudioParameterFloat> p (makeFrequencyParameter ({ "f", 1 }, "F", makeFrequencyAttributes(), 20000.0f, 1000.0f));

    // The mapping runs from 20 Hz to the top frequency logarithmically: 100 Hz gives log(5) /
    // log(1000) ≈ 0.233, and 1000 Hz gives log(50) / log(1000) ≈ 0.5663.
    EXPECT_NEAR (p->convertTo0to1 (100.0f), 0.233f, 5.0e-4f);
    EXPECT_NEAR (p->convertTo0to1 (1000.0f), 0.5663f, 5.0e-5f);
    EXPECT_NEAR (p->convertTo0to1 (5000.0f), 0.7993f, 5.0e-5f);
    // Halfway on a log scale is the geometric mean of the ends: √(20 × 20000) ≈ 632.46 Hz.
    EXPECT_NEAR (p->convertFrom0to1 (0.5f), 632.46f, 0.01f);
    EXPECT_NEAR (p->convertTo0to1 (20.0f), 0.0f, 1.0e-6f);
    EXPECT_NEAR (p->convertTo0to1 (20000.0f), 1.0f, 1.0e-6f);
    EXPECT_NEAR (p->get(), 1000.0f, 0.01f);
    EXPECT_EQ (p->getLabel(), "Hz");

    // Another top: the downsampler's 44.1 kHz.
    std::unique_ptr<juce::AudioParameterFloat> q (makeFrequencyParameter ({ "g", 1 }, "G", makeFrequencyAttributes(), 44100.0f, 1000.0f));
    EXPECT_NEAR (q->convertFrom0to1 (1.0f), 44100.0f, 0.05f);
    // With a 44.1 kHz top, the midpoint moves to √(20 × 44100) ≈ 939.1 Hz.
    EXPECT_NEAR (q->convertFrom0to1 (0.5f), std::sqrt (20.0f * 44100.0f), 0.05f);
}

TEST_F (DelayModuleParameters, MapperSourcesAndListening)
{
    ASSERT_EQ (module.mapperSourceParameters.size(), 3);
    EXPECT_EQ (module.mapperSourceParameters[0], module.delayFeedback);
    EXPECT_EQ (module.mapperSourceParameters[1], module.delayLPFCutoff);
    EXPECT_EQ (module.mapperSourceParameters[2], module.delayHPFCutoff);

    module.delayFeedback->setValueNotifyingHost (0.9f);
    // The feedback parameter never calls the module itself.
    EXPECT_EQ (module.calls, 0) << "the feedback reaches the nodes only through mappers";

    // The seven others call the module.
    for (auto* p : host.getParameters())
        if (p != module.delayFeedback)
            p->setValueNotifyingHost (p->getValue() > 0.5f ? 0.25f : 0.75f);

    // All seven other parameters call the module, including the two cutoffs even though they are
    // also mapper sources.
    EXPECT_EQ (module.calls, 7);
}
