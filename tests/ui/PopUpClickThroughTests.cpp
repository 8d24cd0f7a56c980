// A session through the pop-ups with simulated mouse and key events in a window: presets browsed,
// collapsed, picked and undone; a preset saved, overwritten and a vanished one deleted; modes
// stepped with the arrows and picked in the browser. Each row is a gesture and what must hold
// after it.

#include "PopUpTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace lumidra::test;

namespace
{
// Two user presets are written, Mine at level 2 and Other at level 3. A rescan runs before the
// editor is built, so the preset browser lists them.
struct PopUpClickThrough : public PopUpTest
{
    void SetUp() override
    {
        PresetFolders::writePreset (folders.userFolder().getChildFile ("Mine.Tarmelpr"), 2.0f);
        PresetFolders::writePreset (folders.userFolder().getChildFile ("Other.Tarmelpr"), 3.0f);
        PresetFolders::rescan();
        makeEditor();
    }

    /** The preset browser's group of that name, or null. */
    PopUpBrowser::GroupItem* group (const juce::String& name)
    {
        for (auto* g : editor->presetBrowser->groupItems)
            if (g->name == name)
                return g;

        return nullptr;
    }

    /** A row of a group, or null. */
    PopUpBrowser::Item* row (const juce::String& groupName, const juce::String& text)
    {
        if (auto* g = group (groupName))
            for (auto* item : g->items)
                if (item->text == text)
                    return item;

        return nullptr;
    }

    /** Whether that group is expanded; a failure where the browser has no such group. */
    bool isExpanded (const juce::String& name)
    {
        // EXPECT rather than ASSERT, so a missing group is recorded and the helper returns false
        // instead of stopping the test.
        auto* g = group (name);
        EXPECT_NE (g, nullptr) << "no group " << name;
        return g != nullptr && g->isExpanded();
    }

    /** A click as a user's: the component must be on screen. Then the messages the click posted
        are delivered. */
    void clickOn (juce::Component* c, juce::Point<float> offset = { 20.0f, 20.0f }, bool centre = true)
    {
        // An ASSERT here leaves only this helper. The row loop catches the fatal failure through
        // HasFatalFailure.
        ASSERT_NE (c, nullptr);
        ASSERT_TRUE (c->isShowing()) << c->getName();
        // By default the click lands at the centre. With centre false it lands at the offset from
        // the component's top-left, which group headers need.
        window->click (centre ? window->centreOf (*c) : window->pointIn (*c, offset));
        ASSERT_TRUE (runPostedMessages());
    }
};
} // namespace

TEST_F (PopUpClickThrough, PresetsAndModesThroughTheirPopUps)
{
    auto& e = *editor;
    auto& w = *window;
    auto& presets = processor->presets();
    // Returns the newest undo description, or an empty string when there is none.
    const auto newest = [&] { const auto d = undoDescriptions(); return d.isEmpty() ? juce::String() : d[0]; };
    const auto typeName = [&] (const juce::String& name)
    {
        ASSERT_TRUE (e.savePresetDialog->nameEditor.hasKeyboardFocus (false));
        // Command-A selects the offered name, so the typed name replaces it.
        w.pressKey (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 'a'));
        w.type (name);
    };
    const auto pressReturn = [&]
    {
        // The name field hands Return on through a posted message, and the button it reaches
        // posts its click: the dialog closes two messages later.
        w.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
        runMessageLoopUntil ([&] { return ! e.savePresetDialog->isVisible(); }, 30000);
    };

    // Each row pairs a gesture with the checks that must hold after it. State carries over from
    // row to row.
    struct Row
    {
        const char* gesture;
        std::function<void()> perform;
        std::function<void()> check;
    };

    // The undo rows depend on order. Undoing Mine returns to Default at level 5. Level 0.9 saves
    // as value 9 on the 0..10 range. After next and two previous steps plus one browser choice,
    // four undos return the mode to 0.
    const Row rows[] = {
        { "click the preset name", [&] { clickOn (&e.presetName); },
          [&] { EXPECT_TRUE (e.presetBrowser->isVisible()); EXPECT_FALSE (isExpanded ("User Presets")); } },
        { "expand User Presets by its header", [&] { clickOn (group ("User Presets"), { 30.0f, 25.0f }, false); },
          [&] { EXPECT_TRUE (isExpanded ("User Presets")); } },
        { "expand Factory Presets", [&] { clickOn (group ("Factory Presets"), { 30.0f, 25.0f }, false); },
          [&] { EXPECT_TRUE (isExpanded ("Factory Presets")); } },
        { "collapse Factory Presets", [&] { clickOn (group ("Factory Presets"), { 30.0f, 25.0f }, false); },
          [&] { runMessageLoopUntil ([&] { return ! e.presetBrowser->isGroupPositioningPending(); }, 30000);
                // With Factory Presets collapsed again, User Presets sits at y 50.
                EXPECT_FALSE (isExpanded ("Factory Presets"));
                auto* user = group ("User Presets");
                ASSERT_NE (user, nullptr);
                EXPECT_EQ (user->getY(), 50); } },
        { "pick Mine", [&] { clickOn (row ("User Presets", "Mine")); },
          [&] { EXPECT_EQ (presets.getCurrentPreset().name, "Mine"); EXPECT_EQ (newest(), "Select preset Mine");
                EXPECT_FALSE (e.presetBrowser->isVisible()); EXPECT_FLOAT_EQ (processor->level->convertFrom0to1 (processor->level->getValue()), 2.0f); } },
        { "undo it", [&] { e.undo().undo(); },
          [&] { EXPECT_EQ (presets.getCurrentPreset().name, "Default"); EXPECT_FLOAT_EQ (processor->level->convertFrom0to1 (processor->level->getValue()), 5.0f); } },
        { "open the save dialog", [&] { clickOn (&e.presetSaveButton); },
          [&] { EXPECT_TRUE (e.savePresetDialog->isVisible()); EXPECT_EQ (e.savePresetDialog->nameEditor.getText(), "Default - User"); } },
        { "type a new name and press Return", [&] { typeName ("Session"); pressReturn(); },
          [&] { EXPECT_FALSE (e.savePresetDialog->isVisible());
                EXPECT_TRUE (folders.userFolder().getChildFile ("Session.Tarmelpr").existsAsFile());
                EXPECT_EQ (presets.getCurrentPreset().name, "Session"); } },
        { "change a parameter, open the dialog again: it offers the preset's own name", [&] { processor->level->setValueNotifyingHost (0.9f); clickOn (&e.presetSaveButton); },
          [&] { EXPECT_EQ (e.savePresetDialog->nameEditor.getText(), "Session");
                EXPECT_TRUE (e.savePresetDialog->overwriteButton.isEnabled()); EXPECT_FALSE (e.savePresetDialog->saveNewButton.isEnabled()); } },
        { "click overwrite", [&] { clickOn (&e.savePresetDialog->overwriteButton); },
          [&] { EXPECT_FALSE (e.savePresetDialog->isVisible());
                EXPECT_TRUE (folders.userFolder().getChildFile ("Session.Tarmelpr").loadFileAsString().contains ("value=\"9")); } },
        { "another program deletes Other; before the list catches up, hover its row and click the trash", [&]
          {
              // A pass of the watcher's that finds the file gone may come at any moment (every
              // two seconds, and a busy machine runs this step slowly): one is started here, and
              // held back until the confirmation, which keeps the preset it asks about, is up.
              struct JoinedThread { std::thread t; ~JoinedThread() { if (t.joinable()) t.join(); } } pass;
              // held is declared after pass, so it is destroyed first. The lock is released before
              // the join, and the blocked update() can finish instead of hanging the join.
              const HeldPresetScans held;
              folders.userFolder().getChildFile ("Other.Tarmelpr").deleteFile();
              auto* watcher = PresetDirectoryWatcher::getInstanceWithoutCreating();
              ASSERT_NE (watcher, nullptr);
              // The scan blocks on the held lock, so Other stays listed during the clicks.
              pass.t = std::thread ([watcher] { watcher->update(); });

              clickOn (&e.presetName);
              auto* other = row ("User Presets", "Other");
              ASSERT_NE (other, nullptr) << "the list dropped Other before the watcher was released";
              // Hovering comes first. clickOn needs the trash button showing.
              w.move (w.centreOf (*other));
              clickOn (other->trashButton.get());
          },
          [&] { EXPECT_FALSE (e.presetBrowser->isVisible()); EXPECT_TRUE (e.deletePresetDialog->isVisible()); } },
        { "a click beside the confirmation does nothing", [&] { clickOn (&e.control); },
          [&] { EXPECT_TRUE (e.deletePresetDialog->isVisible()); EXPECT_EQ (e.controlClicks, 0); } },
        { "confirm the deletion", [&] { clickOn (e.deletePresetDialog->buttons[1]); },
          [&] { EXPECT_FALSE (e.deletePresetDialog->isVisible()); ASSERT_NE (shownAlert(), nullptr);
                // The file is already gone, so deleting reports an Error with "Couldn't find
                // file".
                EXPECT_EQ (shownAlert()->getName(), "Error"); EXPECT_TRUE (shownMessage().startsWith ("Couldn't find file")); } },
        { "the close button closes the Error box", [&] { auto* alert = shownAlert(); ASSERT_NE (alert, nullptr); clickOn (alert->buttons[0]); },
          [&] { runMessageLoopUntil ([&] { return shownAlert() == nullptr; }, 30000); EXPECT_EQ (shownAlert(), nullptr); } },
        { "next mode", [&] { clickOn (&e.moduleDisplay->nextModeButton); },
          [&] { EXPECT_EQ (processor->modeParameter().getIndex(), 1); EXPECT_EQ (newest(), "ModuleDisplay::nextModeButton change Test Mode"); } },
        { "previous mode twice wraps to the last", [&] { clickOn (&e.moduleDisplay->prevModeButton); clickOn (&e.moduleDisplay->prevModeButton); },
          [&] { EXPECT_EQ (processor->modeParameter().getIndex(), 4); EXPECT_EQ (newest(), "ModuleDisplay::prevModeButton change Test Mode"); } },
        { "open the mode browser", [&] { clickOn (e.moduleDisplay->modeLabel.get()); },
          [&] { EXPECT_TRUE (e.moduleDisplay->modeBrowser->isVisible()); } },
        { "pick the Mechanical mode", [&]
          {
              runMessageLoopUntil ([&] { return ! e.moduleDisplay->modeBrowser->isGroupPositioningPending(); }, 30000);
              // Mechanical is the second group, and its only row is mode 2.
              auto* mechanical = e.moduleDisplay->modeBrowser->groupItems[1];
              ASSERT_NE (mechanical, nullptr);
              clickOn (mechanical->items[0]);
          },
          [&] { EXPECT_EQ (processor->modeParameter().getIndex(), 2); EXPECT_EQ (newest(), "ModeBrowser change mode");
                EXPECT_TRUE (e.moduleDisplay->modeBrowser->isVisible()); } },
        { "click outside closes it", [&] { clickOn (&e.control); },
          [&] { EXPECT_FALSE (e.moduleDisplay->modeBrowser->isVisible()); EXPECT_EQ (e.controlClicks, 0); } },
        { "undo the mode steps", [&] { for (int i = 0; i < 4; ++i) e.undo().undo(); },
          [&] { EXPECT_EQ (processor->modeParameter().getIndex(), 0); } },
    };

    for (const auto& row : rows)
    {
        // Each failure is labelled with the gesture that was running.
        SCOPED_TRACE (row.gesture);
        row.perform();

        // Later rows rely on the state earlier rows leave, so a fatal failure ends the session.
        if (::testing::Test::HasFatalFailure())
            return;

        row.check();

        if (::testing::Test::HasFatalFailure())
            return;
    }
}
