// The delay's processing graph: its nodes, groups and wiring, the node defaults after the build,
// and the registered effect defaults "DelayFX".

#include "DelayProcessorTestSupport.h"

#include "delay/nodes/Delay.h"
#include "delay/nodes/Downsampler.h"
#include "delay/nodes/Phaser.h"
#include "delay/nodes/PitchShifter.h"
#include "delay/nodes/Reverser.h"
#include "delay/nodes/StereoGain.h"
#include "delay/nodes/Waveshaper.h"
#include "fx/graph/Graph.h"
#include "fx/nodes/Chorus.h"
#include "fx/nodes/Gain.h"
#include "fx/nodes/IIRFilter.h"

#include <gtest/gtest.h>

using namespace delaytest;
using lumidra::test::childNames;
using lumidra::test::expectGroups;
using lumidra::test::expectWiring;
using lumidra::test::GraphLink;

namespace
{
// The graph and every node below it, graphs entered (a delay's own filters are not nodes).
int countProcessors (qzfx::Processor& processor)
{
    // Counting starts at 1 for the processor itself; each child that is a Graph is counted by
    // recursing into it, so the count includes the graph node plus everything inside it, and any
    // other child counts 1.
    int n = 1;
    for (auto* child : processor.getChildProcessors())
        n += dynamic_cast<qzfx::Graph*> (child) != nullptr ? countProcessors (*child) : 1;
    return n;
}
} // namespace

// Checks the top graph's children and each nested graph's children by name and in order, because
// StringArray equality compares order as well as contents.
TEST (DelayGraph, NodesNamesAndGroups)
{
    auto processor = makeProcessor();
    auto& graph = processor->graph;
    auto& module = processor->delayModule;

    EXPECT_EQ (graph.getName(), "graph");
    EXPECT_EQ (childNames (graph), juce::StringArray ({ "inputGain", "inputMeter", "outputGain", "outputMeter",
                                                        "DelayModule.graph", "wetInputFade", "wetOutputFade", "DuckerModule.graph",
                                                        "dryGain", "wetGain" }));

    // ASSERT rather than EXPECT, so the test stops here instead of dereferencing a null module
    // graph in the lines below.
    ASSERT_NE (module.graph, nullptr);
    EXPECT_EQ (childNames (*module.graph), juce::StringArray ({ "delay", "delayR", "delayStereoGainL", "delayStereoGainR", "reverser",
                                                                "forwardGain", "reverseGain", "delayFXGraph", "delayGain" }));
    EXPECT_EQ (childNames (*module.delayFXGraph), juce::StringArray ({ "delaySaturation", "delayPostLPF", "delayPostHPF", "delayEQBand[0]",
                                                                       "delayEQBand[1]", "delayEQBand[2]", "delayChorus", "delayPhaser",
                                                                       "downsampler", "widenerGraph" }));
    EXPECT_EQ (childNames (*module.widenerGraph), juce::StringArray ({ "widenerLevel", "widenerPitch1", "widenerGain1", "widenerPitch2",
                                                                       "widenerGain2", "widenerLPF" }));
    // Traced: the module graph has 1 + 8 plain nodes, delayFXGraph 1 + 9, widenerGraph 1 + 6,
    // giving 9 + 10 + 7 = 26; a node added or removed anywhere under the module changes this.
    EXPECT_EQ (countProcessors (*module.graph), 26);

    // The module's pointers name the nodes they were built with.
    const std::pair<qzfx::Processor*, const char*> members[] = {
        { module.graph, "DelayModule.graph" }, { module.reverser, "reverser" }, { module.delay, "delay" },
        { module.delayR, "delayR" }, { module.delayStereoGainL, "delayStereoGainL" }, { module.delayStereoGainR, "delayStereoGainR" },
        { module.forwardGain, "forwardGain" }, { module.reverseGain, "reverseGain" }, { module.delayFXGraph, "delayFXGraph" },
        { module.delaySaturation, "delaySaturation" }, { module.delayPostLPF, "delayPostLPF" }, { module.delayPostHPF, "delayPostHPF" },
        { module.delayEQBand[0], "delayEQBand[0]" }, { module.delayEQBand[1], "delayEQBand[1]" }, { module.delayEQBand[2], "delayEQBand[2]" },
        { module.delayChorus, "delayChorus" }, { module.delayPhaser, "delayPhaser" }, { module.downsampler, "downsampler" },
        { module.widenerGraph, "widenerGraph" }, { module.widenerPitch1, "widenerPitch1" }, { module.widenerPitch2, "widenerPitch2" },
        { module.widenerGain1, "widenerGain1" }, { module.widenerGain2, "widenerGain2" }, { module.widenerLPF, "widenerLPF" },
        { module.widenerLevel, "widenerLevel" }, { module.delayGain, "delayGain" },
    };
    // findNode searches by name from the top graph, so a pointer that was rebound or never set
    // fails here, and the streamed name identifies which entry failed.
    for (const auto& [node, name] : members)
        EXPECT_EQ (node, findNode (graph, name)) << name;

    // Each group gets a sample of entries rather than a full list; "delay.hpf" and "delayR.lpf"
    // are the delays' own filters, which the count above leaves out, so group lookup reaches names
    // that are not child processors.
    expectGroups (graph, { { "inputGain", "Global" }, { "dryGain", "Global" }, { "outputMeter", "Global" },
                           { "DelayModule.graph", "Delay" }, { "delay", "Delay" }, { "delay.hpf", "Delay" },
                           { "delayR.lpf", "Delay" }, { "widenerLPF", "Delay" }, { "delayGain", "Delay" },
                           { "duckCompressor", "Ducker" }, { "duckMeter", "Ducker" } });

    // Filters: the post filters and the widener's offer one Butterworth type each, the equaliser
    // bands "Peak", "Low Shelf", "High Shelf" and start as peaks.
    EXPECT_EQ (module.delayPostLPF->typeParam, nullptr);
    // A null typeParam means the filter has no selectable type, unlike the equaliser bands checked
    // below.
    EXPECT_EQ (module.delayPostHPF->typeParam, nullptr);
    for (auto* band : module.delayEQBand)
    {
        // Inside the loop an ASSERT ends the whole test, so a band without a type parameter is
        // never dereferenced on the next two lines.
        ASSERT_NE (band->typeParam, nullptr);
        EXPECT_EQ (band->typeParam->choices, juce::StringArray ({ "Peak", "Low Shelf", "High Shelf" }));
        // Index 0 is "Peak", the first of the choices above.
        EXPECT_EQ (band->typeParam->getIndex(), 0);
    }
}

TEST (DelayGraph, WiringFollowsTheSignalFlow)
{
    auto processor = makeProcessor();

    // Each link names the graph that holds it, then the source and destination nodes, then source
    // and destination indices; the ducker takes the dry signal from inputMeter at index 2 and the
    // delay module's output at 0.
    const GraphLink links[] = {
        { "graph", "input", "inputGain", 0, 0 },            { "graph", "inputGain", "inputMeter", 0, 0 },
        { "graph", "outputGain", "outputMeter", 0, 0 },     { "graph", "outputMeter", "output", 0, 0 },
        { "DuckerModule.graph", "input", "duckCompressor", 0, 0 },
        { "DuckerModule.graph", "duckCompressor", "output", 0, 0 },
        { "DuckerModule.graph", "input", "duckCompressor", 2, 2 },
        { "DuckerModule.graph", "duckCompressor", "duckMeter", 2, 0 },
        { "graph", "inputMeter", "dryGain", 0, 0 },         { "graph", "dryGain", "outputGain", 0, 0 },
        // The state-change fade and the fade after a stall take the wet path alone.
        { "graph", "DuckerModule.graph", "wetOutputFade", 0, 0 }, { "graph", "wetOutputFade", "wetGain", 0, 0 },
        { "graph", "wetGain", "outputGain", 0, 0 },
        { "graph", "inputMeter", "DuckerModule.graph", 0, 2 },
        { "graph", "inputMeter", "wetInputFade", 0, 0 },       { "graph", "wetInputFade", "DelayModule.graph", 0, 0 },
        { "graph", "DelayModule.graph", "DuckerModule.graph", 0, 0 },
        // The module's 33, in the order they are made.
        { "widenerGraph", "input", "widenerLevel", 0, 0 },          { "widenerGraph", "widenerLevel", "widenerPitch1", 0, 0 },
        { "widenerGraph", "widenerPitch1", "widenerGain1", 0, 0 },  { "widenerGraph", "widenerGain1", "widenerLPF", 0, 0 },
        { "widenerGraph", "widenerLPF", "output", 0, 0 },           { "widenerGraph", "widenerLevel", "widenerPitch2", 0, 0 },
        { "widenerGraph", "widenerPitch2", "widenerGain2", 0, 0 },  { "widenerGraph", "widenerGain2", "widenerLPF", 0, 0 },
        { "delayFXGraph", "input", "delaySaturation", 0, 0 },       { "delayFXGraph", "delaySaturation", "delayPostLPF", 0, 0 },
        { "delayFXGraph", "delayPostLPF", "delayPostHPF", 0, 0 },   { "delayFXGraph", "delayPostHPF", "delayEQBand[0]", 0, 0 },
        { "delayFXGraph", "delayEQBand[0]", "delayEQBand[1]", 0, 0 }, { "delayFXGraph", "delayEQBand[1]", "delayEQBand[2]", 0, 0 },
        { "delayFXGraph", "delayEQBand[2]", "delayChorus", 0, 0 },  { "delayFXGraph", "delayChorus", "delayPhaser", 0, 0 },
        { "delayFXGraph", "delayPhaser", "downsampler", 0, 0 },     { "delayFXGraph", "downsampler", "widenerGraph", 0, 0 },
        { "delayFXGraph", "widenerGraph", "output", 0, 0 },
        { "DelayModule.graph", "input", "forwardGain", 0, 0 },      { "DelayModule.graph", "forwardGain", "delayStereoGainL", 0, 0 },
        { "DelayModule.graph", "delayStereoGainL", "delay", 0, 0 }, { "DelayModule.graph", "delay", "delayFXGraph", 0, 0 },
        { "DelayModule.graph", "delayFXGraph", "delayGain", 0, 0 }, { "DelayModule.graph", "delayGain", "output", 0, 0 },
        { "DelayModule.graph", "forwardGain", "delayStereoGainR", 0, 0 }, { "DelayModule.graph", "delayStereoGainR", "delayR", 0, 0 },
        { "DelayModule.graph", "delayR", "delayFXGraph", 0, 0 },    { "DelayModule.graph", "input", "reverser", 0, 0 },
        { "DelayModule.graph", "reverser", "reverseGain", 0, 0 },   { "DelayModule.graph", "reverseGain", "delayStereoGainL", 0, 0 },
        { "DelayModule.graph", "reverseGain", "delayStereoGainR", 0, 0 }, { "DelayModule.graph", "reverseGain", "delayFXGraph", 0, 0 },
    };
    // 17 top-level and ducker links plus 33 module links; this catches a row dropped or duplicated
    // when the table is edited, before the wiring itself is compared.
    ASSERT_EQ (std::size (links), 17u + 33u);

    // The whole expected link list is passed in a single call that checks it against the built
    // graph.
    expectWiring (processor->graph, links);
}

TEST (DelayGraph, NodesCarryTheFrontPanelAfterTheBuild)
{
    auto processor = makeProcessor();
    auto& module = processor->delayModule;

    // Each pointer is cast to the shared juce::AudioProcessor base so that the initializer list
    // has one element type; all three nodes must carry the same time settings.
    for (auto* node : { (juce::AudioProcessor*) module.delay, (juce::AudioProcessor*) module.delayR, (juce::AudioProcessor*) module.reverser })
    {
        EXPECT_FLOAT_EQ (nodePlain (*node, "delayTime"), 2.0f) << node->getName();      // "1/8"
        EXPECT_FLOAT_EQ (nodePlain (*node, "delayTimeMS"), 500.0f) << node->getName();
        EXPECT_FLOAT_EQ (nodePlain (*node, "delayTimeBPM"), 120.0f) << node->getName();
        // Mode 0 is checked together with the millisecond and BPM values, so the defaults for
        // every time mode are pinned, not only the active one.
        EXPECT_FLOAT_EQ (nodePlain (*node, "delayTimeMode"), 0.0f) << node->getName();
    }

    // Both delays must start in ping-pong after the build, not just the left one.
    EXPECT_TRUE (module.delay->pingPong->get());
    EXPECT_TRUE (module.delayR->pingPong->get());
    // The post filters start bypassed, with the low-pass cutoff at 20 kHz and the high-pass cutoff
    // at 20 Hz.
    EXPECT_TRUE (module.delayPostLPF->bypassParam->get());
    EXPECT_FLOAT_EQ (module.delayPostLPF->cutoffParam->get(), 20000.0f);
    EXPECT_TRUE (module.delayPostHPF->bypassParam->get());
    EXPECT_FLOAT_EQ (module.delayPostHPF->cutoffParam->get(), 20.0f);
}

TEST (DelayGraph, EffectDefaultsAreRegisteredAsWritten)
{
    auto processor = makeProcessor();
    // A null result means no background preset was registered under this name; the ASSERT stops
    // the test before the document is used.
    const auto* document = processor->getBackgroundPreset ("DelayFX");
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getStringAttribute ("tag"), "Delay");

    // Builds the display text for a silent gain: a minus sign followed by the infinity sign,
    // created from UTF-8 bytes so the result does not depend on the source file's encoding.
    const juce::String infinity = juce::String ("-") + juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x9e"));
    // Each row gives the processor name, the parameter id and the value as displayed text, e.g.
    // "On", "1.7k" or "4.0k", so formatting changes also fail the test.
    const char* rows[][3] = {
        { "reverseGain", "gain", nullptr },        { "delay.hpf", "bypass", "On" },          { "delay.lpf", "bypass", "On" },
        { "delayPostLPF", "bypass", "On" },        { "delayPostHPF", "bypass", "On" },       { "delayChorus", "paramBypass", "On" },
        { "delayChorus", "delay", "15.38" },       { "delayChorus", "depth", "1.02" },       { "delayChorus", "stereoPhase", "110.00" },
        { "delayChorus", "lfoFreq0", "0.450" },    { "delayChorus", "lfoFreq1", "1.250" },   { "delayChorus", "lfoFreq2", "2.450" },
        { "delayPhaser", "paramBypass", "On" },    { "delayPhaser", "lfoFreq", "0.231" },    { "delayPhaser", "minCutoff", "280" },
        { "delayPhaser", "maxCutoff", "1.7k" },    { "delayPhaser", "stereoPhase", "90.000" }, { "delayPhaser", "numStages", "20" },
        { "delayPhaser", "feedback", "0.156" },    { "downsampler", "paramBypass", "On" },   { "widenerGraph", "bypass", "On" },
        { "widenerPitch1", "delay", "10.0" },      { "widenerPitch1", "shiftCoarse", "0" },  { "widenerPitch1", "shiftFine", "-0.100" },
        { "widenerPitch1", "grainSize", "0.750" }, { "widenerPitch1", "crossFade", "35.000" }, { "widenerGain1", "gain0", "-1.00" },
        { "widenerGain1", "gain1", nullptr },      { "widenerPitch2", "delay", "20.0" },     { "widenerPitch2", "shiftCoarse", "0" },
        { "widenerPitch2", "shiftFine", "0.100" }, { "widenerPitch2", "grainSize", "0.750" }, { "widenerPitch2", "crossFade", "35.000" },
        { "widenerGain2", "gain0", nullptr },      { "widenerGain2", "gain1", "-1.00" },     { "widenerLPF", "bypass", "On" },
        { "widenerLPF", "cutoff", "4.0k" },        { "widenerLPF", "slope", "6" },
    };

    // The document, flattened in order, is exactly the table (nullptr: the silent gain "-∞").
    juce::StringArray expected, actual;
    // Each row becomes "processor/parameter=value", e.g. "delay.hpf/bypass=On", and the first row
    // becomes "reverseGain/gain=" followed by the infinity text above.
    for (const auto& row : rows)
        expected.add (juce::String (row[0]) + "/" + row[1] + "=" + (row[2] != nullptr ? juce::String (row[2]) : infinity));

    // Every top-level child of the document must be a Processor element, and each of its children
    // adds one entry, in document order.
    for (auto* processorElement : document->getChildIterator())
    {
        EXPECT_EQ (processorElement->getTagName(), "Processor");
        for (auto* parameterElement : processorElement->getChildIterator())
            actual.add (processorElement->getStringAttribute ("name") + "/" + parameterElement->getStringAttribute ("id") + "="
                        + parameterElement->getStringAttribute ("value"));
    }

    // Comparing whole arrays means any extra, missing or reordered parameter fails, not only a
    // wrong value.
    EXPECT_EQ (actual, expected);
}
