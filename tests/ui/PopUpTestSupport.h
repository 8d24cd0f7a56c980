#pragma once

// Pop-up tests: a processor with modes and presets in temporary folders, the verb plug-in's real
// images, and a parent component that stands in for the editor and wires the pop-ups as the
// editor does.

#include "UiTestSupport.h"

#include "framework/processor/ModeManager.h"
#include "framework/presets/PresetDirectoryWatcher.h"
#include "framework/presets/PresetManager.h"
#include "framework/processor/TarmelAudioProcessor.h"
#include "framework/undo/TargetedUndoManager.h"
#include "framework/undo/TargetedUndoManagerReference.h"
#include "ui/DialogBox.h"
#include "ui/ErrorAlert.h"
#include "ui/ModeBrowser.h"
#include "ui/ModeLabel.h"
#include "ui/ModuleDisplay.h"
#include "ui/PresetBrowser.h"
#include "ui/PresetName.h"
#include "ui/SavePresetDialog.h"

#include <gtest/gtest.h>

#include <memory>

namespace lumidra::test
{

/** Modes named "Mode 0".. with the given categories and icons (empty = none). */
juce::Array<ModeManager::Mode> makeModes (const juce::StringArray& categories, const juce::StringArray& icons);

/** "globalEnable", "level" (0-10) and, with two modes or more, the mode choice parameter
    "testMode" ("Test Mode"). */
class PopUpTestProcessor : public TarmelAudioProcessor
{
public:
    explicit PopUpTestProcessor (const juce::Array<ModeManager::Mode>& modes);
    ~PopUpTestProcessor() override;

    const juce::String getName() const override                  { return "PopUp Test"; }
    juce::AudioProcessorEditor* createEditor() override          { return nullptr; }
    void createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void buildGraph() override {}

    ModeManager& modes()                  { return *modeManager; }
    PresetManager& presets()              { return *presetManager; }
    juce::AudioParameterChoice& modeParameter()   { return *modeManager->getModeParameter(); }
    juce::RangedAudioParameter* level = nullptr;
};

/** The verb plug-in's images and fonts, installed for as long as it lives. */
struct VerbImages
{
    VerbImages();
    ~VerbImages();
};

/** Empty user and shared preset roots in a temporary folder for as long as it lives. */
struct PresetFolders
{
    PresetFolders();
    ~PresetFolders();

    juce::File userFolder() const;
    juce::File sharedFolder() const;
    /** A preset document setting "level" (plain value). */
    static juce::File writePreset (const juce::File& file, float level);
    /** Makes the watcher list what is on disk now. */
    static void rescan();

    juce::File root;
};

/** While it lives, the preset folder watcher's passes publish nothing: its list, and so every
    preset list, stays as the last pass before it left it, whatever happens to the files
    meanwhile; a pass that finds a change waits and publishes it once released. For steps that
    need a list that does not yet know of a change on disk (a pass may come at any moment, and a
    slow run makes one likelier). It holds the watcher's `lock`, under which a pass publishes.
    Message thread; nothing done while it lives may run a pass on the message thread (a save, a
    deletion, PresetFolders::rescan()): that pass would wait for the held one. */
class HeldPresetScans
{
public:
    HeldPresetScans();
    ~HeldPresetScans();

private:
    PresetDirectoryWatcher* watcher = nullptr;
    JUCE_DECLARE_NON_COPYABLE (HeldPresetScans)
};

/** What the editor is to the pop-ups: 1094 × 425, holding the preset name, the preset browser,
    the save dialog, the delete confirmation and a module display, laid out and wired as the
    editor wires them. */
class EditorStandIn : public juce::Component
{
public:
    explicit EditorStandIn (PopUpTestProcessor& processor);
    ~EditorStandIn() override;

    TargetedUndoManager& undo()            { return *undoManagerReference.getUndoManager(); }

    TargetedUndoManagerReference undoManagerReference;
    PopUpTestProcessor& processor;
    juce::TextButton control;  // a control of the editor beneath the pop-ups
    int controlClicks = 0;
    PresetName presetName;
    SpriteButton presetSaveButton;
    std::unique_ptr<PresetBrowser> presetBrowser;
    std::unique_ptr<SavePresetDialog> savePresetDialog;
    std::unique_ptr<DialogBox> deletePresetDialog;
    ErrorAlert errorAlert;
    std::unique_ptr<ModuleDisplay> moduleDisplay;
};

/** Test base: images, folders, a processor with five modes in two categories and named icons,
    an editor stand-in in a window. */
struct PopUpTest : public ::testing::Test
{
    PopUpTest();
    ~PopUpTest() override;

    void makeEditor();
    juce::StringArray undoDescriptions()     { return editor->undo().getUndoDescriptions(); }
    /** The box shown by any of the editor's error boxes, or null. */
    DialogBox* shownAlert();
    /** Its message. */
    juce::String shownMessage();

    VerbImages images;
    PresetFolders folders;
    std::unique_ptr<PopUpTestProcessor> processor;
    std::unique_ptr<TestWindow> window;
    std::unique_ptr<EditorStandIn> editor;
};

} // namespace lumidra::test
