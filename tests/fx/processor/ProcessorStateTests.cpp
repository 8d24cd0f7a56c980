/*
 * Loads XML state into nodes of the mapping test processor and checks the loading rules. These
 * cover how Parameter elements are matched and converted, how a mapper child creates, re-reads or
 * removes a parameter mapper, and how a FilterContext can refuse parameters. They also cover how
 * nested Processor elements reach child processors by childIndex. Each test gets a fresh
 * MappingTestProcessor, built after the embedded test resources are set, and a default
 * FilterContext. The xml helper turns the text into the element that loadStateFromXml reads.
 */
#include "support/MappingTestNodes.h"

#include "framework/embedded/EmbeddedResources.h"

#include <TestBinaryData.h>
#include <gtest/gtest.h>

using namespace lumidra::test;

namespace
{

class ProcessorStateLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The resources are set before the processor is constructed, on every SetUp.
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (TestBinaryData));
        processor = std::make_unique<MappingTestProcessor> (false);
    }

    // The modeGain node, which most tests load into directly.
    MappingNode& node()     { return *processor->modeGain; }

    std::unique_ptr<MappingTestProcessor> processor;
    // A default context; the refusal test builds its own.
    FilterContext context;
};

} // namespace

TEST_F (ProcessorStateLoading, ValuesApplyByDisplayTextAndTheFirstMatchWins)
{
    // Trace: level takes 7.5 from its first element, while the second level element and the
    // differently cased "Level" are ignored. gain comes from an element of another tag, with the
    // dB text +6.02 giving a gain near 2. "unknown" matches no parameter and is skipped.
    node().loadStateFromXml (*xml (R"~(
        <Processor name="modeGain">
          <Parameter id="level" value="7.5"/>
          <Parameter id="level" value="1"/>
          <Anything id="gain" value="+6.02"/>
          <Parameter id="enabled" value="On"/>
          <Parameter id="shape" value="Hard"/>
          <Parameter id="Level" value="2"/>
          <Parameter id="unknown" value="3"/>
        </Processor>)~"), context);

    EXPECT_FLOAT_EQ (node().levelParameter->get(), 7.5f) << "the first element for an id applies";
    EXPECT_NEAR (node().gainParameter->get(), 2.0f, 0.01f) << "any tag, display text in dB";
    EXPECT_TRUE (node().enabledParameter->get());
    // The choice text "Hard" selects index 2.
    EXPECT_EQ (node().shapeParameter->getIndex(), 2);
    // One load so far, so one state loaded.
    EXPECT_EQ (node().statesLoaded, 1);

    // A parameter element without "value" converts the empty text.
    node().loadStateFromXml (*xml (R"~(<Processor><Parameter id="level"/></Processor>)~"), context);
    // The empty text converts to 0 for level.
    EXPECT_FLOAT_EQ (node().levelParameter->get(), 0.0f);
}

TEST_F (ProcessorStateLoading, AMapperBeatsAValueAndALaterDocumentWithoutOneRemovesIt)
{
    auto mapped = xml (R"~(
        <Processor>
          <Parameter id="level" value="9">
            <configurableparammapper sourceId="reverbDecayTime" min="0" max="10"/>
          </Parameter>
        </Processor>)~");

    // With the decay source at 0.3 and a range from 0 to 10, the mapped level is 0.3 × 10 = 3, not
    // the element's 9.
    processor->set (MappingTestProcessor::decay, 0.3f);
    node().loadStateFromXml (*mapped, context);
    auto* mapper = node().getParameterMapper (MappingNode::level);
    ASSERT_NE (mapper, nullptr);
    EXPECT_NEAR (node().levelParameter->get(), 3.0f, 1e-4f) << "the mapper drives, the value is ignored";
    // Creating the mapper counted as one change.
    EXPECT_EQ (node().mapperChanges, 1);

    // Loading again re-reads the same mapper in place.
    node().loadStateFromXml (*xml (R"~(<Processor><Parameter id="level"><ConfigurableParamMapper sourceId="reverbDecayTime" min="10" max="0"/></Parameter></Processor>)~"), context);
    // The same mapper object is kept and its range reversed: 10 + 0.3 × (0 − 10) = 7.
    // mapperChanges stays at 1, as the later check of 2 shows.
    EXPECT_EQ (node().getParameterMapper (MappingNode::level), mapper);
    EXPECT_NEAR (node().levelParameter->get(), 7.0f, 1e-4f);

    // Without a mapper description the mapper goes and the value applies.
    node().loadStateFromXml (*xml (R"~(<Processor><Parameter id="level" value="4"/></Processor>)~"), context);
    EXPECT_EQ (node().getParameterMapper (MappingNode::level), nullptr);
    EXPECT_FLOAT_EQ (node().levelParameter->get(), 4.0f);
    // Removing the mapper is the second counted change.
    EXPECT_EQ (node().mapperChanges, 2);

    // Moving the source after removal leaves level at 4.
    processor->set (MappingTestProcessor::decay, 0.9f);
    EXPECT_FLOAT_EQ (node().levelParameter->get(), 4.0f) << "nothing drives the parameter any more";

    // A mapper on a later parameter leaves empty slots before it.
    node().loadStateFromXml (*xml (R"~(<Processor><Parameter id="shape"><ConfigurableParamMapper sourceId="reverbDecayTime" min="Soft" max="Hard"/></Parameter></Processor>)~"), context);
    // Decay is still 0.9 here, and the shape mapper from Soft to Hard lands on index 2.
    EXPECT_NE (node().getParameterMapper (MappingNode::shape), nullptr);
    EXPECT_EQ (node().getParameterMapper (MappingNode::gain), nullptr);
    EXPECT_EQ (node().shapeParameter->getIndex(), 2);
}

TEST_F (ProcessorStateLoading, ARefusalByTheContextIsHonoured)
{
    // Starting point: level has a mapper and enabled is on, so the refusal below has something to
    // preserve.
    node().loadStateFromXml (*xml (R"~(<Processor><Parameter id="level"><ConfigurableParamMapper sourceId="reverbDecayTime" min="0" max="10"/></Parameter></Processor>)~"), context);
    node().enabledParameter->setValueNotifyingHost (1.0f);

    // Refuses level and enabled and allows every other parameter; questions counts the calls.
    FilterContext refusing ([&] (juce::AudioProcessorParameter* p)
    {
        return p != node().levelParameter && p != node().enabledParameter;
    });

    node().loadStateFromXml (*xml (R"~(
        <Processor>
          <Parameter id="level" value="1"/>
          <Parameter id="enabled" value="Off"/>
          <Parameter id="shape" value="Medium"/>
        </Processor>)~"), refusing);

    EXPECT_NE (node().getParameterMapper (MappingNode::level), nullptr) << "a refused parameter keeps its mapper";
    EXPECT_TRUE (node().enabledParameter->get()) << "and its value";
    // Medium is index 1, so shape did load.
    EXPECT_EQ (node().shapeParameter->getIndex(), 1) << "others load";
    // Four, not three: the node's four parameters are level, gain, enabled and shape, and gain is
    // asked about although the document never names it.
    EXPECT_EQ (refusing.questions, 4) << "asked once per parameter";
}

TEST_F (ProcessorStateLoading, NestedProcessorsApplyOnlyWithNumChildren)
{
    auto& graph = processor->graph;
    // The outer element is supplied twice below, once without numChildren and once with it. Inside
    // are an index-3 element holding its own nested children, the matching elements for 0 and 2,
    // and elements at -1 and 99 that match no child.
    const juce::String children = R"~(
          <Processor childIndex="3" numChildren="">
            <Processor childIndex="1"><Parameter id="level" value="8"/></Processor>
            <Processor childIndex="7"><Parameter id="level" value="9"/></Processor>
            <Processor><Parameter id="level" value="9"/></Processor>
          </Processor>
          <Processor childIndex="0"><Parameter id="level" value="6"/></Processor>
          <PROCESSOR childIndex="2"><Parameter id="level" value="2"/></PROCESSOR>
          <Processor childIndex="-1"><Parameter id="level" value="9"/></Processor>
          <Processor childIndex="99"><Parameter id="level" value="9"/></Processor>)~";

    // Without numChildren on the outer element no nested element applies, so modeGain keeps its
    // default level of 5.
    graph.loadStateFromXml (*xml ("<Processor>" + children + "</Processor>"), context);
    EXPECT_FLOAT_EQ (processor->modeGain->levelParameter->get(), 5.0f) << "no numChildren: children ignored";
    EXPECT_EQ (processor->modeGain->statesLoaded, 0);

    // With numChildren, childIndex picks the child. 0 gives modeGain 6, and 2 gives loose 2
    // through the upper-case tag. 3 enters a nested graph whose numChildren is present though
    // empty, so its childIndex 1 gives nestedGlobal 8. Every element with level 9 (index 7, no
    // index, -1, 99) reaches nothing.
    graph.loadStateFromXml (*xml ("<Processor numChildren=\"4\">" + children + "</Processor>"), context);
    EXPECT_FLOAT_EQ (processor->modeGain->levelParameter->get(), 6.0f);
    EXPECT_FLOAT_EQ (processor->loose->levelParameter->get(), 2.0f) << "tag compared without case";
    EXPECT_FLOAT_EQ (processor->nestedGlobal->levelParameter->get(), 8.0f) << "recursively, by childIndex";
    EXPECT_FLOAT_EQ (processor->nestedModeGain->levelParameter->get(), 5.0f);
    EXPECT_FLOAT_EQ (processor->globalGain->levelParameter->get(), 5.0f) << "indexes outside the children are skipped";
    EXPECT_EQ (processor->nestedGlobal->statesLoaded, 1);
    // The nested graph's other children got no state from the index-7 element or the element
    // without an index.
    EXPECT_EQ (processor->nestedModeGain->statesLoaded, 0);
}
