/*
 * Builds the fixtures the pop-up tests share. makeModes turns category and icon lists into modes,
 * and PopUpTestProcessor gives them a level parameter plus a mode choice when there are at least
 * two modes. VerbImages and PresetFolders point the image resources and preset folders at test
 * data for their lifetime. EditorStandIn builds the preset browser, the save and delete dialogs
 * and the module display, then lays them out by hand. PopUpTest owns the processor, window and
 * editor and tears them down in a fixed order, delivering leftover messages last.
 */
#include "PopUpTestSupport.h"

#include "framework/embedded/EmbeddedResources.h"
#include "framework/presets/PresetDirectoryWatcher.h"
#include "framework/presets/PresetFiles.h"
#include "ui/FontCache.h"
#include "ui/GraphicsResource.h"
#include "ui/PresetDeletion.h"
#include "ui/SpriteTable.h"

#include "support/TestSupport.h"

#include <VerbBinaryData.h>
#include <VerbBinaryDataSpriteTable.h>

namespace lumidra::test
{

// The list is as long as the longer input. Missing entries read as empty strings, because
// StringArray's operator[] returns an empty string past the end. Each mode is named "Mode i", so
// index 2 becomes "Mode 2".
juce::Array<ModeManager::Mode> makeModes (const juce::StringArray& categories, const juce::StringArray& icons)
{
    juce::Array<ModeManager::Mode> modes;

    for (int i = 0; i < juce::jmax (categories.size(), icons.size()); ++i)
    {
        ModeManager::Mode mode;
        mode.name = "Mode " + juce::String (i);
        mode.category = categories[i];
        mode.icon = icons[i];
        modes.add (mode);
    }

    return modes;
}

//==============================================================================
PopUpTestProcessor::PopUpTestProcessor (const juce::Array<ModeManager::Mode>& modeList)
    : TarmelAudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // createParameterLayout reads modeManager's modes, so the manager is created from the list
    // before init() runs.
    modeManager = std::make_unique<ModeManager> (*this, modeList);
    init();
    // Looked up by the ID that createParameterLayout registers, so the tests can read and set the
    // level directly.
    level = valueTreeState->getParameter ("level");
}

PopUpTestProcessor::~PopUpTestProcessor()
{
    // Clears the manager's pointer to the choice parameter, because the manager holds it without
    // owning it.
    beginDestruction();
    modeManager->setModeParameter (nullptr);
}

void PopUpTestProcessor::createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    // The level runs from 0 to 10 with default 5. A normalised value of 0.9 therefore stores 9,
    // and undoing back to Default reads 5.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("level", 1), "Level",
                                                             juce::NormalisableRange<float> (0.0f, 10.0f), 5.0f));
    juce::StringArray names;

    for (const auto& mode : modeManager->getModes())
        names.add (mode.name);

    // Without modes there is no mode parameter (JUCE's choice parameter needs two choices).
    if (names.size() < 2)
        return;

    // The manager keeps this raw pointer, while the layout takes ownership through the unique_ptr
    // on the next line.
    auto* choice = new juce::AudioParameterChoice (juce::ParameterID ("testMode", 1), "Test Mode", names, 0);
    modeManager->setModeParameter (choice);
    layout.add (std::unique_ptr<juce::RangedAudioParameter> (choice));
}

//==============================================================================
VerbImages::VerbImages()
{
    // The cached graphics and fonts are deleted after the new resources and sprite table are set,
    // so they rebuild from them. The destructor deletes them again before clearing both.
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
    lumidra::setSpriteTable (VerbBinaryData::spriteTable);
    GraphicsResource::deleteInstance();
    FontCache::deleteInstance();
}

VerbImages::~VerbImages()
{
    GraphicsResource::deleteInstance();
    FontCache::deleteInstance();
    lumidra::setEmbeddedResources ({});
    lumidra::setSpriteTable (nullptr);
}

//==============================================================================
PresetFolders::PresetFolders()
{
    // Deliveries posted by an earlier test must not reach this one.
    runPostedMessages();
    // createTempFile supplies a fresh path, which is then turned into a directory for this test's
    // presets.
    root = juce::File::createTempFile ("popups");
    root.createDirectory();
    // User presets live under "config" and shared presets under "opt", matching userFolder() and
    // sharedFolder().
    presets::setFolderRootsForTesting (root.getChildFile ("config"), root.getChildFile ("opt"));
}

PresetFolders::~PresetFolders()
{
    runPostedMessages();
    presets::setFolderRootsForTesting ({}, {});
    root.deleteRecursively();
}

juce::File PresetFolders::userFolder() const
{
    return root.getChildFile ("config/Ketrel Audio/PopUp Test/User Presets");
}

juce::File PresetFolders::sharedFolder() const
{
    return root.getChildFile ("opt/Ketrel Audio/PopUp Test");
}

// Writes a preset with a single PARAM for "level", creating the folder first, and returns the file
// so calls can be chained.
juce::File PresetFolders::writePreset (const juce::File& file, float level)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Tarmel pluginName=\"PopUp Test\">\r\n"
                          "  <PARAM id=\"level\" value=\"" + juce::String (level) + "\"/>\r\n</Tarmel>\r\n");
    return file;
}

void PresetFolders::rescan()
{
    // A scan runs only if a watcher already exists, and the messages it posts are delivered at
    // once, so the lists are current when this returns.
    if (auto* watcher = PresetDirectoryWatcher::getInstanceWithoutCreating())
        watcher->update();

    runPostedMessages();
}

// Holds the watcher's lock for this object's lifetime, so any watcher update() started meanwhile
// blocks until destruction. Without a watcher it does nothing.
HeldPresetScans::HeldPresetScans()
    : watcher (PresetDirectoryWatcher::getInstanceWithoutCreating())
{
    if (watcher != nullptr)
        watcher->lock.enter();
}

HeldPresetScans::~HeldPresetScans()
{
    if (watcher != nullptr)
        watcher->lock.exit();
}

//==============================================================================
EditorStandIn::EditorStandIn (PopUpTestProcessor& p)
    : processor (p), presetName (p.presets())
{
    // The size matches the TestWindow that makeEditor creates, so the centres of child components
    // are on screen.
    setSize (1094, 425);
    // The module display and preset browser both reach this manager through undoManagerReference,
    // so their steps share one history.
    undoManagerReference.setUndoManager (new TargetedUndoManager (&processor), true);

    control.setBounds (20, 300, 100, 30);
    control.onClick = [this] { ++controlClicks; };
    addAndMakeVisible (control);

    presetName.setBounds (400, 20, 200, 30);
    addAndMakeVisible (presetName);
    presetSaveButton.setSprite ("save-button");
    presetSaveButton.setTopLeftPosition (620, 16);
    addAndMakeVisible (presetSaveButton);

    // The pop-ups, as the editor makes them.
    presetBrowser = std::make_unique<PresetBrowser> (processor, processor.presets(), &undoManagerReference);
    presetName.onClick = [this] (const juce::MouseEvent&) { presetBrowser->openOnCurrentPreset(); };
    presetBrowser->onClickOutside = [this] { presetBrowser->setVisible (false); };

    savePresetDialog = std::make_unique<SavePresetDialog> (processor.presets());
    presetSaveButton.onClick = [this] { savePresetDialog->openFor (processor.presets().getCurrentPreset()); };

    deletePresetDialog = std::make_unique<DialogBox>();
    presetBrowser->onDeletePreset = [this] (int id)
    {
        lumidra::ui::showDeleteConfirmation (*deletePresetDialog, processor.presets(), id, errorAlert, *this);
    };

    moduleDisplay = std::make_unique<ModuleDisplay> (processor, &undoManagerReference, processor.modes());
    // This creates the label and browser that the layout below positions.
    moduleDisplay->initProgrammaticLabelAndBrowser();

    // The layout: names, images, bounds and parents.
    auto& md = *moduleDisplay;
    md.glow.setImage ("vek-reverb-glow");
    md.glow.setTopLeftPosition (470, 110);
    md.prevModeButton.setSprite ("vek-prev-mode");
    md.prevModeButton.setTopLeftPosition (487, 138);
    md.nextModeButton.setSprite ("vek-next-mode");
    md.nextModeButton.setTopLeftPosition (580, 138);
    md.modeIcons[0]->setSprite ("mode-icon-01");
    md.modeIcons[0]->setTopLeftPosition (519, 120);
    md.modeLabel->hamburgerIcon = "hamburger-icon";
    md.modeLabel->iconBounds = GraphicsResource::getInstance()->getSpriteFrameBounds ("hamburger-icon").toFloat();
    md.modeLabel->setBounds (452, 174, 190, 25);
    md.modeBrowser->setBounds (getLocalBounds());
    md.modeBrowser->contentBox.setBounds (447, 201, 200, 220);

    // Only the first icon is added here. The loop below adds the others at its bounds.
    for (auto* c : std::initializer_list<juce::Component*> { &md.glow, &md.prevModeButton, &md.nextModeButton, md.modeIcons[0], md.modeLabel.get() })
        addAndMakeVisible (c);

    addChildComponent (*md.modeBrowser);

    presetBrowser->setBounds (getLocalBounds());
    presetBrowser->contentBox.setBounds (403, 62, 289, 310);
    addChildComponent (*presetBrowser);
    deletePresetDialog->setBounds (getLocalBounds());
    deletePresetDialog->contentBox.setBounds (403, 62, 289, 144);
    addChildComponent (*deletePresetDialog);
    savePresetDialog->setBounds (getLocalBounds());
    savePresetDialog->contentBox.setBounds (364, 67, 418, 200);
    addChildComponent (*savePresetDialog);

    // After the layout: one icon per icon name, then the state.
    for (int i = 0; i < md.modeIconNames.size(); ++i)
    {
        if (i >= md.modeIcons.size())
            md.modeIcons.add (new SpriteComponent());

        auto* icon = md.modeIcons[i];
        icon->setInterceptsMouseClicks (false, false);
        icon->setSprite (md.modeIconNames[i]);

        if (icon->getParentComponent() == nullptr)
        {
            icon->setBounds (md.modeIcons[0]->getBounds());
            addAndMakeVisible (icon);
        }
    }

    // The rest position is taken after layout, because updateModeIcons slides icons relative to
    // it. The icons are then shown without animation.
    md.iconRestPosition = md.modeIcons[0]->getPosition();
    md.updateActiveState();
    md.updateModeIcons (false);
}

EditorStandIn::~EditorStandIn()
{
    // The alert is closed and the module display destroyed before the remaining members go.
    errorAlert.close();
    moduleDisplay.reset();
}

//==============================================================================
PopUpTest::PopUpTest()
{
    // Five modes in three categories, first seen as Spaces, Mechanical, Ambient. Modes 0 and 3
    // share mode-icon-01, so there are four icon names.
    processor = std::make_unique<PopUpTestProcessor> (makeModes ({ "Spaces", "Spaces", "Mechanical", "Spaces", "Ambient" },
                                                                 { "mode-icon-01", "mode-icon-02", "mode-icon-03", "mode-icon-01", "mode-icon-04" }));
}

PopUpTest::~PopUpTest()
{
    // The editor goes before the window that shows it, and both go before the processor they use.
    // Messages they posted are then delivered so they cannot reach the next test.
    editor.reset();
    window.reset();
    processor.reset();
    runPostedMessages();
}

void PopUpTest::makeEditor()
{
    // Creates the window and editor. Tests that need the editor call this, as the fixtures' SetUp
    // does.
    window = std::make_unique<TestWindow> (1094, 425);
    editor = std::make_unique<EditorStandIn> (*processor);
    window->addAndMakeVisible (*editor);
}

DialogBox* PopUpTest::shownAlert()
{
    // Returns the first showing of the three error alerts, or null when none is up.
    for (auto* alert : { &editor->errorAlert, &editor->presetBrowser->errorAlert, &editor->savePresetDialog->errorAlert })
        if (alert->isShowing())
            return alert->getBox();

    return nullptr;
}

juce::String PopUpTest::shownMessage()
{
    for (auto* alert : { &editor->errorAlert, &editor->presetBrowser->errorAlert, &editor->savePresetDialog->errorAlert })
        if (alert->isShowing())
            return alert->getMessage();

    return {};
}

} // namespace lumidra::test
