/*
 * Tests how reverb modes are stored and applied. The tests look up the archive's documents by
 * path, and check that building the processor applies the global document and then the current
 * mode. They check that choosing a mode applies its document every time, including the same mode
 * again, and that restored host state reloads its mode. Some tests add their own algorithmic
 * reverb or pre-delay node and set the module's pointer to it, then check which mode loads rebuild
 * the network or move the pre-delay. Other tests check which loads leave the network unchanged.
 */
#include "VerbTestSupport.h"

#include "fx/graph/Graph.h"
#include "fx/nodes/DelayLine.h"
#include "fx/reverb/AlgorithmicReverb.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace verbtest;

namespace
{
// Returns the processor's state as getStateInformation writes it, which is the block a host saves
// and later passes back to setStateInformation.
juce::MemoryBlock hostState (CorvanePluginProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

TEST (ReverbModes, ArchiveDocumentsAreRegisteredUnderTheirFullEntryNames)
{
    auto processor = makeProcessor();

    // The lookup takes the whole entry path and ignores case, so "reverb/BLOOM.XML" finds the same
    // kind of entry as "Reverb/hall.xml".
    for (auto name : { "Global/verb-global.xml", "Ducker/verb-ducker.xml", "Reverb/hall.xml", "reverb/BLOOM.XML",
                       "Extra/lowercase.xml" })
        EXPECT_NE (processor->getBackgroundPreset (name), nullptr) << name;

    // The mode index and other documents are not background presets; folders are no documents.
    for (auto name : { "modeindex_Reverb.xml", "Extra/notes.xml", "Algorithms/hall.xml", "Reverb/", "Reverb", "hall.xml" })
        EXPECT_EQ (processor->getBackgroundPreset (name), nullptr) << name;
}

TEST (ReverbModes, ConstructionAppliesTheGlobalDocumentThenTheCurrentMode)
{
    auto processor = makeProcessor();

    // The global document sets 20 ms; the first mode (Hall) addresses only the reverb's nodes.
    EXPECT_NEAR (processor->graph.fadeTimeParameter->get(), 20.0f, 1e-3f);
}

TEST (ReverbModes, ChoosingAModeAppliesItsDocumentEveryTime)
{
    auto processor = makeProcessor();
    auto* fadeTime = processor->graph.fadeTimeParameter;

    // Bloom's document sets the graph's fade time to 35 ms.
    setPlain (*processor, "reverbMode", 3.0f);   // Bloom
    EXPECT_NEAR (fadeTime->get(), 35.0f, 1e-3f);

    // Choosing the same mode again applies it again.
    fadeTime->setValueNotifyingHost (fadeTime->convertTo0to1 (50.0f));
    // Setting the parameter to its current normalised value still reloads the mode, which brings
    // back 35 ms over the 50 ms set by hand.
    parameter (*processor, "reverbMode").setValueNotifyingHost (parameter (*processor, "reverbMode").getValue());
    EXPECT_NEAR (fadeTime->get(), 35.0f, 1e-3f);

    // A mode whose document addresses other nodes leaves this one alone.
    setPlain (*processor, "reverbMode", 0.0f);
    // Hall's document does not include the fade time, so the 35 ms left by Bloom stays.
    EXPECT_NEAR (fadeTime->get(), 35.0f, 1e-3f);
}

TEST (ReverbModes, RestoredHostStateLoadsItsMode)
{
    auto source = makeProcessor();
    setPlain (*source, "reverbMode", 3.0f);

    auto restored = makeProcessor();
    // Before restoring, the fresh processor has the 20 ms fade time from construction.
    ASSERT_NEAR (restored->graph.fadeTimeParameter->get(), 20.0f, 1e-3f);

    const auto block = hostState (*source);
    // Restoring the state must load mode 3's document as well as set the parameter, so the fade
    // time moves to Bloom's 35 ms.
    restored->setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (getPlain (*restored, "reverbMode"), 3.0f);
    EXPECT_NEAR (restored->graph.fadeTimeParameter->get(), 35.0f, 1e-3f);
}

namespace
{
/** The reverb module's network node, added the way the reverb graph adds it. */
qzfx::AlgorithmicReverb& addAlgorithmicReverb (CorvanePluginProcessor& processor)
{
    auto* node = new qzfx::AlgorithmicReverb();
    processor.graph.addProcessor (node);
    node->setName ("algorithmicReverb");
    // The parent processor is set so the node is connected to the processor the way the reverb
    // graph's own node is.
    node->setParentProcessor (&processor, true, nullptr);
    // The module pointer is what mode loads use to reach the network, so loads rebuild this node.
    processor.reverbModule.algorithmicReverb = node;
    return *node;
}

// Collects delayLengthMS from every node whose type is 1, in network order, so two networks can be
// compared.
std::vector<float> delayLengths (const qzfx::AlgorithmicReverb& reverb)
{
    std::vector<float> lengths;

    for (int i = 0; i < reverb.getNumNodes(); ++i)
        if (reverb.getNode (i).type == 1)
            lengths.push_back (reverb.getNode (i).delayLengthMS);

    return lengths;
}
} // namespace

// Each mode's delay lengths must fully replace the previous network's lengths.
TEST (ReverbModes, EachModeReplacesTheAlgorithmicNetwork)
{
    auto processor = makeProcessor();
    auto& reverb = addAlgorithmicReverb (*processor);

    struct Case { float mode; std::vector<float> delays; };

    // Mode 0 appears twice, so loading the same mode again must give the same two delays rather
    // than four.
    for (const auto& c : { Case { 1.0f, { 11.0f, 13.0f, 17.0f } }, Case { 3.0f, { 53.0f } },
                           Case { 0.0f, { 31.0f, 37.0f } }, Case { 0.0f, { 31.0f, 37.0f } } })
    {
        setPlain (*processor, "reverbMode", c.mode);
        EXPECT_EQ (delayLengths (reverb), c.delays) << "mode " << c.mode;
    }
}

TEST (ReverbModes, AnotherManagersModeAppliesOnlyItsDocument)
{
    auto processor = makeProcessor();
    auto& reverb = addAlgorithmicReverb (*processor);
    setPlain (*processor, "reverbMode", 1.0f);
    const auto before = delayLengths (reverb);

    // This second manager uses the same mode list as the processor's own manager but is a separate
    // object.
    ModeManager other (*processor, processor->modeManager->getModes());
    processor->loadMode (other, processor->modeManager->getModes()[3]);

    EXPECT_EQ (delayLengths (reverb), before);
    EXPECT_NEAR (processor->graph.fadeTimeParameter->get(), 35.0f, 1e-3f);   // Bloom's document

    // A mode without an algorithm document leaves the network as it is.
    auto withoutAlgorithm = processor->modeManager->getModes()[3];
    // A copy of mode 3 with its algorithm document removed, loaded through the processor's own
    // manager.
    withoutAlgorithm.algorithm.reset();
    processor->loadMode (*processor->modeManager, withoutAlgorithm);
    EXPECT_EQ (delayLengths (reverb), before);
}

TEST (ReverbModes, ModuleDefaultsPushThePreDelayAndTellAListeningEditor)
{
    auto processor = makeProcessor();

    // The node the reverb graph keeps as "preDelay".
    auto* preDelay = new qzfx::DelayLine (qzfx::DelayLine::milliseconds, 1000.0f);
    processor->graph.addProcessor (preDelay);
    processor->reverbModule.preDelay = preDelay;

    ChangeCounter editorStandIn;
    // The listener stands in for an editor that follows tempo changes through tempoBroadcaster.
    processor->tempoBroadcaster.addChangeListener (&editorStandIn);

    processor->loadModuleDefaults();
    EXPECT_NEAR (preDelay->delayTime->get(), 20.0f, 1e-3f);
    // The change broadcast is delivered asynchronously, so the message loop must run before the
    // count can change.
    lumidra::test::runMessageLoopFor (30);
    // Loading the defaults must tell the listener exactly once.
    EXPECT_EQ (editorStandIn.count, 1);

    setPlain (*processor, "reverbPreDelay", 133.0f);
    EXPECT_NEAR (preDelay->delayTime->get(), 133.0f, 1e-3f);
    setPlain (*processor, "reverbPreDelay", 500.0f);
    EXPECT_NEAR (preDelay->delayTime->get(), 500.0f, 1e-3f);

    // Other parameters leave it alone.
    setPlain (*processor, "reverbDecayTime", 30.0f);
    // Changing the decay time must not move the pre-delay.
    EXPECT_NEAR (preDelay->delayTime->get(), 500.0f, 1e-3f);

    processor->tempoBroadcaster.removeChangeListener (&editorStandIn);
}
