#include "VerbTestSupport.h"

#include "fx/Graph.h"

#include <gtest/gtest.h>

using namespace verbtest;

namespace
{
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

    setPlain (*processor, "reverbMode", 3.0f);   // Bloom
    EXPECT_NEAR (fadeTime->get(), 35.0f, 1e-3f);

    // Choosing the same mode again applies it again.
    fadeTime->setValueNotifyingHost (fadeTime->convertTo0to1 (50.0f));
    parameter (*processor, "reverbMode").setValueNotifyingHost (parameter (*processor, "reverbMode").getValue());
    EXPECT_NEAR (fadeTime->get(), 35.0f, 1e-3f);

    // A mode whose document addresses other nodes leaves this one alone.
    setPlain (*processor, "reverbMode", 0.0f);
    EXPECT_NEAR (fadeTime->get(), 35.0f, 1e-3f);
}

TEST (ReverbModes, RestoredHostStateLoadsItsMode)
{
    auto source = makeProcessor();
    setPlain (*source, "reverbMode", 3.0f);

    auto restored = makeProcessor();
    ASSERT_NEAR (restored->graph.fadeTimeParameter->get(), 20.0f, 1e-3f);

    const auto block = hostState (*source);
    restored->setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (getPlain (*restored, "reverbMode"), 3.0f);
    EXPECT_NEAR (restored->graph.fadeTimeParameter->get(), 35.0f, 1e-3f);
}
