// The delay's processor: its parameters and mapper sources, modes applied with the front panel
// winning, broken embedded documents, the echo at the host tempo, the reported tail, an
// allocation-free audio path and meters that measure only while watched.

#include "DelayProcessorTestSupport.h"

#include "delay/nodes/Delay.h"
#include "delay/nodes/Reverser.h"
#include "fx/meters/VolumeMeter.h"
#include "fx/meters/VolumeMeterWatcher.h"
#include "fx/nodes/IIRFilter.h"
#include "support/TestSupport.h"

#include <DelayBrokenTestData.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

using namespace delaytest;
using namespace lumidra::test;

namespace
{
// Matches `Prepared`'s 48 kHz sample rate; it converts echo times in seconds to samples.
constexpr double rate = 48000.0;

// Where the first echo peaks after an impulse (after a lead-in of silence).
int echoPeak (Prepared& p, int length)
{
    // That is 0.1 s of silence at 48 kHz before the impulse; returned positions are counted from
    // here.
    constexpr int leadIn = 4800;
    const auto out = p.run (makeImpulse (2, leadIn + length, leadIn, 0.5f)).output;

    float loudest = 0.0f;
    for (int i = leadIn; i < out.getNumSamples(); ++i)
        loudest = std::max (loudest, std::abs (out.getSample (0, i)));

    if (loudest <= 0.0f)
        return -1;

    // Finds the first left-channel sample at half the loudest level or more, then climbs while the
    // next sample is larger. The offset of that local peak from the lead-in is returned, or -1
    // when nothing after the lead-in is non-zero.
    for (int i = leadIn; i < out.getNumSamples(); ++i)
        if (std::abs (out.getSample (0, i)) >= 0.5f * loudest)
        {
            while (i + 1 < out.getNumSamples() && std::abs (out.getSample (0, i + 1)) > std::abs (out.getSample (0, i)))
                ++i;
            return i - leadIn;
        }
    return -1;
}
} // namespace

TEST (DelayProcessor, ParametersInOrderAndMapperSources)
{
    auto processor = makeProcessor();

    juce::StringArray ids;
    for (auto* p : processor->getParameters())
        ids.add (dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->paramID);

    EXPECT_EQ (ids, juce::StringArray ({ "globalEnable", "input_gain", "output_gain", "paramGlobalMix", "paramGlobalMixLock", "delayMode",
                                         "delayRateSync", "delayRateMS", "delayRateBPM", "delayRateType", "delayFeedback", "delayPingPong",
                                         "delayLPFCutoff", "delayHPFCutoff", "duckAmount", "duckShape" }));

    // Six mapper sources, each of which must be bound to the very parameter with its own id.
    EXPECT_EQ (processor->getNumSources(), 6);
    for (const auto* id : { "paramGlobalMix", "delayFeedback", "delayLPFCutoff", "delayHPFCutoff", "duckAmount", "duckShape" })
    {
        auto* source = processor->findSource (id);
        ASSERT_NE (source, nullptr) << id;
        EXPECT_EQ (source->getParameter(), &parameter (*processor, id)) << id;
    }

    EXPECT_EQ (processor->getName(), "Lumidra Delay");
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (parameter (*processor, "delayMode")).choices,
               juce::StringArray ({ "Digital", "Tape", "Reverse", "Lo-Fi" }));
}

TEST (DelayProcessor, EveryModeLeavesTheFrontPanelInTheNodes)
{
    auto processor = makeProcessor();
    auto& module = processor->delayModule;

    // Set before any mode is chosen, so each mode load below must leave these values in the nodes.
    setPlain (*processor, "delayRateSync", 3.0f);     // "1/8t"
    setPlain (*processor, "delayRateMS", 333.0f);
    setPlain (*processor, "delayRateBPM", 140.0f);
    setPlain (*processor, "delayRateType", 2.0f);
    setPlain (*processor, "delayPingPong", 0.0f);
    setPlain (*processor, "delayLPFCutoff", 6000.0f);
    setPlain (*processor, "delayHPFCutoff", 150.0f);

    for (int mode = 0; mode < 4; ++mode)
    {
        setPlain (*processor, "delayMode", (float) mode);

        for (auto* node : { (juce::AudioProcessor*) module.delay, (juce::AudioProcessor*) module.delayR, (juce::AudioProcessor*) module.reverser })
        {
            // Index 3 is "1/8t", which is 2 × 0.6666667 ≈ 1.3333334 sixteenths.
            EXPECT_NEAR (nodePlain (*node, "delayTime"), module.noteLengths[3], 1.0e-5f) << mode;
            EXPECT_NEAR (nodePlain (*node, "delayTimeMS"), 333.0f, 1.0e-3f) << mode;
            EXPECT_NEAR (nodePlain (*node, "delayTimeBPM"), 140.0f, 1.0e-3f) << mode;
            EXPECT_FLOAT_EQ (nodePlain (*node, "delayTimeMode"), 2.0f) << mode;
        }

        EXPECT_FALSE (module.delay->pingPong->get()) << mode;
        EXPECT_FALSE (module.delayR->pingPong->get()) << mode;
        EXPECT_FALSE (module.delayPostLPF->bypassParam->get()) << mode;
        EXPECT_NEAR (module.delayPostLPF->cutoffParam->get(), 6000.0f, 0.1f) << mode;
        EXPECT_FALSE (module.delayPostHPF->bypassParam->get()) << mode;
        EXPECT_NEAR (module.delayPostHPF->cutoffParam->get(), 150.0f, 0.01f) << mode;
    }
}

TEST (DelayProcessor, MissingOrMalformedDocumentsNeverCrash)
{
    // A malformed mode index and mode document, then no resources at all.
    for (const auto& table : { LUMIDRA_EMBEDDED_RESOURCES (DelayBrokenTestData), lumidra::EmbeddedResources {} })
    {
        lumidra::setEmbeddedResources (table);
        auto processor = std::make_unique<CorvanePluginProcessor>();

        RenderOptions options;
        options.blocks = BlockPlan::fixed (256);
        EXPECT_TRUE (allFinite (render (*processor, makeNoise (2, 4800, 3), options).output));

        // Whatever modes there are ("None" choices at least), the choice maps to finite values
        // and choosing one is harmless.
        auto* mode = dynamic_cast<juce::AudioParameterChoice*> (&parameter (*processor, "delayMode"));
        ASSERT_NE (mode, nullptr);
        EXPECT_GE (mode->choices.size(), 2);
        // Sweeps the choice across the ends and the middle of its normalised range.
        for (const float v : { 0.0f, 0.5f, 1.0f })
        {
            mode->setValueNotifyingHost (v);
            EXPECT_TRUE (std::isfinite (static_cast<juce::AudioProcessorParameter*> (mode)->getValue())) << v;
            EXPECT_TRUE (std::isfinite (mode->convertTo0to1 ((float) mode->getIndex()))) << v;
        }
        setPlain (*processor, "delayMode", 0.0f);
        EXPECT_GE (processor->modeManager->getModes().size(), 0);
        EXPECT_TRUE (allFinite (render (*processor, makeNoise (2, 4800, 4), options).output));
    }
}

TEST (DelayProcessor, EchoAtTheHostTempoAndTheNoteValue)
{
    struct Case { double bpm; int note; double sixteenths; };
    for (const auto& c : { Case { 120.0, 7, 4.0 }, Case { 90.0, 7, 4.0 }, Case { 174.0, 4, 2.0 }, Case { 120.0, 8, 6.0 } })
    {
        Prepared p (c.bpm);
        setPlain (*p.processor, "delayRateSync", (float) c.note);
        // Sixteenths × 0.0625 gives whole notes, and × 240 / BPM gives seconds. For example, note
        // 7 (4 sixteenths) at 120 BPM: 0.25 × 240 / 120 = 0.5 s, or 24000 samples. At 174 BPM,
        // note 4 gives ≈ 8275.9 samples.
        const auto expected = c.sixteenths * 0.0625 * 60.0 * 4.0 / c.bpm * rate;
        // Rendering 4800 samples past the expected echo leaves room for the climb to the peak; the
        // tolerance is one sample.
        EXPECT_NEAR (echoPeak (p, (int) expected + 4800), expected, 1.0) << c.bpm << " BPM, note " << c.note;
    }
}

TEST (DelayProcessor, TailFollowsTheDelayTimeAndFeedback)
{
    Prepared p (120.0);
    auto& processor = *p.processor;
    // This first run prepares the processor before any tail is read.
    p.run (makeNoise (2, 512, 1, 0.0f));

    const auto defaultTail = processor.getTailLengthSeconds();
    EXPECT_GT (defaultTail, 1.0);
    EXPECT_LE (defaultTail, 60.0);

    setPlain (processor, "delayFeedback", 0.0f);
    const auto shortTail = processor.getTailLengthSeconds();
    EXPECT_LT (shortTail, defaultTail);
    // At 120 BPM an eighth note is 2 sixteenths × 0.0625 × 240 / 120 = 0.25 s.
    EXPECT_GT (shortTail, 0.25);    // at least the first echo, an eighth at 120 BPM

    // The longest time at the highest feedback is capped.
    setPlain (processor, "delayFeedback", 1.0f);
    setPlain (processor, "delayRateType", 1.0f);
    setPlain (processor, "delayRateBPM", 10.0f);
    setPlain (processor, "delayRateSync", 13.0f);   // "2/1"
    // At 10 BPM, "2/1" is 32 sixteenths, or 8 beats = 48 s per echo, and full feedback then
    // reaches the 60 s cap exactly.
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 60.0);
}

TEST (DelayProcessor, NoAllocationOnTheAudioThreadInAnyMode)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        // Uses 128-sample blocks and a fresh processor for each mode.
        Prepared p (120.0, 128);
        setPlain (*p.processor, "delayMode", (float) mode);
        p.run (makeNoise (2, 48000, 2, 0.3f));   // warm-up: the first taps

        // Only this second run counts allocations.
        const auto result = p.run (makeNoise (2, 48000, 5, 0.3f), true);
        EXPECT_TRUE (allFinite (result.output)) << mode;
        if (allocationsAreCounted())
        {
            EXPECT_EQ (result.allocationsAfterFirstBlock, 0) << mode;
        }
    }
}

TEST (DelayProcessor, MetersMeasureOnlyWhileWatchedAndShowNothingFromBefore)
{
    // Unwatched (no editor open) the three meters measure nothing under loud, ducked audio, and
    // the sound is the same as with them watched. Watched again after a while unwatched, they
    // show nothing from before.
    Prepared unwatched, watched;
    for (auto* p : { &unwatched, &watched })
        setPlain (*p->processor, "duckAmount", 1.0f);

    const auto meters = [] (CorvanePluginProcessor& processor)
    {
        return std::array<qzfx::VolumeMeter*, 3> { processor.inputMeter, processor.outputMeter, processor.duckerModule.meter };
    };

    // Watchers attach only to the watched processor's meters; the other processor's meters stay
    // unwatched.
    std::vector<std::unique_ptr<qzfx::VolumeMeterWatcher>> watches;
    for (auto* meter : meters (*watched.processor))
        watches.push_back (std::make_unique<qzfx::VolumeMeterWatcher> (meter));

    const auto loud = makeNoise (2, 72000, 8, 0.8f);
    const auto heard = unwatched.run (loud).output;
    const auto heardWatched = watched.run (loud).output;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < heard.getNumSamples(); ++i)
            ASSERT_EQ (heard.getSample (ch, i), heardWatched.getSample (ch, i)) << ch << " " << i;

        for (auto* meter : meters (*unwatched.processor))
            EXPECT_EQ (meter->getRawLevel (ch), 0.0f) << meter->getName();

        // The input meter reads above 0.7 for noise at amplitude 0.8.
        EXPECT_GT (watched.processor->inputMeter->getRawLevel (ch), 0.7f);
        EXPECT_GT (watched.processor->outputMeter->getRawLevel (ch), 0.01f); // the ducked echoes
        EXPECT_GT (watched.processor->duckerModule.meter->getRawLevel (ch), 2.0f); // 1 / gain
    }

    // The editor closes, loud audio goes on, and it opens again: 50 ms of quiet audio (inside the
    // meters' 100 ms hold) later, the input meter reads the quiet audio.
    auto& processor = *watched.processor;
    // 4800 samples is 0.1 s of loud audio with nothing watching.
    watches.clear();
    watched.run (makeNoise (2, 4800, 9, 0.8f));

    for (auto* meter : meters (processor))
        watches.push_back (std::make_unique<qzfx::VolumeMeterWatcher> (meter));

    // Just after the watchers are re-attached, before any new audio, the held level reads 0.
    EXPECT_EQ (processor.inputMeter->getLevel (0), 0.0f);
    watched.run (makeNoise (2, 2400, 10, 0.05f));

    for (int ch = 0; ch < 2; ++ch)
    {
        // 2400 samples is 50 ms of noise at 0.05. The input meter must read 0.05 or below, so
        // nothing of the earlier loud audio survives.
        EXPECT_GT (processor.inputMeter->getRawLevel (ch), 0.03f);
        EXPECT_LE (processor.inputMeter->getRawLevel (ch), 0.05f);
        EXPECT_GT (processor.outputMeter->getRawLevel (ch), 0.0f);
        EXPECT_GT (processor.duckerModule.meter->getRawLevel (ch), 1.0f);
    }
}
