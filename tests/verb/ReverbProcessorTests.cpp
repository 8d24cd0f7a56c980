/*
 * Tests the verb processor around its audio path: tempo from the host, the pre-delay sync and
 * globalEnable switches, the mix lock's preset rules, the editor, and destruction. The fixture
 * prepares a processor at 48 kHz with 256-sample blocks and a play head the test drives. Tests
 * process one silent block at a time and count tempo broadcaster messages through a ChangeCounter
 * after running the message loop. Preset tests go through createStateXml and loadStateXml, and
 * through files saved and loaded by the preset manager.
 */
#include "VerbTestSupport.h"

#include "framework/presets/PresetManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace verbtest;
using lumidra::test::runMessageLoopFor;

namespace
{
/** A prepared processor with a play head the test controls and a listener on its tempo
    broadcaster, as an open editor would be. */
struct ReverbProcessorAudio : ::testing::Test
{
    // The play head is attached before preparing, and the message loop runs once, so whatever
    // preparing posts is handled before a test counts messages.
    void SetUp() override
    {
        processor = makeProcessor();
        processor->setPlayHead (&playHead);
        processor->setRateAndBufferSizeDetails (48000.0, 256);
        processor->prepareToPlay (48000.0, 256);
        runMessageLoopFor (20);
    }

    void TearDown() override
    {
        // The listener is removed before the fixture's counter is destroyed; tests that never add
        // it rely on removal of an absent listener doing nothing.
        processor->tempoBroadcaster.removeChangeListener (&editorStandIn);
        processor->releaseResources();
    }

    // One cleared stereo block of 256 samples with no MIDI, which makes the processor read the
    // play head once.
    void processOneBlock()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    /** Delivers pending change messages and returns how many arrived since the last call. */
    int takeMessages()
    {
        runMessageLoopFor (30);
        // exchange returns the count and zeroes it in one step.
        return std::exchange (editorStandIn.count, 0);
    }

    std::unique_ptr<CorvanePluginProcessor> processor;
    TestPlayHead playHead;
    // Stands in for an open editor on the tempo broadcaster; its count grows with each change
    // message delivered.
    ChangeCounter editorStandIn;
};
} // namespace

TEST_F (ReverbProcessorAudio, HostTempoIsRecordedAndAnnouncedOnlyWhenItChanges)
{
    processor->tempoBroadcaster.addChangeListener (&editorStandIn);

    struct Step
    {
        const char* what;
        std::function<void (TestPlayHead&)> setUp;
        double expectedTempo;
        int expectedMessages;
    };

    // Steps run in order, each starting from the tempo the last one left. A last-place difference,
    // a missing position, a position without tempo, NaN, zero and a negative value all keep the
    // stored tempo and send nothing.
    const std::vector<Step> steps {
        { "120 from the start equals the initial tempo", [] (auto& h) { h.setTempo (120.0); }, 120.0, 0 },
        { "a difference of one unit in the last place", [] (auto& h) { h.setTempo (120.00000000000001); }, 120.0, 0 },
        { "120.001 is a change", [] (auto& h) { h.setTempo (120.001); }, 120.001, 1 },
        { "the same tempo again", [] (auto& h) { h.setTempo (120.001); }, 120.001, 0 },
        { "a block without a position keeps the tempo", [] (auto& h) { h.position = {}; }, 120.001, 0 },
        { "a position without a tempo keeps it", [] (auto& h) { h.position = juce::AudioPlayHead::PositionInfo(); }, 120.001, 0 },
        { "a new tempo after a gap", [] (auto& h) { h.setTempo (96.0); }, 96.0, 1 },
        { "NaN is no tempo", [] (auto& h) { h.setTempo (std::numeric_limits<double>::quiet_NaN()); }, 96.0, 0 },
        { "zero is no tempo", [] (auto& h) { h.setTempo (0.0); }, 96.0, 0 },
        { "a negative tempo is no tempo", [] (auto& h) { h.setTempo (-140.0); }, 96.0, 0 },
    };

    for (const auto& step : steps)
    {
        step.setUp (playHead);
        processOneBlock();
        // Exact equality: the stored tempo is the value set, and 120.00000000000001 must leave
        // exactly 120.
        EXPECT_EQ (processor->getHostTempo(), step.expectedTempo) << step.what;
        EXPECT_EQ (takeMessages(), step.expectedMessages) << step.what;
    }

    // Without a play head at all the tempo stands too.
    processor->setPlayHead (nullptr);
    processOneBlock();
    EXPECT_EQ (processor->getHostTempo(), 96.0);
    EXPECT_EQ (takeMessages(), 0);
}

TEST_F (ReverbProcessorAudio, TempoIsStoredButNotAnnouncedWithoutAListener)
{
    // The tempo is stored while no one listens.
    playHead.setTempo (140.0);
    processOneBlock();
    EXPECT_EQ (processor->getHostTempo(), 140.0);

    // A listener that arrives later hears only later changes.
    processor->tempoBroadcaster.addChangeListener (&editorStandIn);
    // Adding a listener later delivers no message about the earlier change.
    EXPECT_EQ (takeMessages(), 0);

    playHead.setTempo (141.0);
    processOneBlock();
    EXPECT_EQ (takeMessages(), 1);
}

TEST_F (ReverbProcessorAudio, PreDelaySyncChangesAreAnnouncedToAListeningEditor)
{
    auto& sync = parameter (*processor, "reverbPreDelaySync");

    // This change happens before the listener is added, so its message must not reach it.
    sync.setValueNotifyingHost (1.0f);
    processor->tempoBroadcaster.addChangeListener (&editorStandIn);
    EXPECT_EQ (takeMessages(), 0);

    sync.setValueNotifyingHost (0.0f);
    // A sync change reaches a listening editor as one tempo message.
    EXPECT_EQ (takeMessages(), 1);

    // Other parameters say nothing to the editor.
    setPlain (*processor, "reverbPreDelay", 120.0f);
    setPlain (*processor, "reverbDecayTime", 9.0f);
    EXPECT_EQ (takeMessages(), 0);

    // After removal, a further sync change reaches nothing.
    processor->tempoBroadcaster.removeChangeListener (&editorStandIn);
    sync.setValueNotifyingHost (1.0f);
    runMessageLoopFor (30);
    EXPECT_EQ (editorStandIn.count, 0);
}

TEST_F (ReverbProcessorAudio, GraphBypassFollowsGlobalEnableBlockByBlock)
{
    auto* bypass = processor->graph.bypassParameter;
    auto* globalEnable = processor->globalEnableParam;

    struct Case { float globalEnable; bool bypassBefore; bool bypassAfter; };

    // Normalised 0.5 and above counts as enabled and 0.49 as disabled; the bypass is set
    // beforehand so each case shows the block overrides whatever it was.
    for (const auto& c : { Case { 0.49f, false, true }, Case { 0.5f, false, false }, Case { 1.0f, true, false },
                           Case { 0.0f, false, true }, Case { 0.0f, true, true }, Case { 0.5f, true, false } })
    {
        bypass->setValueNotifyingHost (c.bypassBefore ? 1.0f : 0.0f);
        globalEnable->setValueNotifyingHost (c.globalEnable);
        // The bypass is checked after the block processed here.
        processOneBlock();
        EXPECT_EQ (bypass->get(), c.bypassAfter) << "globalEnable " << c.globalEnable << ", bypass before " << c.bypassBefore;
    }
}

TEST_F (ReverbProcessorAudio, DisabledPluginPassesTheDrySignal)
{
    using namespace lumidra::test;

    // Output gain 0.5, about -6 dB, would show in the level if it applied while disabled.
    setPlain (*processor, "output_gain", 0.5f);
    processor->globalEnableParam->setValueNotifyingHost (0.0f);

    const auto input = makeSine (2, 48000, 440.0, 48000.0, 0.3f);
    const auto result = render (*processor, input, RenderOptions { 48000.0, BlockPlan::fixed (256), true, false, &playHead });

    // Once the bypass crossfade is over the output is the input, without the output gain.
    const auto level = toDecibels (rms (result.output, 0, 24000, 24000) / rms (input, 0, 24000, 24000));
    EXPECT_NEAR (level, 0.0, 0.01);
}

//==============================================================================
TEST (ReverbPresetRules, TheGlobalMixLockIsNeverStoredInPresets)
{
    auto processor = makeProcessor();
    const auto lockIndex = parameter (*processor, "paramGlobalMixLock").getParameterIndex();

    // Every parameter but the lock is stored in presets.
    for (auto* p : processor->getParameters())
        EXPECT_EQ (processor->isParameterStoredInPreset (p->getParameterIndex()), p->getParameterIndex() != lockIndex);

    // The state holds one child per stored parameter and no PRESET child.
    const auto preset = processor->createStateXml (1);
    EXPECT_EQ (preset->getChildByAttribute ("id", "paramGlobalMixLock"), nullptr);
    EXPECT_NE (preset->getChildByAttribute ("id", "paramGlobalMix"), nullptr);
    EXPECT_EQ (preset->getChildByName ("PRESET"), nullptr);
    // One child fewer than there are parameters: the missing one is the lock.
    EXPECT_EQ (preset->getNumChildElements(), processor->getParameters().size() - 1);
}

TEST (ReverbPresetRules, APresetMovesTheMixOnlyWhileTheLockIsOff)
{
    // A preset made by another instance: mix at 30 %, lock on, decay 12 s.
    auto source = makeProcessor();
    setPlain (*source, "paramGlobalMix", 0.3f);
    setPlain (*source, "paramGlobalMixLock", 1.0f);
    setPlain (*source, "reverbDecayTime", 12.0f);
    const auto preset = source->createStateXml (1);

    struct Case { bool lockOn; float expectedMix; };

    // With the lock on, the target keeps its own 0.8 mix; with it off, the preset's 0.3 applies.
    for (const auto& c : { Case { true, 0.8f }, Case { false, 0.3f } })
    {
        SCOPED_TRACE (c.lockOn ? "lock on" : "lock off");
        auto processor = makeProcessor();
        setPlain (*processor, "paramGlobalMix", 0.8f);
        setPlain (*processor, "paramGlobalMixLock", c.lockOn ? 1.0f : 0.0f);

        // Loaded with the same version number the state was created with.
        processor->loadStateXml (*preset, 1);

        EXPECT_NEAR (getPlain (*processor, "paramGlobalMix"), c.expectedMix, 1e-6f);
        // The lock keeps the target's own setting, since the preset carries none, and decay loads
        // in both cases.
        EXPECT_EQ (getPlain (*processor, "paramGlobalMixLock"), c.lockOn ? 1.0f : 0.0f);
        EXPECT_NEAR (getPlain (*processor, "reverbDecayTime"), 12.0f, 1e-4f);
    }
}

TEST (ReverbPresetRules, ResettingToDefaultsKeepsWhatPresetsMayNotTouch)
{
    auto processor = makeProcessor();
    setPlain (*processor, "paramGlobalMix", 0.25f);
    setPlain (*processor, "paramGlobalMixLock", 1.0f);
    setPlain (*processor, "duckAmount", 0.7f);
    processor->globalEnableParam->setValueNotifyingHost (0.0f);

    // With the lock on, the mix keeps 0.25 and the lock stays on, while duck amount returns to 0
    // and globalEnable to on.
    processor->resetParametersToDefault();

    EXPECT_NEAR (getPlain (*processor, "paramGlobalMix"), 0.25f, 1e-6f);
    EXPECT_EQ (getPlain (*processor, "paramGlobalMixLock"), 1.0f);
    EXPECT_EQ (getPlain (*processor, "duckAmount"), 0.0f);
    EXPECT_TRUE (processor->globalEnableParam->get());
}

//==============================================================================
TEST (ReverbEditor, CreatesItsScalableEditorEvenWithoutItsImages)
{
    auto processor = makeProcessor();
    EXPECT_TRUE (processor->hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (&editor->processor, processor.get());
    // The editor opens at 1094 by 425.
    EXPECT_EQ (editor->getWidth(), 1094);
    EXPECT_EQ (editor->getHeight(), 425);
    // The editor is destroyed before the processor it refers to.
    editor.reset();
}

TEST (ReverbProcessorLifetime, ProductNameAndDestructionWithPendingMessages)
{
    auto processor = makeProcessor();
    EXPECT_EQ (processor->getName(), "Lumidra Verb");

    ChangeCounter listener;
    processor->tempoBroadcaster.addChangeListener (&listener);
    // The sync change posts a message to the listener, which the message loop has not yet
    // delivered.
    parameter (*processor, "reverbPreDelaySync").setValueNotifyingHost (1.0f);

    // The message is pending while the processor goes; nothing arrives afterwards.
    processor.reset();
    runMessageLoopFor (30);
    EXPECT_EQ (listener.count, 0);
}

TEST (ReverbPresetRules, SavedPresetFilesFollowTheLockRules)
{
    auto author = makeProcessor();
    setPlain (*author, "paramGlobalMix", 0.3f);
    setPlain (*author, "paramGlobalMixLock", 1.0f);
    setPlain (*author, "reverbPreDelay", 250.0f);
    // Saved through the preset manager under the name "Lock Rules".
    author->presetManager->savePreset ("Lock Rules");
    const auto file = juce::File (author->presetManager->getCurrentPreset().file);
    ASSERT_TRUE (file.existsAsFile());

    // The file carries the mix but never the lock.
    const auto document = juce::parseXML (file);
    ASSERT_NE (document, nullptr);
    EXPECT_NE (document->getChildByAttribute ("id", "paramGlobalMix"), nullptr);
    EXPECT_EQ (document->getChildByAttribute ("id", "paramGlobalMixLock"), nullptr);

    for (const bool lockOn : { true, false })
    {
        SCOPED_TRACE (lockOn ? "lock on" : "lock off");
        auto listener = makeProcessor();
        setPlain (*listener, "paramGlobalMix", 0.9f);
        setPlain (*listener, "paramGlobalMixLock", lockOn ? 1.0f : 0.0f);

        // Found by name with an empty first argument; id 0 would mean no preset was found.
        const auto preset = listener->presetManager->findPreset ("", "Lock Rules");
        ASSERT_NE (preset.id, 0);
        // Selecting the preset loads its file; the mix follows the lock, pre-delay loads, and the
        // preset is not marked modified afterwards.
        listener->presetManager->setCurrentPreset (preset.id);

        EXPECT_NEAR (getPlain (*listener, "paramGlobalMix"), lockOn ? 0.9f : 0.3f, 1e-6f);
        EXPECT_EQ (getPlain (*listener, "paramGlobalMixLock"), lockOn ? 1.0f : 0.0f);
        EXPECT_NEAR (getPlain (*listener, "reverbPreDelay"), 250.0f, 1e-3f);
        EXPECT_FALSE (listener->presetManager->isPresetModified());
    }

    // Deletes the saved preset file.
    file.deleteFile();
}
