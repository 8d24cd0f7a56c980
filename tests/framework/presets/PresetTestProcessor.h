#pragma once

// A small plug-in processor and temporary preset folders for the preset, watcher and undo tests.

#include "framework/presets/PresetFiles.h"
#include "framework/presets/PresetManager.h"
#include "framework/processor/TarmelAudioProcessor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace lumidra::test
{

/** Parameters (after "globalEnable", index 0):
    1 "level" float 0..10, default 5; 2 "shape" choice {Soft, Medium, Hard}, default Medium;
    3 "bright" bool, default false; 4 "lock" bool, kept out of presets;
    5 "held" float 0..1, default 0.25, stored in presets but never loaded from them. */
class PresetTestProcessor : public TarmelAudioProcessor
{
public:
    enum Index { globalEnable = 0, level, shape, bright, lock, held };

    PresetTestProcessor()
        : TarmelAudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                                 .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        init();
    }

    const juce::String getName() const override          { return "Preset Test"; }
    juce::AudioProcessorEditor* createEditor() override  { return nullptr; }

    void createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("level", 1), "Level",
                                                                 juce::NormalisableRange<float> (0.0f, 10.0f), 5.0f));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID ("shape", 1), "Shape",
                                                                  juce::StringArray { "Soft", "Medium", "Hard" }, 1));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID ("bright", 1), "Bright", false));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID ("lock", 1), "Lock", false));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("held", 1), "Held",
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f), 0.25f));
    }

    void buildGraph() override {}

    bool isParameterStoredInPreset (int index) override   { return index != lock; }
    bool isParameterLoadedFromPreset (int index) override { return index != lock && index != held; }

    juce::AudioProcessorParameter& parameter (int index)  { return *getParameters()[index]; }
    float value (int index)                               { return parameter (index).getValue(); }
    void set (int index, float normalised)                { parameter (index).setValueNotifyingHost (normalised); }

    std::vector<float> values()
    {
        std::vector<float> result;

        for (auto* p : getParameters())
            result.push_back (p->getValue());

        return result;
    }

    PresetManager& presets()                              { return *presetManager; }
};

/** Records every notification a PresetManager sends. */
struct RecordingPresetListener : public PresetChangeListener
{
    void presetChanged (const PresetInfo& preset) override     { changed.push_back (preset); }
    void presetModifiedChanged (bool isModified) override     { modified.push_back (isModified); }
    void presetListChanged() override                         { ++listChanges; }
    void quickLoadSlotsChanged() override                     { ++slotChanges; }

    std::vector<PresetInfo> changed;
    std::vector<bool> modified;
    int listChanges = 0;
    int slotChanges = 0;
};

/** Fresh, empty user and shared roots for each test; the real home and "/opt" stay untouched.
    The user presets folder is user root / "Ketrel Audio" / "Preset Test" / "User Presets". */
class PresetFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Deliveries posted by an earlier test must not reach this one.
        runMessageLoopFor (10);
        ASSERT_EQ (PresetDirectoryWatcher::getInstanceWithoutCreating(), nullptr);

        root = juce::File::createTempFile ("presets");
        ASSERT_TRUE (root.createDirectory());
        userRoot = root.getChildFile ("config");
        commonRoot = root.getChildFile ("opt");
        presets::setFolderRootsForTesting (userRoot, commonRoot);
        presets::setPluginName ("Preset Test");
    }

    void TearDown() override
    {
        runMessageLoopFor (10);
        presets::setFolderRootsForTesting ({}, {});
        root.deleteRecursively();
    }

    juce::File userFolder() const       { return userRoot.getChildFile ("Ketrel Audio/Preset Test/User Presets"); }
    juce::File sharedFolder() const     { return commonRoot.getChildFile ("Ketrel Audio/Preset Test"); }

    /** Writes a minimal preset document setting "level" (plain value). */
    static juce::File writePreset (const juce::File& file, float level, const juce::String& shape = "Hard")
    {
        file.getParentDirectory().createDirectory();
        const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Tarmel pluginName=\"Preset Test\" pluginVersion=\"66817\">\r\n"
                          "  <PARAM id=\"level\" value=\"" + juce::String (level) + "\"/>\r\n"
                          "  <PARAM id=\"shape\" value=\"" + shape + "\"/>\r\n</Tarmel>\r\n";
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    static juce::StringArray names (const PresetManager& manager)
    {
        juce::StringArray result;

        for (const auto& p : manager.getPresets())
            result.add (p.name);

        return result;
    }

    juce::File root, userRoot, commonRoot;
};

} // namespace lumidra::test
