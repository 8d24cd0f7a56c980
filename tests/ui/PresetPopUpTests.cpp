// The preset pop-ups inside an editor stand-in: the browser's list, selection and rebuilds, the
// preset name, the save dialog's state table, saving and its errors, and deletion.

#include "EditorPlacement.h"
#include "PopUpTestSupport.h"

#include "framework/presets/PresetFiles.h"
#include "ui/PresetDeletion.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

using namespace lumidra::test;

namespace
{
// Fixture: two user presets, a shared one in a Library folder and a shared one in a Quick Load
// folder. They are written and rescanned before makeEditor, so the browser's first list already
// holds them all.
struct PresetPopUpsInEditor : public PopUpTest
{
    void SetUp() override
    {
        // Each file stores a different level (2, 3, 4, 6), so a load can be told apart by the
        // level it sets.
        PresetFolders::writePreset (folders.userFolder().getChildFile ("Mine.Tarmelpr"), 2.0f);
        PresetFolders::writePreset (folders.userFolder().getChildFile ("Other.Tarmelpr"), 3.0f);
        PresetFolders::writePreset (folders.sharedFolder().getChildFile ("Library/Shared.Tarmelpr"), 4.0f);
        PresetFolders::writePreset (folders.sharedFolder().getChildFile ("Quick Load/Quick.Tarmelpr"), 6.0f);
        PresetFolders::rescan();
        makeEditor();
    }

    PresetManager& presets()              { return processor->presets(); }
    // Looks a preset up by name with an empty first argument. An id of 0 means no such preset, as
    // the ASSERT_NE checks below rely on.
    int idOf (const juce::String& name)   { return presets().findPreset ({}, name).id; }

    PresetBrowser& browser()              { return *editor->presetBrowser; }
    SavePresetDialog& dialog()            { return *editor->savePresetDialog; }

    juce::StringArray groupNames()
    {
        juce::StringArray names;

        for (auto* g : browser().groupItems)
            names.add (g->name);

        return names;
    }

    /** The browser's group of that name (the test ends where there is none). */
    PopUpBrowser::GroupItem& group (const juce::String& name)
    {
        // Keeps the last group with the name; found() ends the test when there is none.
        PopUpBrowser::GroupItem* match = nullptr;

        for (auto* g : browser().groupItems)
            if (g->name == name)
                match = g;

        return found (match, "group " + name);
    }

    /** The browser's row of that preset (the test ends where there is none). */
    PopUpBrowser::Item& row (int presetId)
    {
        return found (browser().findItem (presetId), "a row for preset id " + juce::String (presetId));
    }

    // setText with false sends no change message, so updateState is called by hand to refresh the
    // buttons, tooltips and error as typing would.
    void typeName (const juce::String& name)
    {
        dialog().nameEditor.setText (name, false);
        dialog().updateState();
    }
};
} // namespace

TEST_F (PresetPopUpsInEditor, ListsEveryPresetButQuickLoadOnesInCollapsedGroups)
{
    // The Quick Load folder gives no group and none of its presets gets a row, while Library
    // becomes a group of its own.
    EXPECT_EQ (groupNames(), juce::StringArray ({ "Factory Presets", "User Presets", "Library" }));
    EXPECT_EQ (browser().findItem (idOf ("Quick")), nullptr);

    for (auto* g : browser().groupItems)
    {
        EXPECT_FALSE (g->isExpanded()) << g->name;
        // Every group starts collapsed, at the 50-pixel height of its header alone.
        EXPECT_EQ (g->getHeight(), 50);
    }

    // Only user presets have a trash button; the current preset is marked.
    EXPECT_EQ (row (1).trashButton, nullptr);
    EXPECT_NE (row (idOf ("Mine")).trashButton, nullptr);
    EXPECT_EQ (row (idOf ("Shared")).trashButton, nullptr);
    EXPECT_TRUE (row (1).selected);
    EXPECT_FALSE (row (idOf ("Mine")).selected);
}

TEST_F (PresetPopUpsInEditor, ChoosingAPresetLoadsItAsOneUndoStepAndClosesTheBrowser)
{
    const int mine = idOf ("Mine");
    // Expanded so Mine's row is visible and can be clicked.
    group ("User Presets").collapseButton.setToggleState (true, juce::sendNotificationSync);

    for (int round = 0; round < 2; ++round)  // the current preset again still loads, as a new step
    {
        browser().openOnCurrentPreset();
        window->click (window->centreOf (row (mine)));
        EXPECT_FALSE (browser().isVisible());
        EXPECT_EQ (presets().getCurrentPreset().id, mine);
        // 2.0 is the plain level Mine's file stores.
        EXPECT_FLOAT_EQ (processor->level->convertFrom0to1 (processor->level->getValue()), 2.0f);
        // Each choice adds exactly one step, even when the chosen preset is already current.
        EXPECT_EQ (undoDescriptions().size(), round + 1);
        EXPECT_EQ (undoDescriptions()[round], "Select preset Mine");
    }

    EXPECT_TRUE (row (mine).selected);
    EXPECT_FALSE (row (1).selected);

    // Two undos walk back both steps to preset 1, and the browser's mark follows.
    editor->undo().undo();
    editor->undo().undo();
    EXPECT_EQ (presets().getCurrentPreset().id, 1);
    EXPECT_TRUE (row (1).selected);
}

TEST_F (PresetPopUpsInEditor, ALoadThatFailsIsShownInTheErrorBoxAndNothingIsThrown)
{
    // A row whose preset vanished before the list was rebuilt.
    group ("User Presets").collapseButton.setToggleState (true, juce::sendNotificationSync);
    // Unhooking the browser keeps the rescan from rebuilding the list, so the row for the deleted
    // "Other" stays while its preset id is no longer valid.
    presets().removePresetChangeListener (&browser());
    folders.userFolder().getChildFile ("Other.Tarmelpr").deleteFile();
    PresetFolders::rescan();
    PopUpBrowser::Item* row = nullptr;
    for (auto* item : group ("User Presets").items)
        if (item->text == "Other")
            row = item;

    ASSERT_NE (row, nullptr);
    browser().openOnCurrentPreset();
    EXPECT_NO_THROW (window->click (window->centreOf (*row)));
    // Re-hooked before the checks so the fixture tears down as it was built.
    presets().addPresetChangeListener (&browser());

    // The failure goes to the editor's error box, parented to the editor. No undo step is made and
    // the current preset stays 1.
    ASSERT_NE (shownAlert(), nullptr);
    EXPECT_EQ (shownAlert()->getName(), "Error");
    EXPECT_EQ (shownMessage(), "Invalid preset id");
    EXPECT_EQ (shownAlert()->getParentComponent(), editor.get());
    EXPECT_TRUE (undoDescriptions().isEmpty());
    EXPECT_EQ (presets().getCurrentPreset().id, 1);
}

TEST_F (PresetPopUpsInEditor, ARebuildKeepsTheExpandedGroupsAndMarksTheNewCurrentPreset)
{
    group ("User Presets").collapseButton.setToggleState (true, juce::sendNotificationSync);
    // Saved through the manager alone; the browser learns of it by the posted change that
    // runPostedMessages delivers.
    processor->presets().savePreset ("Brand New");
    runPostedMessages();

    const auto newId = idOf ("Brand New");
    ASSERT_NE (newId, 0);
    ASSERT_NE (browser().findItem (newId), nullptr);
    EXPECT_TRUE (group ("User Presets").isExpanded());
    EXPECT_FALSE (group ("Factory Presets").isExpanded());
    EXPECT_TRUE (row (newId).isVisible());
    EXPECT_TRUE (row (newId).selected);
    // Mine, Other and the new preset.
    EXPECT_EQ (group ("User Presets").items.size(), 3);
}

TEST_F (PresetPopUpsInEditor, OpeningCentresTheCurrentPresetWhenItsGroupIsOpen)
{
    for (int i = 0; i < 20; ++i)
        PresetFolders::writePreset (folders.userFolder().getChildFile ("Extra " + juce::String (i).paddedLeft ('0', 2) + ".Tarmelpr"), 1.0f);

    PresetFolders::rescan();
    const int target = idOf ("Extra 15");
    presets().setCurrentPreset (target);
    runPostedMessages();

    // While the group is collapsed the preset's row is hidden, so opening leaves the view at the
    // top.
    browser().openOnCurrentPreset();  // collapsed: no scrolling
    EXPECT_TRUE (browser().isVisible());
    EXPECT_EQ (browser().viewport.getViewPositionY(), 0);

    group ("User Presets").collapseButton.setToggleState (true, juce::sendNotificationSync);
    browser().openOnCurrentPreset();
    auto* item = &row (target);
    const int itemY = browser().listComponent.getLocalPoint (item, juce::Point<int>()).y;
    // The view is scrolled so the 30-high row sits in the middle: its y in the list less half of
    // (view height − 30).
    EXPECT_EQ (browser().viewport.getViewPositionY(), itemY - (browser().viewport.getViewHeight() - 30) / 2);
}

TEST_F (PresetPopUpsInEditor, TheNameIsCutWithAnEllipsisAndTheModifiedMarkFollowsIt)
{
    auto& name = editor->presetName;
    // 200 px wide, far too narrow for the saved name.
    name.setSize (200, 30);
    presets().savePreset ("A preset name far too long for the header field of the editor");
    runPostedMessages();

    auto glyphs = name.layOutText();
    juce::String shown;

    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        shown += juce::String::charToString (glyphs.getGlyph (i).getCharacter());

    // The cut may end in U+2026 or three dots, depending on how the text is laid out.
    EXPECT_TRUE (shown.contains (juce::String::charToString (0x2026)) || shown.contains ("...")) << shown;
    // The laid-out text keeps the last 20 px of the field free.
    EXPECT_LE (glyphs.getBoundingBox (0, -1, false).getRight(), 200.0f - 20.0f);
    EXPECT_FALSE (shown.endsWith (" *"));

    // 0.9 normalised is level 9, unlike the saved value, so the manager soon marks the preset
    // modified; the loop waits for that.
    processor->level->setValueNotifyingHost (0.9f);
    runMessageLoopUntil ([&] { return presets().isPresetModified(); }, waitGiveUpMs);
    glyphs = name.layOutText();
    const int n = glyphs.getNumGlyphs();
    ASSERT_GE (n, 2);
    EXPECT_EQ (glyphs.getGlyph (n - 1).getCharacter(), '*');
    // " *" starts where the cut name's visible glyphs end.
    EXPECT_NEAR (glyphs.getGlyph (n - 2).getLeft(), glyphs.getBoundingBox (0, n - 2, false).getRight(), 0.01f);
}

//==============================================================================
TEST_F (PresetPopUpsInEditor, TheSaveDialogEnablesOnlyTheButtonThatFitsTheName)
{
    // One row per typed name: whether Save New and Overwrite are enabled, whether each of the two
    // tooltips is enabled, and whether the illegal-character error shows.
    struct Row { const char* name; bool saveNew, overwrite, overwriteTip, saveNewTip, error; };
    const Row rows[] = {
        { "Fresh", true, false, false, false, false },
        { "", false, false, false, false, false },
        { "Mine", false, true, false, true, false },            // an existing user preset
        { "Default", false, false, true, true, false },          // the factory preset
        { "Shared", false, false, true, true, false },           // a shared library preset
        { "mine", true, false, false, false, false },            // case counts
        { "Quick", true, false, false, false, false },           // quick-load entries are skipped
        { "a/b", false, false, false, false, true },
        { "what?", false, false, false, false, true },
        { " Mine ", false, true, false, true, false },          // blanks at the ends are trimmed
        { "   ", false, false, false, false, false },            // a blank name is no name
        { ".hidden", false, false, false, false, false },        // names the files cannot take
        { "a..b", false, false, false, false, false },
    };

    for (const auto& row : rows)
    {
        typeName (row.name);
        EXPECT_EQ (dialog().saveNewButton.isEnabled(), row.saveNew) << row.name;
        EXPECT_EQ (dialog().overwriteButton.isEnabled(), row.overwrite) << row.name;
        EXPECT_EQ (dialog().overwriteLibraryTooltip.isEnabled(), row.overwriteTip) << row.name;
        EXPECT_EQ (dialog().saveNewTooltip.isEnabled(), row.saveNewTip) << row.name;
        EXPECT_EQ (dialog().illegalCharacterError.isVisible(), row.error) << row.name;
        // A button draws its first frame from sprite row 0 when enabled and from row 3 when
        // disabled.
        EXPECT_EQ (dialog().saveNewButton.frames[0].row, row.saveNew ? 0 : 3) << row.name;
        EXPECT_EQ (dialog().overwriteButton.frames[0].row, row.overwrite ? 0 : 3) << row.name;
    }

    // Every illegal character on its own.
    for (auto c : juce::String (SavePresetDialog::illegalCharacters))
    {
        // The leading "x" keeps the name non-empty, so only the single character decides the
        // result.
        typeName ("x" + juce::String::charToString (c));
        EXPECT_TRUE (dialog().illegalCharacterError.isVisible()) << (int) c;
        EXPECT_FALSE (dialog().saveNewButton.isEnabled());
    }

    // The illegal set holds 14 characters.
    EXPECT_EQ (juce::String (SavePresetDialog::illegalCharacters).length(), 14);
}

TEST_F (PresetPopUpsInEditor, TheSaveDialogIsLaidOutAsThePanelAsks)
{
    // The save panel is 418×200.
    EXPECT_EQ (dialog().contentBox.getBounds(), juce::Rectangle<int> (364, 67, 418, 200));
    EXPECT_EQ (dialog().titleLabel.getText(), "Save User Preset");
    EXPECT_EQ (dialog().nameEditor.getBounds(), juce::Rectangle<int> (19, 69, 377, 35));
    // The buttons in one row under the name field, spanning exactly its width, none touching
    // another.
    const auto field = dialog().nameEditor.getBounds();
    juce::Component* row[] = { &dialog().cancelButton, &dialog().saveNewButton, &dialog().overwriteButton };
    EXPECT_EQ (row[0]->getX(), field.getX());
    EXPECT_EQ (row[2]->getRight(), field.getRight());

    for (int i = 0; i < 3; ++i)
    {
        // All three buttons share one row at y 138, 30 high.
        EXPECT_EQ (row[i]->getBounds().getY(), 138) << i;
        EXPECT_EQ (row[i]->getHeight(), 30) << i;

        if (i > 0)
            EXPECT_GE (row[i]->getX(), row[i - 1]->getRight() + 6) << i;
    }
    EXPECT_EQ (dialog().cancelButton.getWidth(), 100);
    EXPECT_EQ (dialog().saveNewButton.getWidth(), 130);
    EXPECT_EQ (dialog().overwriteButton.getWidth(), 130);
    EXPECT_EQ (dialog().illegalCharacterError.getBounds(), juce::Rectangle<int> (19, 42, 240, 28));
    // The tooltip's parent is the dialog, so these bounds are in the dialog's coordinates, not the
    // panel's.
    EXPECT_EQ (dialog().overwriteLibraryTooltip.getBounds(), juce::Rectangle<int> (686, 248, 260, 44));
    EXPECT_EQ (dialog().overwriteLibraryTooltip.getParentComponent(), &dialog());
}

namespace
{
/** Per column of the image, whether one of its pixels is lit like the field's text (the highlight
    and the caret are darker). */
std::vector<bool> litColumns (const juce::Image& image)
{
    // Every column starts unlit.
    std::vector<bool> lit ((size_t) image.getWidth());

    // A column counts as lit once any of its pixels is brighter than 0.55.
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            lit[(size_t) x] = lit[(size_t) x] || image.getPixelAt (x, y).getBrightness() > 0.55f;

    return lit;
}
} // namespace

TEST_F (PresetPopUpsInEditor, TheSelectedNameShowsItsFirstLetterWhole)
{
    // The save button opens the dialog with the suggested name, selected in full and focused.
    editor->presetSaveButton.onClick();
    auto& field = dialog().nameEditor;
    ASSERT_TRUE (field.hasKeyboardFocus (true));
    ASSERT_EQ (field.getHighlightedRegion(), juce::Range<int> (0, field.getTotalNumChars()));
    // The caret stands at the selection's end, as typing over it would leave it.
    EXPECT_EQ (field.getCaretPosition(), field.getTotalNumChars());

    // Every column the first letter lights when the name is not selected is lit when it is: no
    // caret or highlight drawn over its stem.
    const auto selected = field.createComponentSnapshot (field.getLocalBounds());
    // Moving the caret to the end clears the selection, giving the same text drawn unselected.
    field.setCaretPosition (field.getTotalNumChars());
    const auto plain = field.createComponentSnapshot (field.getLocalBounds());
    const auto selectedColumns = litColumns (selected), plainColumns = litColumns (plain);
    // The first column lit in the plain drawing is where the first letter starts. If none is lit,
    // first equals the width and the ASSERT ends the test.
    const auto first = (int) (std::find (plainColumns.begin(), plainColumns.end(), true) - plainColumns.begin());
    ASSERT_LT (first, plain.getWidth());

    // Only the first six columns are compared, and only those the plain drawing lights.
    for (int x = first; x < first + 6; ++x)
    {
        if (plainColumns[(size_t) x])
        {
            EXPECT_TRUE (selectedColumns[(size_t) x]) << "column " << x;
        }
    }
}

TEST_F (PresetPopUpsInEditor, OpeningSuggestsAUserNameForEveryPresetThatIsNotOne)
{
    const struct { const char* current; const char* suggestion; } rows[] = {
        { "Default", "Default - User" },
        { "Shared", "Shared - User" },
        { "Mine", "Mine" },
    };

    for (const auto& row : rows)
    {
        // The factory and the shared preset get " - User" appended. A user preset keeps its own
        // name, which is why Overwrite is enabled only for Mine.
        presets().setCurrentPreset (idOf (row.current));
        editor->presetSaveButton.onClick();
        EXPECT_TRUE (dialog().isVisible());
        EXPECT_EQ (dialog().nameEditor.getText(), row.suggestion);
        EXPECT_EQ (dialog().nameEditor.getHighlightedText(), row.suggestion);
        // The library tooltip starts hidden each time the dialog opens.
        EXPECT_EQ (dialog().overwriteLibraryTooltip.getAlpha(), 0.0f);
        EXPECT_EQ (dialog().overwriteButton.isEnabled(), juce::String (row.current) == "Mine");
        dialog().cancelButton.onClick();
        EXPECT_FALSE (dialog().isVisible());
    }
}

TEST_F (PresetPopUpsInEditor, SavingNewAndOverwritingWriteTheFileAndClose)
{
    editor->presetSaveButton.onClick();
    typeName ("Fresh");
    // 0.7 normalised is level 7 in the 0 to 10 range.
    processor->level->setValueNotifyingHost (0.7f);
    dialog().saveNewButton.onClick();
    EXPECT_FALSE (dialog().isVisible());
    EXPECT_TRUE (folders.userFolder().getChildFile ("Fresh.Tarmelpr").existsAsFile());
    EXPECT_EQ (presets().getCurrentPreset().name, "Fresh");

    editor->presetSaveButton.onClick();
    EXPECT_TRUE (dialog().overwriteButton.isEnabled());
    // 0.2 normalised is level 2, which the overwritten file stores as value="2…".
    processor->level->setValueNotifyingHost (0.2f);
    dialog().overwriteButton.onClick();
    EXPECT_FALSE (dialog().isVisible());
    EXPECT_TRUE (folders.userFolder().getChildFile ("Fresh.Tarmelpr").loadFileAsString().contains ("id=\"level\" value=\"2"));
    EXPECT_EQ (shownAlert(), nullptr);
}

namespace
{
/** The level a preset file stores, or -1. */
float storedLevel (const juce::File& file)
{
    juce::String error;
    // readPresetFile fills error and yields null when the file cannot be read as a preset.
    auto document = lumidra::presets::readPresetFile (file, error);
    auto* param = document != nullptr ? document->getChildByAttribute ("id", "level") : nullptr;
    // -1 when the file is unreadable or has no "level" parameter.
    return param != nullptr ? (float) param->getDoubleAttribute ("value") : -1.0f;
}
} // namespace

TEST_F (PresetPopUpsInEditor, OverwriteWritesTheLoadedPresetsOwnFileWhereverItLies)
{
    // The loaded preset lies in a sub-folder; the top folder holds nothing of its name, a link of
    // its name to a file of the user's outside (not listed: no preset), or a preset of its own.
    const auto notes = folders.root.getChildFile ("elsewhere/notes.txt");
    // A plain file outside both preset roots, whose text must survive every save below.
    ASSERT_TRUE (notes.getParentDirectory().createDirectory());
    ASSERT_TRUE (notes.replaceWithText ("my notes"));

    // One row per case for the top-level file: absent (Pad), a link to the notes (Lead), or a
    // preset of its own at level 9 (Bass). listed is how many presets of that name the manager
    // shows; the link to the notes is no preset, so only Bass lists two.
    const struct { const char* name; std::function<void (const juce::File&)> topLevel; int listed; } rows[] = {
        { "Pad", [] (const juce::File&) {}, 1 },
        { "Lead", [&] (const juce::File& top) { ASSERT_TRUE (notes.createSymbolicLink (top, true)); }, 1 },
        { "Bass", [] (const juce::File& top) { PresetFolders::writePreset (top, 9.0f); }, 2 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The sub-folder copy stores 4, so the 7 written by the overwrite stands out.
        const auto own = PresetFolders::writePreset (folders.userFolder().getChildFile ("sub/" + juce::String (row.name) + ".Tarmelpr"), 4.0f);
        const auto top = folders.userFolder().getChildFile (juce::String (row.name) + ".Tarmelpr");
        row.topLevel (top);
        PresetFolders::rescan();
        // The top-level file's text is taken before the save, to show later that it did not
        // change.
        const auto topText = top.exists() ? top.loadFileAsString() : juce::String();

        // Chosen by file, not by name, so the sub-folder preset is the one loaded even where Bass
        // has a namesake.
        const auto id = presets().findPresetByFile (own).id;
        ASSERT_NE (id, 0);
        presets().setCurrentPreset (id);
        processor->level->setValueNotifyingHost (0.7f);
        editor->presetSaveButton.onClick();
        ASSERT_EQ (dialog().nameEditor.getText(), row.name);
        ASSERT_TRUE (dialog().overwriteButton.isEnabled());
        window->click (window->centreOf (dialog().overwriteButton));
        runPostedMessages();

        EXPECT_EQ (shownAlert(), nullptr);
        EXPECT_FALSE (dialog().isVisible());
        // The overwrite went to the loaded preset's own file, at level 7.
        EXPECT_FLOAT_EQ (storedLevel (own), 7.0f);
        EXPECT_EQ (top.exists() ? top.loadFileAsString() : juce::String(), topText) << "the top-level file stays as it was";
        EXPECT_EQ (notes.loadFileAsString(), "my notes");
        EXPECT_EQ (presets().getCurrentPreset().id, id);

        int listed = 0;
        for (const auto& preset : presets().getPresets())
            listed += preset.name == row.name ? 1 : 0;

        EXPECT_EQ (listed, row.listed);
    }
}

TEST_F (PresetPopUpsInEditor, OverwriteThroughALinkToAFileNoLongerAPresetIsRefusedInTheErrorBox)
{
    // Listed while the file the link names was a preset; then that file became another one.
    const auto target = PresetFolders::writePreset (folders.root.getChildFile ("elsewhere/Pad.Tarmelpr"), 4.0f);
    const auto link = folders.userFolder().getChildFile ("Pad.Tarmelpr");
    ASSERT_TRUE (target.createSymbolicLink (link, true));
    PresetFolders::rescan();
    presets().setCurrentPreset (presets().findPresetByFile (link).id);
    ASSERT_EQ (presets().getCurrentPreset().name, "Pad");
    // The manager still lists the link as a preset named Pad, but the file it names now holds
    // plain text.
    ASSERT_TRUE (target.replaceWithText ("my notes"));

    processor->level->setValueNotifyingHost (0.7f);
    editor->presetSaveButton.onClick();
    ASSERT_TRUE (dialog().overwriteButton.isEnabled());
    window->click (window->centreOf (dialog().overwriteButton));
    runPostedMessages();

    // The refused write leaves the target's text and the link as they were, reports the link's
    // path, and keeps the dialog open.
    EXPECT_EQ (target.loadFileAsString(), "my notes");
    EXPECT_TRUE (link.isSymbolicLink());
    ASSERT_NE (shownAlert(), nullptr);
    EXPECT_EQ (shownAlert()->getName(), "Error");
    EXPECT_EQ (shownMessage(), "Couldn't write to file '" + link.getFullPathName() + "': it is a link to a file that is not a preset");
    EXPECT_TRUE (dialog().isVisible());
}

TEST_F (PresetPopUpsInEditor, FailedSavesAreShownInTheErrorBoxAndTheDialogStaysOpen)
{
    // The message is followed by the characters themselves, and both are checked against the
    // literal text.
    const juce::String illegal = juce::String (SavePresetDialog::illegalCharacterMessage) + "\"#@,;:<>*^|?\\/";
    EXPECT_EQ (illegal, "Preset name cannot contain any of the following characters:\n\"#@,;:<>*^|?\\/");

    struct Row { juce::String name; std::function<void()> before; juce::String message; };
    // Each row gives a name, an action run after the dialog opens, and the expected message.
    // "Unlisted" is written after the last rescan, so the manager's list does not know it and Save
    // New stays enabled; the write itself then refuses.
    const Row rows[] = {
        { "Bad:name", {}, illegal },
        // Written by another program, not yet listed by a rescan.
        { "Unlisted", [&] { PresetFolders::writePreset (folders.userFolder().getChildFile ("Unlisted.Tarmelpr"), 1.0f); },
          "User preset named 'Unlisted' already exists" },
        // A link to nothing: saving would create the file wherever it points.
        { "Ghost", [&] { folders.root.getChildFile ("elsewhere").createDirectory();
                         // A link whose target does not exist yet; saving through it would create
                         // that file outside the user folder.
                         folders.root.getChildFile ("elsewhere/created-by-save.txt")
                             .createSymbolicLink (folders.userFolder().getChildFile ("Ghost.Tarmelpr"), true); },
          "Couldn't write to file '" + folders.userFolder().getChildFile ("Ghost.Tarmelpr").getFullPathName()
              + "': it is a link to a file that does not exist" },
    };

    for (const auto& row : rows)
    {
        editor->presetSaveButton.onClick();

        if (row.before)
            row.before();

        typeName (row.name);
        EXPECT_NO_THROW (dialog().saveNewButton.onClick());
        EXPECT_TRUE (dialog().isVisible());
        EXPECT_EQ (dialog().nameEditor.getText(), row.name);
        ASSERT_NE (shownAlert(), nullptr) << row.name;
        EXPECT_EQ (shownAlert()->getName(), "Error");
        EXPECT_EQ (shownMessage(), row.message);
        // Not modal: nothing waits for it and the host's window stays usable.
        EXPECT_FALSE (shownAlert()->isCurrentlyModal());
        EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 0);
        // The error box has a single button.
        EXPECT_EQ (shownAlert()->buttons.size(), 1);

        // Return closes the box; the dialog stays.
        EXPECT_TRUE (shownAlert()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        EXPECT_EQ (shownAlert(), nullptr);
        EXPECT_TRUE (dialog().isVisible());
    }

    // The dangling link's target was never created.
    EXPECT_FALSE (folders.root.getChildFile ("elsewhere/created-by-save.txt").exists());

    // A write that fails: the user folder is a file.
    folders.userFolder().deleteRecursively();
    folders.userFolder().replaceWithText ("not a folder");
    typeName ("Anything");
    EXPECT_NO_THROW (dialog().saveNewButton.onClick());
    ASSERT_NE (shownAlert(), nullptr);
    EXPECT_TRUE (dialog().isVisible());
}

TEST_F (PresetPopUpsInEditor, ReturnClicksTheFittingButton)
{
    editor->presetSaveButton.onClick();
    auto& d = dialog();
    int savedNew = 0, overwritten = 0;
    // Counters replace the real actions, so Return's effect shows without saving anything.
    d.saveNewButton.onClick = [&] { ++savedNew; };
    d.overwriteButton.onClick = [&] { ++overwritten; };
    const auto pressReturn = [&]
    {
        EXPECT_TRUE (d.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        runPostedMessages();  // triggerClick posts the click
    };

    // A new name: Return clicks Save New.
    typeName ("Brand");
    pressReturn();
    EXPECT_EQ (savedNew, 1);

    // An existing user preset's name: Return clicks Overwrite.
    typeName ("Mine");
    pressReturn();
    EXPECT_EQ (overwritten, 1);

    // An illegal character and a factory name leave both buttons disabled, so Return clicks
    // neither and raises no error box.
    typeName ("a|b");
    pressReturn();
    typeName ("Default");
    pressReturn();
    EXPECT_EQ (savedNew, 1);
    EXPECT_EQ (overwritten, 1);
    EXPECT_EQ (shownAlert(), nullptr);

    // A name only the files refuse says why.
    typeName ("..x");
    pressReturn();
    ASSERT_NE (shownAlert(), nullptr);
    EXPECT_TRUE (shownMessage().contains ("Invalid preset name")) << shownMessage();

    // Other keys are not consumed by the dialog.
    EXPECT_FALSE (d.keyPressed (juce::KeyPress ('a')));
}

//==============================================================================
TEST_F (PresetPopUpsInEditor, DeletingAUserPresetPrintsOneLineAndTheListFollows)
{
    const int other = idOf ("Other");
    const auto file = folders.userFolder().getChildFile ("Other.Tarmelpr");

    // Called as the row's trash button would call it: the browser hides and the confirmation
    // opens.
    row (other).onDelete();
    EXPECT_FALSE (browser().isVisible());
    auto& confirm = *editor->deletePresetDialog;
    EXPECT_TRUE (confirm.isVisible());
    EXPECT_EQ (confirm.titleLabel.getText(), "Delete User Preset");
    EXPECT_EQ (confirm.messageEditor.getText(), "Are you sure you want to delete \"Other\"? This cannot be undone.");
    ASSERT_EQ (confirm.buttons.size(), 2);

    // Cancel deletes nothing; a second request rebuilds the buttons.
    confirm.buttons[0]->onClick();
    EXPECT_FALSE (confirm.isVisible());
    EXPECT_TRUE (file.existsAsFile());
    // Opening again leaves exactly two buttons, with Delete still at index 1.
    row (other).onDelete();
    ASSERT_EQ (confirm.buttons.size(), 2);
    EXPECT_EQ (confirm.buttons[1]->spriteName, "delete-button");

    // stderr is captured to check that the deletion prints exactly one line.
    testing::internal::CaptureStderr();
    confirm.buttons[1]->onClick();
    const auto printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ (printed, "Deleting " + file.getFullPathName().toStdString() + "\n");
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (confirm.isVisible());
    // Posted messages let the list catch up; after that the preset and its row are both gone.
    runPostedMessages();
    EXPECT_EQ (presets().findPreset (other).id, 0);
    EXPECT_EQ (browser().findItem (other), nullptr);
    EXPECT_EQ (shownAlert(), nullptr);
}

TEST_F (PresetPopUpsInEditor, DeletionRefusesWhatItMustNotDeleteAndReportsIt)
{
    const auto mine = folders.userFolder().getChildFile ("Mine.Tarmelpr");
    const int mineId = idOf ("Mine");
    // Mine is still listed but has no file, so its deletion reports "Couldn't find file".
    mine.deleteFile();  // gone before the rescan

    const struct { int id; const char* message; } rows[] = {
        { mineId, "Couldn't find file '" },
        { 1, "is not a user preset" },
        { idOf ("Shared"), "is not a user preset" },
        { 999999, "Invalid preset id" },
    };

    for (const auto& row : rows)
    {
        try
        {
            lumidra::ui::deleteUserPreset (presets(), row.id);
            // Reached only when deleteUserPreset returns without throwing.
            ADD_FAILURE() << "nothing thrown for " << row.id;
        }
        catch (const PresetException& e)
        {
            EXPECT_TRUE (e.getMessage().contains (row.message)) << e.getMessage();
        }
    }

    // The refused deletion left the shared file in place.
    EXPECT_TRUE (folders.sharedFolder().getChildFile ("Library/Shared.Tarmelpr").existsAsFile());

    // Through the confirmation: the Error box, nothing thrown; the same when the list has caught
    // up with the deletion while the confirmation was open (the watcher's rescan).
    for (const bool rescanned : { false, true })
    {
        SCOPED_TRACE (rescanned);
        // Without a rescan, Mine is listed with no file. With one, Gone is listed when the
        // confirmation opens and is no longer known when Delete is pressed. Both must end in the
        // "Couldn't find file" error box.
        const auto gone = folders.userFolder().getChildFile (rescanned ? "Gone.Tarmelpr" : "Mine.Tarmelpr");

        if (rescanned)
        {
            PresetFolders::writePreset (gone, 4.0f);
            PresetFolders::rescan();
        }

        const int goneId = rescanned ? idOf ("Gone") : mineId;
        lumidra::ui::showDeleteConfirmation (*editor->deletePresetDialog, presets(), goneId, editor->errorAlert, *editor);

        if (rescanned)
        {
            gone.deleteFile();
            PresetFolders::rescan();
            ASSERT_FALSE (presets().findPreset (goneId).isValid());
        }

        EXPECT_NO_THROW (editor->deletePresetDialog->buttons[1]->onClick());
        ASSERT_NE (shownAlert(), nullptr);
        EXPECT_TRUE (shownMessage().startsWith ("Couldn't find file '")) << shownMessage();
        EXPECT_FALSE (editor->deletePresetDialog->isVisible());
        // Closes the box through its only button, then waits until it is gone so that the next
        // round starts with no box shown.
        shownAlert()->buttons[0]->onClick();
        runMessageLoopUntil ([&] { return shownAlert() == nullptr; }, waitGiveUpMs);
    }
}

TEST_F (PresetPopUpsInEditor, DeletionRemovesALinkNotWhatItNamesAndNothingReachedThroughALinkedFolder)
{
    // A library elsewhere, reached through a linked folder and through a linked file.
    const auto library = folders.root.getChildFile ("Library");
    const auto throughFolder = PresetFolders::writePreset (library.getChildFile ("Lib.Tarmelpr"), 5.0f);
    const auto throughLink = PresetFolders::writePreset (library.getChildFile ("Linked Target.Tarmelpr"), 5.0f);
    // The library is reached through a linked folder inside the user folder.
    ASSERT_TRUE (library.createSymbolicLink (folders.userFolder().getChildFile ("linked"), true));
    // Alias.Tarmelpr is a link to a file in the library.
    ASSERT_TRUE (throughLink.createSymbolicLink (folders.userFolder().getChildFile ("Alias.Tarmelpr"), true));
    // A real sub-folder of the user folder is the user's own.
    const auto own = PresetFolders::writePreset (folders.userFolder().getChildFile ("Sub/Own.Tarmelpr"), 5.0f);
    PresetFolders::rescan();
    runPostedMessages();

    // The preset is found through its linked path, which the watcher lists under the user folder.
    const auto linkedId = presets().findPresetByFile (folders.userFolder().getChildFile ("linked/Lib.Tarmelpr")).id;
    ASSERT_NE (linkedId, 0);

    try
    {
        // Refused, because the real file lies outside the user presets folder.
        lumidra::ui::deleteUserPreset (presets(), linkedId);
        ADD_FAILURE() << "a preset in a linked folder was deleted";
    }
    catch (const PresetException& e)
    {
        EXPECT_TRUE (e.getMessage().contains ("outside the user presets folder")) << e.getMessage();
    }

    EXPECT_TRUE (throughFolder.existsAsFile());

    // The captured output only keeps the printed lines out of the test log.
    testing::internal::CaptureStderr();
    lumidra::ui::deleteUserPreset (presets(), idOf ("Alias"));
    lumidra::ui::deleteUserPreset (presets(), presets().findPresetByFile (own).id);
    testing::internal::GetCapturedStderr();

    // Deleting Alias removed the link, not the file it names; the real sub-folder preset was
    // deleted outright.
    EXPECT_FALSE (folders.userFolder().getChildFile ("Alias.Tarmelpr").isSymbolicLink());
    EXPECT_TRUE (throughLink.existsAsFile()) << "the link went, the file it named stays";
    EXPECT_FALSE (own.exists());
    runPostedMessages();
    // After the posted rebuild, Alias is no longer listed.
    EXPECT_EQ (idOf ("Alias"), 0);
}

TEST_F (PresetPopUpsInEditor, AnOpenErrorBoxGoesWithTheEditor)
{
    editor->errorAlert.show (*editor, "Something");
    ASSERT_NE (shownAlert(), nullptr);
    // The SafePointer turns null once the box is destroyed, which resetting the editor must cause.
    juce::Component::SafePointer<juce::Component> box (shownAlert());
    editor.reset();
    EXPECT_EQ (box.getComponent(), nullptr);
    runPostedMessages();
}

//==============================================================================
TEST_F (PresetPopUpsInEditor, EscapeCancelsEveryPopUpAndReturnConfirmsTheDefaultButton)
{
    const auto file = folders.userFolder().getChildFile ("Other.Tarmelpr");
    // Keys go through the window, so they reach whatever has the keyboard focus.
    const auto press = [&] (int key) { window->pressKey (juce::KeyPress (key)); };
    auto& display = *editor->moduleDisplay;
    auto& confirm = *editor->deletePresetDialog;

    // One pop-up per row: how to open it, the pop-up itself (null for the error box, which exists
    // only once shown), the key pressed, and what must hold afterwards.
    struct Row
    {
        const char* name;
        std::function<void()> open;
        juce::Component* popUp;
        int key;
        std::function<void()> expectAfter;
    };

    // The rows share one fixture, so only the last row may delete Other.
    const Row rows[] = {
        { "mode browser: Escape", [&] { window->click (window->centreOf (*display.modeLabel)); },
          display.modeBrowser.get(), juce::KeyPress::escapeKey, [] {} },
        { "preset browser: Escape", [&] { browser().openOnCurrentPreset(); }, &browser(), juce::KeyPress::escapeKey, [] {} },
        { "save dialog: Escape in the name field", [&] { editor->presetSaveButton.onClick(); typeName ("Kept"); },
          &dialog(), juce::KeyPress::escapeKey,
          [&] { EXPECT_FALSE (folders.userFolder().getChildFile ("Kept.Tarmelpr").exists()); } },
        { "delete dialog: Escape cancels", [&] { row (idOf ("Other")).onDelete(); },
          &confirm, juce::KeyPress::escapeKey, [&] { EXPECT_TRUE (file.existsAsFile()); } },
        { "error box: Escape", [&] { editor->errorAlert.show (*editor, "Something"); },
          nullptr, juce::KeyPress::escapeKey, [&] { EXPECT_EQ (shownAlert(), nullptr); } },
        { "error box: Return", [&] { editor->errorAlert.show (*editor, "Something"); },
          nullptr, juce::KeyPress::returnKey, [&] { EXPECT_EQ (shownAlert(), nullptr); } },
        // Last: it deletes the preset the rows above keep.
        { "delete dialog: Return deletes", [&] { row (idOf ("Other")).onDelete(); },
          &confirm, juce::KeyPress::returnKey, [&] { EXPECT_FALSE (file.exists()); EXPECT_EQ (shownAlert(), nullptr); } },
    };

    ASSERT_TRUE (file.existsAsFile());

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        row.open();
        // For the error box, the box is looked up after opening it.
        auto* shown = row.popUp != nullptr ? row.popUp : static_cast<juce::Component*> (shownAlert());
        ASSERT_NE (shown, nullptr);
        ASSERT_TRUE (shown->isVisible());

        // The pop-up (or a field inside it) has the keyboard focus, so that the key reaches it.
        EXPECT_TRUE (shown->hasKeyboardFocus (true));
        press (row.key);
        runPostedMessages();  // a text field hands its Escape on through a posted message
        // Each key closes its pop-up: it is hidden, or the error box is gone.
        EXPECT_FALSE (row.popUp != nullptr ? row.popUp->isVisible() : shownAlert() != nullptr);
        row.expectAfter();
    }

    // Nothing modal was ever up: the host's window stays usable throughout.
    EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 0);
}

//==============================================================================
TEST_F (PresetPopUpsInEditor, TabCyclesInsideEveryPopUpMarkingEachStopAndReturnActsOnThePopUpOnly)
{
    const auto file = folders.userFolder().getChildFile ("Other.Tarmelpr");
    auto& display = *editor->moduleDisplay;
    auto& confirm = *editor->deletePresetDialog;
    // The box an ErrorAlert shows, or null when none is up.
    const auto alertIn = [] (ErrorAlert& alert) { return static_cast<juce::Component*> (alert.getBox()); };
    const auto openConfirmation = [&] { row (idOf ("Other")).onDelete(); };

    struct Row
    {
        const char* name;
        std::function<void()> open;
        std::function<juce::Component*()> popUp;
        /** A dialog's button Return is pressed on (its index), -1 for a browser. */
        int returnOn;
        std::function<void()> expectAfterReturn;
    };

    // The rows share one fixture, so only the last row deletes Other. returnOn picks the dialog
    // button that Return is pressed on.
    const Row rows[] = {
        { "delete confirmation: cancel", openConfirmation, [&] { return &confirm; }, 0,
          [&] { EXPECT_TRUE (file.existsAsFile()); EXPECT_FALSE (confirm.isVisible()); } },
        { "error box over the editor", [&] { editor->errorAlert.show (*editor, "Something"); },
          [&] { return alertIn (editor->errorAlert); }, 0, [&] { EXPECT_EQ (shownAlert(), nullptr); } },
        // The error box inside the save dialog keeps the keys from the dialog around it too.
        { "error box inside the save dialog",
          [&]
          {
              editor->presetSaveButton.onClick();
              // "..x" reaches the files' name check, so Return raises the dialog's own error box
              // over the dialog rather than the editor's.
              typeName ("..x");
              // The name field hands Return on through a posted message.
              window->pressKey (juce::KeyPress (juce::KeyPress::returnKey));
              runMessageLoopUntil ([&] { return dialog().errorAlert.isShowing(); }, waitGiveUpMs);
          },
          [&] { return alertIn (dialog().errorAlert); }, 0,
          [&] { EXPECT_EQ (shownAlert(), nullptr); EXPECT_TRUE (dialog().isVisible()); dialog().setVisible (false); } },
        { "preset browser", [&] { browser().openOnCurrentPreset(); }, [&] { return &browser(); }, -1,
          [&] { browser().setVisible (false); } },
        // A user preset's row under the pointer shows its trash button; the groups' arrows show too.
        { "preset browser, the pointer on a user preset",
          [&]
          {
              group ("User Presets").collapseButton.setToggleState (true, juce::sendNotificationSync);
              browser().openOnCurrentPreset();
              // Positioned at once, without waiting for the posted re-layout, so Other's row has
              // its place before the view scrolls to it.
              browser().positionGroupItems();
              auto& other = row (idOf ("Other"));
              // Scrolls Other's row to the top of the view, so its centre is on screen for the
              // pointer.
              browser().viewport.setViewPosition (0, browser().listComponent.getLocalPoint (&other, juce::Point<int>()).y);
              window->move (window->centreOf (other));
              ASSERT_NE (other.trashButton, nullptr);
              ASSERT_TRUE (other.trashButton->isVisible());
          },
          [&] { return &browser(); }, -1,
          [&] { EXPECT_TRUE (file.existsAsFile()); EXPECT_FALSE (confirm.isVisible()); browser().setVisible (false); window->leave(); } },
        { "mode browser", [&] { window->click (window->centreOf (*display.modeLabel)); },
          [&] { return display.modeBrowser.get(); }, -1, [&] { display.modeBrowser->setVisible (false); } },
        // Last: it deletes the preset the rows above keep.
        { "delete confirmation: delete", openConfirmation, [&] { return &confirm; }, 1,
          [&] { EXPECT_FALSE (file.exists()); EXPECT_FALSE (confirm.isVisible()); } },
    };

    ASSERT_TRUE (file.existsAsFile());

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A control of the editor had the keyboard focus before the pop-up opened.
        editor->control.grabKeyboardFocus();
        row.open();
        auto* popUp = row.popUp();
        ASSERT_NE (popUp, nullptr);
        ASSERT_TRUE (popUp->isVisible());

        // Tab visits stops inside the pop-up only, each showing that it has the focus, and comes
        // round again; Shift-Tab walks them back. Where a pop-up has no stop, the focus stays on it.
        const auto stops = tabThrough (*window, *popUp, 12);
        std::vector<juce::Component*> tabs;

        for (const auto& stop : stops)
        {
            tabs.push_back (stop.focused);
            EXPECT_TRUE (stop.focused == popUp || stop.marked) << "no mark on " << describeFocus (stop.focused);
        }

        const std::set<juce::Component*> visited (tabs.begin(), tabs.end());
        EXPECT_EQ (visited.count (nullptr), 0u) << "Tab left the pop-up";
        // period is the number of distinct stops; the twelve-long sequence must repeat with it,
        // for example A B C A B C … for three stops.
        const auto period = visited.size();

        for (size_t i = period; i < tabs.size(); ++i)
            EXPECT_EQ (tabs[i], tabs[i - period]) << i << ": " << describeFocus (tabs[i]);

        // After twelve Tabs the focus is on tabs[11], so each Shift-Tab must step back one stop:
        // the first one to tabs[10], and so on down to tabs[0].
        const auto shiftTabs = focusAfterTabs (*window, *popUp, 11, true);

        for (size_t i = 0; i < shiftTabs.size(); ++i)
            EXPECT_EQ (shiftTabs[i], tabs[10 - i]) << i << ": " << describeFocus (shiftTabs[i]);

        // Return on a dialog's button does that button's action; in a browser it goes no further
        // than the browser. Never does the editor's control see it.
        if (auto* box = dynamic_cast<DialogBox*> (popUp); box != nullptr && row.returnOn >= 0)
        {
            // The chosen button must be one of the Tab stops; Tab is pressed until it has the
            // focus, at most twelve times.
            auto* button = box->buttons[row.returnOn];
            EXPECT_EQ (visited.count (button), 1u) << describeFocus (button);

            for (int i = 0; i < 12 && ! button->hasKeyboardFocus (false); ++i)
                focusAfterTabs (*window, *popUp, 1, false);

            ASSERT_TRUE (button->hasKeyboardFocus (false)) << describeFocus (button);
        }

        window->pressKey (juce::KeyPress (juce::KeyPress::returnKey));
        // The key reaches only the pop-up, never the editor's control behind it.
        runPostedMessages();  // a button's click is posted
        EXPECT_EQ (editor->controlClicks, 0);
        row.expectAfterReturn();
    }
}

TEST_F (PresetPopUpsInEditor, OneTabThenReturnInTheDeleteConfirmationCancels)
{
    // The first stop is the cancel button, outlined: the message is none.
    const auto file = folders.userFolder().getChildFile ("Other.Tarmelpr");
    auto& confirm = *editor->deletePresetDialog;
    row (idOf ("Other")).onDelete();
    ASSERT_TRUE (confirm.isVisible());

    // One Tab from opening lands on Cancel with its mark drawn; the read-only message is no stop.
    const auto stop = tabThrough (*window, confirm, 1).front();
    EXPECT_EQ (stop.focused, confirm.cancelButton) << describeFocus (stop.focused);
    EXPECT_TRUE (stop.marked);

    // Return on the focused Cancel closes the confirmation and deletes nothing.
    window->pressKey (juce::KeyPress (juce::KeyPress::returnKey));
    runPostedMessages();
    EXPECT_FALSE (confirm.isVisible());
    EXPECT_TRUE (file.existsAsFile());
}
