/*
 * Checks the parameter layout a host sees from the verb processor and how those parameters behave.
 * It covers ids in host order; float ranges, skews, defaults and labels from a table; the mode
 * choices; shown and typed texts; which parameters feed the mapper; and which module members point
 * at them. Each test builds a fresh processor with makeProcessor, reaches parameters by id through
 * parameter() and moves them in plain units with setPlain. The last tests render audio to measure
 * the input and output gains. In builds that count allocations, they also check that colour
 * changes and first changes on the rendering thread allocate nothing.
 */
#include "VerbTestSupport.h"

#include "fx/nodes/Gain.h"
#include "fx/processor/ParamMapperSource.h"
#include "support/FirstChangeAllocations.h"
#include "support/HostValueTexts.h"
#include "support/RealtimeChange.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace verbtest;

namespace
{
// One expected float parameter: id, host name, normalisable range start, end and skew, the default
// as a plain value, and the unit label.
struct ParameterRow
{
    const char* id;
    const char* name;
    // Range ends and default are plain values, so the test compares them after convertFrom0to1
    // rather than in normalised form.
    float start, end, skew, defaultValue;
    const char* label;
};

// Float parameters in host order after "globalEnable"; nullptr ranges mark bool and choice rows.
const ParameterRow expectedFloatRows[] = {
    { "input_gain",      "Input Gain",        0.0f,  3.981072f, 0.5017167f,  1.0f,  "dB" },
    { "output_gain",     "Output Gain",       0.0f,  3.981072f, 0.5017167f,  1.0f,  "dB" },
    { "paramGlobalMix",  "Global Mix",        0.0f,  1.0f,      1.0f,        1.0f,  "%" },
    { "reverbDecayTime", "Reverb Decay Time", 0.2f,  75.0f,     0.30749899f, 4.0f,  "s" },
    { "reverbDepth",     "Reverb Depth",      0.0f,  1.0f,      1.0f,        1.0f,  "%" },
    { "reverbPreDelay",  "Reverb Pre-Delay",  0.0f,  500.0f,    0.44335863f, 20.0f, "ms" },
    { "reverbMod",       "Reverb Low Color",  -1.0f, 1.0f,      1.0f,        0.0f,  "%" },
    { "reverbColor",     "Reverb Hi Color",   -1.0f, 1.0f,      1.0f,        0.0f,  "%" },
    { "duckAmount",      "Duck Amount",       0.0f,  1.0f,      1.0f,        0.0f,  "%" },
    { "duckShape",       "Duck Shape",        0.0f,  1.0f,      1.0f,        0.4f,  "%" },
};
} // namespace

// Every parameter must carry an id and version hint 1, and the ids must match the list exactly,
// bool and choice parameters included.
TEST (ReverbParameters, HostSeesTheParametersInTableOrder)
{
    auto processor = makeProcessor();
    const juce::StringArray expected { "globalEnable", "input_gain", "output_gain", "paramGlobalMix", "paramGlobalMixLock",
                                       "reverbMode", "reverbDecayTime", "reverbDepth", "reverbPreDelay",
                                       "reverbPreDelaySync", "reverbMod", "reverbColor", "duckAmount", "duckShape" };

    juce::StringArray ids;

    for (auto* p : processor->getParameters())
    {
        // A parameter without an id stops the test here, before its paramID is read.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getVersionHint(), 1) << withId->paramID;
        ids.add (withId->paramID);
    }

    // StringArray equality compares both count and order, so a missing, extra or moved parameter
    // fails.
    EXPECT_EQ (ids, expected);
}

TEST (ReverbParameters, FloatRangesDefaultsAndLabelsFollowTheTable)
{
    auto processor = makeProcessor();

    // Only the table's float rows are walked; the two bools are checked separately after the loop.
    for (const auto& row : expectedFloatRows)
    {
        SCOPED_TRACE (row.id);
        juce::RangedAudioParameter* p = &parameter (*processor, row.id);
        // A row whose parameter is not a float stops the test before its range is read.
        ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
        const auto& range = p->getNormalisableRange();

        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), row.label);
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        EXPECT_NEAR (range.skew, row.skew, 2e-6f);
        // The range must be a plain, non-symmetric skew with no step (interval 0), so values move
        // continuously between the ends.
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_EQ (range.interval, 0.0f);
        // Both the default and the current value are turned back into plain units, so a fresh
        // processor must start at every tabled default.
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue, 1e-5f);
        EXPECT_NEAR (p->convertFrom0to1 (p->getValue()), row.defaultValue, 1e-5f);
    }

    auto& lock = parameter (*processor, "paramGlobalMixLock");
    auto& sync = parameter (*processor, "reverbPreDelaySync");
    ASSERT_NE (dynamic_cast<juce::AudioParameterBool*> (&lock), nullptr);
    ASSERT_NE (dynamic_cast<juce::AudioParameterBool*> (&sync), nullptr);
    EXPECT_EQ (lock.getName (100), "Global Mix Lock");
    EXPECT_EQ (sync.getName (100), "Reverb Pre-Delay Sync");
    // Both switches start off, at normalised 0.
    EXPECT_EQ (lock.getDefaultValue(), 0.0f);
    EXPECT_EQ (sync.getDefaultValue(), 0.0f);
}

TEST (ReverbParameters, ModeChoicesAreTheModeNamesInListOrder)
{
    auto processor = makeProcessor();
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (&parameter (*processor, "reverbMode"));

    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->getName (100), "Reverb Mode");
    // The order of this list fixes each mode's index; index 0, Hall, is the starting choice.
    EXPECT_EQ (mode->choices, (juce::StringArray { "Hall", "Plate", "Room", "Bloom" }));
    EXPECT_EQ (mode->getIndex(), 0);
    // The mode manager holds a pointer to this very parameter object.
    EXPECT_EQ (processor->modeManager->getModeParameter(), mode);

    // The framework's accessor reaches the same mode manager (the editors use it).
    const TarmelAudioProcessor& base = *processor;
    // Going through a const TarmelAudioProcessor reference makes the base-class accessor the one
    // called.
    EXPECT_EQ (base.getModeManager(), processor->modeManager.get());
}

TEST (ReverbParameters, TextsShownAndTyped)
{
    auto processor = makeProcessor();
    auto& inputGain = parameter (*processor, "input_gain");
    auto& decay = parameter (*processor, "reverbDecayTime");
    auto& preDelay = parameter (*processor, "reverbPreDelay");
    auto& duckShape = parameter (*processor, "duckShape");
    auto& lowColor = parameter (*processor, "reverbMod");

    // Gain 1.0 sits at mid travel and reads 0.0 dB; +12 dB is the top.
    EXPECT_NEAR (inputGain.getValue(), 0.5f, 1e-6f);
    EXPECT_EQ (inputGain.getCurrentValueAsText(), "0.0");
    // Normalised 1.0 is the range end, 3.981072, shown with a sign and one decimal.
    EXPECT_EQ (inputGain.getText (1.0f, 100), "+12.0");
    // Normalised 0 is gain 0, which shows as -inf rather than as a decibel number.
    EXPECT_EQ (inputGain.getText (0.0f, 100), "-inf");
    // -12.5 dB turned to gain, then to normalised form, must read back as -12.5, so the text is in
    // decibels, not linear gain.
    EXPECT_EQ (inputGain.getText (inputGain.convertTo0to1 (juce::Decibels::decibelsToGain (-12.5f)), 100), "-12.5");
    // Typed "+6" is read as decibels, giving a plain gain near 1.9953.
    EXPECT_NEAR (inputGain.convertFrom0to1 (inputGain.getValueForText ("+6")), 1.9953f, 1e-3f);

    // Decay shows two decimals, here at its 4 s default.
    EXPECT_EQ (decay.getCurrentValueAsText(), "4.00");
    EXPECT_NEAR (decay.convertFrom0to1 (0.0f), 0.2f, 1e-6f);
    EXPECT_NEAR (decay.convertFrom0to1 (1.0f), 75.0f, 1e-4f);

    // Pre-delay shows whole milliseconds rounded to the nearest: 20.4 shows 20, and 20.6 shows 21.
    EXPECT_EQ (preDelay.getText (preDelay.convertTo0to1 (20.4f), 100), "20");
    EXPECT_EQ (preDelay.getText (preDelay.convertTo0to1 (20.6f), 100), "21");

    // The colour range -1..1 shows as percent: -0.255 reads -26, the value times 100 as a whole
    // number.
    EXPECT_EQ (lowColor.getText (lowColor.convertTo0to1 (-0.255f), 100), "-26");
    // Typed "50" on a percent parameter is read as plain 0.5.
    EXPECT_NEAR (duckShape.convertFrom0to1 (duckShape.getValueForText ("50")), 0.5f, 1e-6f);
}

TEST (ReverbParameters, TypedTextsReadTheirUnitsAndTextThatIsNoNumberChangesNothing)
{
    auto processor = makeProcessor();
    // Gain cases start at -24 dB as linear gain, and both -24 dB and -6 dB targets are compared as
    // linear gain.
    const auto minus24dB = juce::Decibels::decibelsToGain (-24.0f);
    const auto minus6dB = juce::Decibels::decibelsToGain (-6.0f);

    // Each from a value away from 0 and the minimum, so that a text read as 0 would show.
    struct Case { const char* id; float start; const char* text; float expected; float tolerance; };
    // Text that is no usable number must leave the start value unchanged: a word, empty text, nan,
    // inf, trailing junk, an unknown unit, or 1e999. Known units are converted: ms to seconds for
    // decay, seconds to ms for pre-delay, "dB" in any case with spaces around it, and % to a
    // fraction. "-inf dB" and "-100.0 dB" both give gain 0.
    const Case cases[] = {
        { "input_gain", minus24dB, "quiet", minus24dB, 1e-6f },
        { "input_gain", minus24dB, "", minus24dB, 1e-6f },
        { "input_gain", minus24dB, "nan", minus24dB, 1e-6f },
        { "input_gain", minus24dB, "inf", minus24dB, 1e-6f },
        { "input_gain", minus24dB, "0.0-12 dB", minus24dB, 1e-6f },
        { "input_gain", minus24dB, "-6dB", minus6dB, 1e-5f },
        { "input_gain", minus24dB, " -6.0 DB ", minus6dB, 1e-5f },
        { "input_gain", minus24dB, "-inf dB", 0.0f, 0.0f },
        { "input_gain", minus24dB, "-100.0 dB", 0.0f, 0.0f },
        { "reverbDecayTime", 4.0f, "abc", 4.0f, 1e-5f },
        { "reverbDecayTime", 4.0f, "1500ms", 1.5f, 1e-5f },
        { "reverbDecayTime", 4.0f, "1500 ms", 1.5f, 1e-5f },
        { "reverbDecayTime", 4.0f, "2.5 s", 2.5f, 1e-5f },
        { "reverbDecayTime", 4.0f, "2.5 apples", 4.0f, 1e-5f },
        { "reverbDecayTime", 4.0f, "1e999", 4.0f, 1e-5f },
        { "reverbPreDelay", 20.0f, "0.1 s", 100.0f, 1e-3f },
        { "reverbPreDelay", 20.0f, "35ms", 35.0f, 1e-3f },
        { "reverbPreDelay", 20.0f, "soon", 20.0f, 1e-3f },
        { "duckShape", 0.4f, "12.5%", 0.125f, 1e-6f },
        { "duckShape", 0.4f, "half", 0.4f, 1e-6f },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (*processor, c.id);
        // Moving to the start before each case makes an ignored text show as that start value, not
        // as a leftover from the previous case.
        setPlain (*processor, c.id, c.start);
        // Compared in plain units; the id and the quoted text go into the failure message.
        EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText (c.text)), c.expected, c.tolerance) << c.id << " \"" << c.text << "\"";
    }
}

TEST (ReverbParameters, HostValueTextsReadBackThroughTheParameterAndAsPlainNumbers)
{
    auto processor = makeProcessor();
    // All checks live in the shared helper; here they run against a verb processor.
    lumidra::test::expectHostValueTextsReadBack (*processor);
}

TEST (ReverbParameters, OnlyTheContinuousFrontPanelParametersAreMapperSources)
{
    auto processor = makeProcessor();

    // These eight continuous floats must each have a source.
    for (auto id : { "paramGlobalMix", "reverbDecayTime", "reverbDepth", "reverbPreDelay",
                     "reverbMod", "reverbColor", "duckAmount", "duckShape" })
    {
        auto* source = processor->findSource (id);
        ASSERT_NE (source, nullptr) << id;
        // Each source wraps the processor's own parameter object, not another one with the same
        // id.
        EXPECT_EQ (source->getParameter(), &parameter (*processor, id)) << id;
    }

    // Gains, bools and the mode choice have no source; the lower-case "reverbmod" shows that
    // lookup by id is case-sensitive.
    for (auto id : { "globalEnable", "input_gain", "output_gain", "paramGlobalMixLock", "reverbMode",
                     "reverbPreDelaySync", "reverbmod" })
        EXPECT_EQ (processor->findSource (id), nullptr) << id;

    // The count ties both lists together: there is no source beyond the eight found above.
    EXPECT_EQ (processor->getNumSources(), 8);
}

TEST (ReverbParameters, MembersPointAtTheirParameters)
{
    auto processor = makeProcessor();
    auto& p = *processor;

    EXPECT_EQ (p.inOutGain.inputGainParam, &parameter (p, "input_gain"));
    EXPECT_EQ (p.inOutGain.outputGainParam, &parameter (p, "output_gain"));
    EXPECT_EQ (p.globalMixParam, &parameter (p, "paramGlobalMix"));
    EXPECT_EQ (p.globalMixLockParam, &parameter (p, "paramGlobalMixLock"));
    EXPECT_EQ (p.reverbModule.preDelaySyncParam, &parameter (p, "reverbPreDelaySync"));
    EXPECT_EQ (p.reverbModule.lowColorParam, &parameter (p, "reverbMod"));
    EXPECT_EQ (p.reverbModule.hiColorParam, &parameter (p, "reverbColor"));
    EXPECT_EQ (p.duckerModule.amountParam, &parameter (p, "duckAmount"));
    EXPECT_EQ (p.duckerModule.shapeParam, &parameter (p, "duckShape"));

    // The reverb module's source list holds its five floats in this order; the colour parameters
    // appear both as named members and in the list.
    const juce::Array<juce::AudioParameterFloat*> reverbSources { p.reverbModule.decayTimeParam, p.reverbModule.depthParam,
                                                                  p.reverbModule.preDelayParam, p.reverbModule.lowColorParam,
                                                                  p.reverbModule.hiColorParam };
    EXPECT_EQ (p.reverbModule.sourceParameters, reverbSources);
    EXPECT_EQ (p.duckerModule.sourceParameters,
               (juce::Array<juce::AudioParameterFloat*> { p.duckerModule.amountParam, p.duckerModule.shapeParam }));
}

TEST (ReverbParameters, InputAndOutputGainScaleTheSignal)
{
    using namespace lumidra::test;

    auto processor = makeProcessor();
    constexpr double sampleRate = 48000.0;
    const auto input = makeSine (2, 48000, 1000.0, sampleRate, 0.25f);

    // Only the dry path: the test documents attach no mix mappers, so silence the wet gain.
    ASSERT_NE (processor->wetGain, nullptr);
    // Normalised 0 on the wet gain node, so the output level is just input times both gains.
    processor->wetGain->gainParameter->setValueNotifyingHost (0.0f);

    struct Case { float inputGain, outputGain, expectedDb; };
    // Expected levels: input 0.5 is -6.02 dB; output 3.981072 is +12 dB; 2.0 in and 0.5 out cancel
    // to 0 dB.
    for (const auto& c : { Case { 1.0f, 1.0f, 0.0f }, Case { 0.5f, 1.0f, -6.02f },
                           Case { 1.0f, 3.981072f, 12.0f }, Case { 2.0f, 0.5f, 0.0f } })
    {
        setPlain (*processor, "input_gain", c.inputGain);
        setPlain (*processor, "output_gain", c.outputGain);
        processor->reset();

        const auto result = render (*processor, input, RenderOptions { sampleRate, BlockPlan::fixed (256) });

        // Past the 10 ms gain ramps the level is steady.
        const auto gainDb = toDecibels (rms (result.output, 0, 24000, 24000) / rms (input, 0, 24000, 24000));
        EXPECT_NEAR (gainDb, c.expectedDb, 0.05) << c.inputGain << " " << c.outputGain;
        // Also checks that every rendered sample is finite, not just that the level is right.
        EXPECT_TRUE (allFinite (result.output));
    }
}

TEST (ReverbColorChanges, OnTheRenderingThreadAllocateNothingInEveryMode)
{
    // Skips rather than passing without measuring when allocations are not counted.
    if (! lumidra::test::allocationsAreCounted())
        GTEST_SKIP() << "allocations are not counted in this build";

    // Both colours redesign filters: the tone filter and the networks' own filters.
    for (int mode = 0; mode < 4; ++mode)
    {
        // A fresh processor for each of the four mode indices, so no mode's state carries into the
        // next.
        auto processor = makeProcessor();
        auto& modeParameter = parameter (*processor, "reverbMode");
        // The mode index is converted to normalised form before it is sent as a host would send
        // it.
        modeParameter.setValueNotifyingHost (modeParameter.convertTo0to1 ((float) mode));
        // The message loop runs after the mode change and before prepareToPlay, so whatever the
        // change posts is handled first.
        lumidra::test::runMessageLoopFor (50);
        processor->setRateAndBufferSizeDetails (48000.0, 128);
        processor->prepareToPlay (48000.0, 128);

        // The values as the host sends them, worked out here; the first change after a load
        // also marks the preset modified, which posts once to the message thread (not counted).
        setPlain (*processor, "reverbMod", 0.1f);
        // Ten changes, five values for each colour including both range ends and 0; normalised
        // values are computed here, so the lambdas only set them.
        std::vector<std::function<void()>> changes;
        for (const auto* id : { "reverbMod", "reverbColor" })
            for (auto value : { -1.0f, 1.0f, 0.0f, 0.37f, -0.81f })
            {
                auto* p = &parameter (*processor, id);
                const auto normalised = p->convertTo0to1 (value);
                changes.push_back ([p, normalised] { p->setValueNotifyingHost (normalised); });
            }

        // The helper applies the changes on the rendering thread and reports allocations during
        // them and in the blocks after; both counts must be zero.
        const auto counted = lumidra::test::countChangesOnRenderingThread (*processor, changes);
        EXPECT_EQ (counted.inChanges, 0) << "mode " << mode;
        EXPECT_EQ (counted.inBlocksAfter, 0) << "mode " << mode;
        processor->releaseResources();
    }
}

TEST (ReverbParameters, TheFirstChangeOfEveryParameterOnTheRenderingThreadAllocatesNothing)
{
    if (! lumidra::test::allocationsAreCounted())
        GTEST_SKIP() << "allocations are not counted in this build";

    auto processor = makeProcessor();
    // Prepared at 48 kHz with 128-sample blocks before the helper changes each parameter.
    processor->setRateAndBufferSizeDetails (48000.0, 128);
    processor->prepareToPlay (48000.0, 128);
    lumidra::test::expectFirstChangeOfEveryParameterAllocatesNothing (*processor, 10);
    processor->releaseResources();
}
