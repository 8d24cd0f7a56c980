// The delay's shipped modes: their documents, what each does to a left-only impulse, the
// character each is for (reversed segments; images above a reduced rate and a moving phaser;
// saturation, wow and a widened image) against the clean mode, and every stage of the graph heard
// in some mode.

#include "DelayModeCharacter.h"
#include "DelayProcessorTestSupport.h"

#include "fx/graph/Graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using namespace delaytest;
using namespace lumidra::test;
namespace dc = delaycharacter;

namespace
{
constexpr double rate = dc::rate;

// What each shipped mode is for; the clean mode has none of it.
struct Expected
{
    // Six flags, one per trait the character test checks, all false by default, so `{}` (the
    // "Digital" row) expects none of them. Aggregate initialisers below fill them in this field
    // order: reversed, images, phaser, saturation, wobble, wide.
    bool reversed = false, images = false, phaser = false, saturation = false, wobble = false, wide = false;
};

// The table is built once, on the first call, and is keyed by mode name. For example, "Tape"
// expects saturation, wobble and wide, and "Lo-Fi" expects images, phaser and saturation. `at()`
// in the character test throws for a name with no row, which is why the first test requires
// exactly one row per shipped name.
const std::map<juce::String, Expected>& expectations()
{
    static const std::map<juce::String, Expected> table {
        { "Digital", {} },
        { "Tape", { false, false, false, true, true, true } },
        { "Reverse", { true, false, false, false, false, true } },
        { "Lo-Fi", { false, true, true, true, false, false } },
    };
    return table;
}

juce::Array<ModeManager::Mode> shippedModes()
{
    // Each call constructs a whole processor only to read its mode list, so callers fetch the list
    // once and index it.
    return makeProcessor()->modeManager->getModes();
}

dc::Render renderIn (int mode, bool pingPong = false)
{
    // Every call of the returned render builds a fresh processor at 120 BPM, picks the mode by its
    // index and the ping-pong switch, and then hands the delay module to `adjust`. The 512 silent
    // samples take the first, preparing run, so the measured input goes through a processor that
    // is already prepared. Only the second run's output is returned.
    return [mode, pingPong] (const juce::AudioBuffer<float>& input, const std::function<void (DelayModule&)>& adjust)
    {
        Prepared p (120.0);
        setPlain (*p.processor, "delayMode", (float) mode);
        setPlain (*p.processor, "delayPingPong", pingPong ? 1.0f : 0.0f);
        adjust (p.processor->delayModule);
        p.run (makeConstant (2, 512, 0.0f));
        return p.run (input).output;
    };
}

// The front panel's own node parameters: no mode document may set them.
bool ownedByTheFrontPanel (const juce::String& node, const juce::String& id)
{
    // For the two delay nodes and the reverser, every `delayTime*` parameter belongs to the front
    // panel except `delayTimeMultiplier`. So a mode may write `reverser/delayTimeMultiplier` but
    // not `reverser/delayTimeMS`.
    if (node == "delay" || node == "delayR" || node == "reverser")
        return id.startsWith ("delayTime") && id != "delayTimeMultiplier";
    // The post filters' on/off state and cutoff follow the front panel's cutoff knobs, so a mode
    // may set only their other parameters.
    if (node == "delayPostLPF" || node == "delayPostHPF")
        return id == "bypass" || id == "cutoff";
    return (node == "delay" || node == "delayR") && id == "pingPong";
}
} // namespace

TEST (DelayModes, TheShippedModesAreTheOnesDescribedHere)
{
    juce::StringArray names;
    for (const auto& mode : shippedModes())
        names.add (mode.name);
    // Order matters as well as names, because the other tests choose a mode by setting `delayMode`
    // to its index in this list.
    EXPECT_EQ (names, juce::StringArray ({ "Digital", "Tape", "Reverse", "Lo-Fi" }));
    for (const auto& name : names)
        EXPECT_EQ (expectations().count (name), 1u) << name;
}

TEST (DelayModes, EveryDocumentNamesExistingParametersAndLoadsItsValues)
{
    auto processor = makeProcessor();
    const auto modes = processor->modeManager->getModes();
    std::set<juce::String> firstModeNames;

    for (int m = 0; m < modes.size(); ++m)
    {
        const auto& mode = modes.getReference (m);
        // A mode whose `xmlPath` finds no embedded document yields null and stops this test with
        // the mode's name.
        const auto* document = processor->getBackgroundPreset (mode.xmlPath);
        ASSERT_NE (document, nullptr) << mode.name;
        EXPECT_EQ (document->getStringAttribute ("tag"), "Delay") << mode.name;
        // Selecting the mode here is what makes the `getValue()` comparisons below read this
        // mode's loaded values rather than the previous mode's.
        setPlain (*processor, "delayMode", (float) m);

        std::set<juce::String> named;
        for (auto* element : document->getChildWithTagNameIterator ("Processor"))
        {
            const auto nodeName = element->getStringAttribute ("name");
            auto* node = findNode (processor->graph, nodeName);
            ASSERT_NE (node, nullptr) << mode.name << ": " << nodeName;

            for (auto* parameterElement : element->getChildWithTagNameIterator ("Parameter"))
            {
                const auto id = parameterElement->getStringAttribute ("id");
                // Keys take the form "node/id", such as "reverser/delayTimeMultiplier", so the
                // same id on two nodes counts twice.
                named.insert (nodeName + "/" + id);
                EXPECT_FALSE (ownedByTheFrontPanel (nodeName, id)) << mode.name << ": " << nodeName << "/" << id;

                juce::RangedAudioParameter* parameter = nullptr;
                // A linear search over the node's parameters. `dynamic_cast` skips any that are
                // not ranged, and if an id repeated, the last match would win.
                for (auto* p : node->getParameters())
                    if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID == id)
                        parameter = ranged;
                ASSERT_NE (parameter, nullptr) << mode.name << ": " << nodeName << "/" << id;

                // A written value is readable and is what the node holds once the mode is loaded;
                // a mapped one follows the front panel (the mode tests hear it).
                if (parameterElement->hasAttribute ("value"))
                {
                    const auto text = parameterElement->getStringAttribute ("value");
                    // Both sides are normalised: the node's current 0..1 value against the
                    // document text parsed by the parameter's own `getValueForText`, within 1e-4.
                    EXPECT_NEAR (parameter->getValue(), parameter->getValueForText (text), 1.0e-4f)
                        << mode.name << ": " << nodeName << "/" << id << " = " << text;
                }
                else
                {
                    EXPECT_NE (parameterElement->getChildByName ("ConfigurableParamMapper"), nullptr) << mode.name << ": " << nodeName << "/" << id;
                }
            }
        }

        // Every mode sets what any other sets, so nothing of the previous mode stays behind.
        if (m == 0)
            firstModeNames = named;
        else
            EXPECT_EQ (named, firstModeNames) << mode.name;
    }
}

TEST (DelayModes, ALeftOnlyImpulseInEveryModeIsFiniteKeepsItsSideAndEndsWithinTheTail)
{
    const auto modes = shippedModes();
    for (int m = 0; m < modes.size(); ++m)
        for (const auto pingPong : { false, true })
        {
            const auto label = modes[m].name + (pingPong ? ", ping-pong" : "");
            Prepared p (120.0);
            setPlain (*p.processor, "delayMode", (float) m);
            setPlain (*p.processor, "delayPingPong", pingPong ? 1.0f : 0.0f);
            setPlain (*p.processor, "delayFeedback", 0.5f);
            p.run (makeConstant (2, 512, 0.0f));

            const auto tail = p.processor->getTailLengthSeconds();
            // ASSERT ends this case before a tail over 60 s could size an enormous input buffer.
            ASSERT_LE (tail, 60.0) << label;
            // The buffer runs one second past the tail, so a tail of 3 s gives `leadIn` plus 4 ×
            // rate samples, and that last second is where silence is checked. Clearing channel 1
            // leaves the impulse on the left only.
            auto input = makeImpulse (2, dc::leadIn + (int) ((tail + 1.0) * rate), dc::leadIn, 0.5f);
            input.clear (1, 0, input.getNumSamples());
            const auto out = p.run (input).output;

            EXPECT_TRUE (allFinite (out)) << label;
            // The tail is rounded up to whole samples and the output must be exactly zero from
            // there on. A reported tail even one sample short of the real ring-out therefore
            // fails.
            const auto silentFrom = dc::leadIn + (int) std::ceil (tail * rate);
            EXPECT_GT (peak (out, dc::leadIn, silentFrom - dc::leadIn), 1.0e-3f) << label;
            EXPECT_EQ (peak (out, silentFrom, out.getNumSamples() - silentFrom), 0.0f) << label << ", tail " << tail << " s";

            // Without ping-pong the right side stays silent; with it the echoes reach it.
            const auto left = out.getMagnitude (0, 0, out.getNumSamples()), right = out.getMagnitude (1, 0, out.getNumSamples());
            // With ping-pong, the right channel must carry more than a tenth of the left's
            // magnitude; without it, the right must stay below 1e-6.
            if (pingPong)
                EXPECT_GT (right, 0.1f * left) << label;
            else
                EXPECT_LT (right, 1.0e-6f) << label;
        }
}

TEST (DelayModes, AFreshDelayPlaysWhatItsSwitchShows)
{
    Prepared p (120.0);
    auto& processor = *p.processor;
    // The default mode index comes from the choice parameter's normalised value converted to its
    // plain index and truncated to int, for example 0.0 → mode 0.
    const auto& mode = processor.modeManager->getModes().getReference ((int) parameter (processor, "delayMode").convertFrom0to1 (
        parameter (processor, "delayMode").getValue()));
    const auto switchOn = processor.delayModule.delayPingPong->get();

    // A default mode that names a ping-pong setting agrees with the switch's default.
    if (const auto* value = mode.properties.getVarPointer ("pingpong"))
    {
        // The mode's `pingpong` property, when present, counts as on when its int value is
        // non-zero.
        EXPECT_EQ ((int) *value != 0, switchOn) << mode.name;
    }

    auto input = makeImpulse (2, dc::leadIn + (int) rate, dc::leadIn, 0.5f);
    input.clear (1, 0, input.getNumSamples());
    const auto out = p.run (input).output;
    const auto right = out.getMagnitude (1, 0, out.getNumSamples());
    // Without ping-pong the right channel must be exactly zero, a stricter limit than the 1e-6
    // used in the all-modes test above.
    if (switchOn)
        EXPECT_GT (right, 0.05f) << "the switch shows ping-pong: the echo bounces right";
    else
        EXPECT_EQ (right, 0.0f) << "the switch shows no ping-pong: the right stays silent";
}

TEST (DelayModes, EachModeHasItsCharacterAndTheCleanModeNone)
{
    const auto modes = shippedModes();
    for (int m = 0; m < modes.size(); ++m)
    {
        const auto& name = modes[m].name;
        const auto& expected = expectations().at (name);
        // Measures through `renderIn(m)`, a fresh processor in mode m with ping-pong off, so one
        // mode's state never colours another's measurement.
        const auto c = dc::measure (renderIn (m));

        // This bound applies to every mode: `pluckRising` stays under 0.3 whatever the mode.
        EXPECT_LT (c.pluckRising, 0.3);
        // The thresholds leave a gap between 0.5 and 0.7: reversed modes must exceed 0.7 and all
        // others stay under 0.5.
        if (expected.reversed)
        {
            EXPECT_GT (c.echoRising, 0.7) << name << ": the echoes rise into a cut";
        }
        else
        {
            EXPECT_LT (c.echoRising, 0.5) << name << ": the echoes decay as the input did";
        }

        // Only the mode named "Digital" gets the strict absence limits. A trait a non-clean mode
        // does not expect is not checked either way; for example, Reverse's `imageDb` is left
        // unbounded.
        const auto clean = name == "Digital";
        if (expected.images)
        {
            EXPECT_GT (c.imageDb, -30.0) << name << ": an image above the reduced rate";
        }
        if (clean)
        {
            EXPECT_LT (c.imageDb, -80.0) << name;
        }

        if (expected.phaser)
        {
            EXPECT_GT (c.phaserSwingDb, 6.0) << name << ": the phaser's notches move";
        }
        if (clean)
        {
            EXPECT_LT (c.phaserSwingDb, 0.5) << name;
        }

        if (expected.saturation)
        {
            EXPECT_GT (c.harmonicDb, -50.0) << name << ": saturation harmonics";
        }
        if (clean)
        {
            EXPECT_LT (c.harmonicDb, -80.0) << name;
        }

        if (expected.wobble)
        {
            // Wow must fall within a window of 2 to 25 cents: enough to hear, but gentle.
            EXPECT_GT (c.wobbleCents, 2.0) << name << ": wow";
            EXPECT_LT (c.wobbleCents, 25.0) << name << ": gentle wow";
        }
        if (clean)
        {
            EXPECT_LT (c.wobbleCents, 0.5) << name;
        }

        if (expected.wide)
        {
            // Widening lowers the correlation between the channels. Wide modes must fall below
            // 0.95, while the clean mode must stay above 0.999.
            EXPECT_LT (c.correlation, 0.95) << name << ": a widened image";
        }
        if (clean)
        {
            EXPECT_GT (c.correlation, 0.999) << name;
        }
    }
}

TEST (DelayModes, EveryStageIsHeardInSomeModeAndWhereverItRuns)
{
    const auto modes = shippedModes();
    std::set<juce::String> heard;

    for (int m = 0; m < modes.size(); ++m)
    {
        // A separate, never-rendered processor in the same mode answers which stages run. The
        // contribution itself is measured on `renderIn`'s own fresh processors.
        auto probe = makeProcessor();
        setPlain (*probe, "delayMode", (float) m);

        for (const auto& stage : dc::stages())
        {
            if (! stage.running (probe->delayModule))
                continue;
            const auto contribution = dc::stageContributionDb (renderIn (m), stage);
            // A stage that runs in this mode must contribute more than -60 dB. Only contributions
            // above that threshold mark the stage as heard.
            EXPECT_GT (contribution, -60.0) << modes[m].name << ": " << stage.name << " runs unheard";
            if (contribution > -60.0)
                heard.insert (stage.name);
        }
    }

    for (const auto& stage : dc::stages())
        EXPECT_EQ (heard.count (stage.name), 1u) << stage.name << " is heard in no mode";
}
