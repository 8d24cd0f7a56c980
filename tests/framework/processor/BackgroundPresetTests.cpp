/*
 * Tests the processor's registry of background preset XML documents and how
 * `applyBackgroundPreset` writes them into the graph. Documents come from the embedded test
 * resources and from `addBackgroundPreset`, and lookups ignore case. Applying a document writes
 * parameter values only into processors whose name matches a `Processor` element and whose group
 * matches the document's tag. A fixture installs the resources and then builds a fresh
 * `MappingTestProcessor` for each test, so every test starts from the values that construction
 * gives. The last test checks `BackgroundPresetLoadContext` on its own.
 */
#include "support/MappingTestNodes.h"

#include "framework/embedded/EmbeddedResources.h"
#include "framework/processor/BackgroundPresetLoadContext.h"

#include <TestBinaryData.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace lumidra::test;

namespace
{

class BackgroundPresetRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The resources are installed before the processor is built, so the processor made on the
        // next line can find them.
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (TestBinaryData));
        processor = std::make_unique<MappingTestProcessor> (false);
    }

    std::unique_ptr<MappingTestProcessor> processor;
};

// Reads a node's current level so that the expectations below stay one line each.
float level (MappingNode* node)     { return node->levelParameter->get(); }

} // namespace

TEST_F (BackgroundPresetRegistry, EmbeddedXmlResourcesAreRegisteredByFileName)
{
    // Each case pairs a lookup name with whether a document must be found for it: case folding,
    // the extension rule, the root tag check and the processor's own archive entry.
    struct Case { const char* name; bool registered; };
    const Case cases[] = {
        { "TestDefaults", true },
        { "testdefaults", true },        // lookups ignore case
        { "lowercase", true },           // root tag compared without case
        { "Second", false },             // ".XML" is not ".xml"
        { "NotAPreset", false },         // another root
        { "Unparsable", false },
        { "TestDefaults.xml", false },   // registered without the extension
        { "Reverb/hall.xml", true },     // the test processor also registers its archive
    };

    for (const auto& c : cases)
        EXPECT_EQ (processor->getBackgroundPreset (c.name) != nullptr, c.registered) << c.name;
}

// The two names differ only in case, so the second add must not replace the first: applying
// "extra" gives level 1, not 9.
TEST_F (BackgroundPresetRegistry, TheFirstDocumentUnderANameStays)
{
    processor->addBackgroundPreset ("Extra", xml (R"~(<BackgroundPreset tag="Global"><Processor name="globalGain"><Parameter id="level" value="1"/></Processor></BackgroundPreset>)~"));
    processor->addBackgroundPreset ("EXTRA", xml (R"~(<BackgroundPreset tag="Global"><Processor name="globalGain"><Parameter id="level" value="9"/></Processor></BackgroundPreset>)~"));

    processor->applyBackgroundPreset ("extra");
    EXPECT_FLOAT_EQ (level (processor->globalGain), 1.0f);
}

TEST_F (BackgroundPresetRegistry, DocumentsApplyToNamedProcessorsOfTheirGroup)
{
    // Tagged Reverb, with two elements for modeGain (7, then 1) and one for globalGain (9).
    processor->addBackgroundPreset ("Mode", xml (R"~(
        <BackgroundPreset tag="Reverb">
          <Processor name="modeGain"><Parameter id="level" value="7"/></Processor>
          <Processor name="modeGain"><Parameter id="level" value="1"/></Processor>
          <Processor name="globalGain"><Parameter id="level" value="9"/></Processor>
        </BackgroundPreset>)~"));

    // Applying by the upper-case name also checks that the lookup ignores case.
    processor->applyBackgroundPreset ("MODE");

    // Both Reverb processors named modeGain, nested or not, load the first element for the name.
    EXPECT_FLOAT_EQ (level (processor->modeGain), 7.0f);
    EXPECT_FLOAT_EQ (level (processor->nestedModeGain), 7.0f);
    // Same name, other group; matching name element, other group.
    EXPECT_FLOAT_EQ (level (processor->nestedGlobal), 5.0f);
    // globalGain matches an element name but not the group, so it stays at 5 like nestedGlobal.
    EXPECT_FLOAT_EQ (level (processor->globalGain), 5.0f);
}

TEST_F (BackgroundPresetRegistry, AnEmptyOrMissingTagMeansProcessorsWithoutAGroup)
{
    // Each root serves both as the registry name and as the opening tag, so a missing tag and an
    // empty tag are checked the same way.
    for (auto* root : { "<BackgroundPreset>", "<BackgroundPreset tag=\"\">" })
    {
        processor->addBackgroundPreset (root, xml (juce::String (root) + R"~(<Processor name="loose"><Parameter id="level" value="3"/></Processor><Processor name="modeGain"><Parameter id="level" value="3"/></Processor></BackgroundPreset>)~"));
        // loose is reset to 0 before each apply, so the second pass shows a fresh write rather
        // than the 3 left by the first pass.
        processor->loose->levelParameter->setValueNotifyingHost (0.0f);
        processor->applyBackgroundPreset (root);
        EXPECT_FLOAT_EQ (level (processor->loose), 3.0f) << root;
        // modeGain belongs to a group, so a document without a group leaves it at 5.
        EXPECT_FLOAT_EQ (level (processor->modeGain), 5.0f) << root;
    }
}

TEST_F (BackgroundPresetRegistry, UnknownNamesForeignTagsAndFiltersChangeNothing)
{
    // An unknown name must simply do nothing.
    processor->applyBackgroundPreset ("No such preset");
    processor->addBackgroundPreset ("Delay", xml (R"~(<BackgroundPreset tag="Delay"><Processor name="modeGain"><Parameter id="level" value="0"/></Processor></BackgroundPreset>)~"));
    processor->applyBackgroundPreset ("Delay");
    EXPECT_FLOAT_EQ (level (processor->modeGain), 5.0f) << "no processor has the group Delay";

    // The filter decides per parameter.
    processor->applyBackgroundPreset ("Reverb/hall.xml", [&] (juce::AudioProcessorParameter* p)
    {
        // The filter rejects only the nested node's gain parameter, so hall.xml reaches the plain
        // modeGain alone.
        return p != processor->nestedModeGain->gainParameter;
    });
    // -6 dB as linear gain is 10^(-6/20) ≈ 0.501.
    EXPECT_NEAR (processor->modeGain->gainParameter->get(), 0.501f, 1e-3f) << "hall.xml writes -6.00 dB";
    EXPECT_FLOAT_EQ (processor->nestedModeGain->gainParameter->get(), 1.0f);

    // The plain embedded document (silence written as minus infinity).
    processor->globalGain->gainParameter->setValueNotifyingHost (1.0f);
    // globalGain is first set to 1, so reading 0 afterwards proves the embedded document wrote it.
    processor->applyBackgroundPreset ("testdefaults");
    // Exact comparison, because minus infinity decibels becomes a gain of exactly 0.
    EXPECT_EQ (processor->globalGain->gainParameter->get(), 0.0f);
}

TEST_F (BackgroundPresetRegistry, DocumentsAppliedFromTwoThreadsAtOnceApplyOneAfterTheOther)
{
    // A mode chosen directly while the state-change worker still loads the one chosen before:
    // two threads apply documents at once. They are applied one after the other (what the
    // ThreadSanitizer pass checks), and the graph ends on one of them whole.
    processor->addBackgroundPreset ("One", xml (R"~(<BackgroundPreset tag="Global"><Processor name="globalGain"><Parameter id="level" value="1"/></Processor></BackgroundPreset>)~"));
    processor->addBackgroundPreset ("Nine", xml (R"~(<BackgroundPreset tag="Global"><Processor name="globalGain"><Parameter id="level" value="9"/></Processor></BackgroundPreset>)~"));

    // Both threads spin on this flag until both exist, so that their applies overlap.
    std::atomic<bool> go { false };
    std::vector<std::thread> threads;

    for (const char* name : { "One", "Nine" })
        threads.emplace_back ([&, name]
        {
            while (! go.load()) {}
            // Two hundred repeats per thread widen the window in which the two threads overlap.
            for (int i = 0; i < 200; ++i)
                processor->applyBackgroundPreset (name);
        });

    go = true;

    for (auto& t : threads)
        t.join();

    // The level must hold one whole document's value, either 1 or 9, and nothing else.
    EXPECT_TRUE (level (processor->globalGain) == 1.0f || level (processor->globalGain) == 9.0f) << level (processor->globalGain);
}

TEST (BackgroundPresetLoadContext, FilterAndNoNamedData)
{
    juce::AudioParameterFloat a (juce::ParameterID ("a", 1), "A", 0.0f, 1.0f, 0.0f), b (juce::ParameterID ("b", 1), "B", 0.0f, 1.0f, 0.0f);

    // An empty filter admits every parameter.
    BackgroundPresetLoadContext everything ({});
    EXPECT_TRUE (everything.shouldLoadParameter (&a));
    // The context gives no stream for named data, even for an absolute path.
    EXPECT_EQ (everything.createInputStream ("ABSPATH:/tmp/x.wav"), nullptr);

    // This filter admits only a, so b must be skipped.
    BackgroundPresetLoadContext onlyA ([&] (juce::AudioProcessorParameter* p) { return p == &a; });
    EXPECT_TRUE (onlyA.shouldLoadParameter (&a));
    EXPECT_FALSE (onlyA.shouldLoadParameter (&b));
}
