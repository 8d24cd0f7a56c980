/*
 * Each look is a pair of show and hide closures built over the editor, its enable parameter and
 * its module display. snapshotEveryLook sets the "uiScale" setting for each size, waits for the
 * wrapper to take the matching width, then shows, snapshots and hides each look in turn. Every
 * picture is checked for width, magenta pixels and, where the background shows, its density mark,
 * then written as a PNG and gathered into one contact sheet. Looks run one after another, so each
 * hide must undo its own show before the next look starts.
 */
#include "EditorSnapshots.h"

#include "UiTestSupport.h"
#include "support/TestSupport.h"

#include "framework/input/SettingsFile.h"
#include "ui/GraphicsResource.h"
#include "ui/ModeBrowser.h"
#include "ui/ModuleDisplay.h"
#include "ui/PresetBrowser.h"
#include "ui/PresetDeletion.h"
#include "ui/SavePresetDialog.h"
#include "ui/TarmelAudioProcessorEditor.h"

#include "../../tools/imagegen/DensityMark.h"

#include <gtest/gtest.h>

namespace lumidra::test
{
namespace
{
// Colour of the placeholder; any pixel of it in a picture is a failure.
const auto magenta = juce::Colour (0xFFFF00FF);

struct Shot
{
    juce::String name;
    juce::Image image;
};

/** Every picture scaled to a common width, three to a row, each under its name. */
juce::Image contactSheet (const juce::Array<Shot>& shots)
{
    // A cell is the 212-pixel picture area plus a 24-pixel name strip. Rows round up: 24 shots (8
    // looks at 3 sizes) give (24 + 2) / 3 = 8 rows.
    constexpr int cellWidth = 547, cellHeight = 212 + 24, columns = 3;
    const int rows = (shots.size() + columns - 1) / columns;
    juce::Image sheet (juce::Image::RGB, cellWidth * columns, cellHeight * rows, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colours::darkgrey);

    for (int i = 0; i < shots.size(); ++i)
    {
        // Cell i sits at column i % 3 and row i / 3; i = 4 gives column 1, row 1, at (547, 236).
        const auto cell = juce::Rectangle<int> ((i % columns) * cellWidth, (i / columns) * cellHeight, cellWidth, cellHeight);
        g.setColour (juce::Colours::white);
        g.drawText (shots[i].name, cell.withHeight (24).reduced (6, 0), juce::Justification::centredLeft);
        // The picture is scaled to fit the trimmed cell and centred, keeping its proportions.
        g.drawImage (shots[i].image, cell.withTrimmedTop (24).reduced (2).toFloat(), juce::RectanglePlacement::centred);
    }

    return sheet;
}
} // namespace

std::vector<EditorLook> everyEditorLook (TarmelAudioProcessorEditor& editorToShow, juce::AudioProcessorParameter& enableParameter,
                                        ModuleDisplay& moduleDisplay, int tooltipIndex)
{
    // The closures copy these pointers, so the editor, parameter and display must outlive the
    // returned looks.
    auto* editor = &editorToShow;
    auto* enable = &enableParameter;
    auto* display = &moduleDisplay;

    return {
        { "default", [] {}, [] {} },
        { "bypassed",
          [=] { enable->setValueNotifyingHost (0.0f);
                // The bypass picture fades in, so the snapshot waits until it is fully opaque,
                // giving up after waitGiveUpMs.
                runMessageLoopUntil ([=] { return editor->bypassImage.getAlpha() >= 1.0f; }, waitGiveUpMs); },
          [=] { enable->setValueNotifyingHost (1.0f); } },
        { "credit-screen", [=] { editor->creditScreen.setVisible (true); }, [=] { editor->creditScreen.setVisible (false); }, false },
        { "preset-browser", [=] { editor->presetBrowser->openOnCurrentPreset(); }, [=] { editor->presetBrowser->setVisible (false); } },
        { "save-dialog", [=] { editor->savePresetDialog->openFor (editor->presetManager->getCurrentPreset()); },
          [=] { editor->savePresetDialog->setVisible (false); } },
        { "delete-dialog",
          [=] { lumidra::ui::showDeleteConfirmation (*editor->deletePresetDialog, *editor->presetManager,
                                                     editor->presetManager->getCurrentPreset().id, editor->errorAlert, *editor); },
          [=] { editor->deletePresetDialog->setVisible (false); } },
        { "mode-browser", [=] { display->modeBrowser->setVisible (true); }, [=] { display->modeBrowser->setVisible (false); } },
        { "tooltip",
          [=] { editor->tooltipToggleButton.setToggleState (true, juce::sendNotificationSync);
                // tooltipIndex must be a valid index into the editor's tooltips. Full alpha draws
                // the tooltip at once.
                editor->tooltips[tooltipIndex]->setVisible (true);
                editor->tooltips[tooltipIndex]->setAlpha (1.0f); },
          [=] { editor->tooltips[tooltipIndex]->setAlpha (0.0f);
                editor->tooltipToggleButton.setToggleState (false, juce::sendNotificationSync); } },
    };
}

juce::File snapshotFolder (const juce::String& plugIn)
{
    // An empty or unset variable falls back to the working folder.
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("LUMIDRA_SNAPSHOT_DIR", {});
    const auto folder = fromEnvironment.isNotEmpty() ? juce::File (fromEnvironment)
                                                     : juce::File::getCurrentWorkingDirectory().getChildFile ("editor-snapshots");
    return folder.getChildFile (plugIn);
}

void writePng (const juce::Image& image, const juce::File& file)
{
    // JUCE's FileOutputStream writes on from the end of an existing file, so the old file is
    // removed first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // A failed ASSERT here returns from writePng only; the caller goes on.
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat().writeImageToStream (image, out);
}

void snapshotEveryLook (juce::Component& wrapper, int baseWidth, const std::vector<EditorLook>& looks,
                        const juce::String& plugIn, const juce::String& backgroundName)
{
    // UI size 100 at snapshot scales 1 and 2, then UI size 150 at scale 1.
    const struct { int uiScale; float snapshotScale; } sizes[] = { { 100, 1.0f }, { 100, 2.0f }, { 150, 1.0f } };

    const auto folder = snapshotFolder (plugIn);
    ASSERT_TRUE (folder.createDirectory());
    juce::Array<Shot> shots;

    for (const auto& size : sizes)
    {
        SettingsFile::getInstance()->setValue ("uiScale", size.uiScale);
        // With baseWidth 800, UI size 150 gives round(800 × 150 / 100) = 1200.
        const int expectedWidth = juce::roundToInt ((float) baseWidth * (float) size.uiScale / 100.0f);
        // The setting resizes the wrapper through the message loop, so the width is polled until
        // it arrives.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return wrapper.getWidth() == expectedWidth; }, waitGiveUpMs));

        for (const auto& look : looks)
        {
            look.show();
            const auto image = snapshot (wrapper, size.snapshotScale);
            look.hide();

            const auto name = juce::String (look.name) + "-ui" + juce::String (size.uiScale) + "-x"
                            + juce::String ((int) size.snapshotScale);
            EXPECT_EQ (image.getWidth(), juce::roundToInt ((float) expectedWidth * size.snapshotScale)) << name;
            EXPECT_EQ (countPixels (image, magenta), 0) << name;

            // The hidden pixel in the background's corner tells which density was drawn; at
            // UI size 150 the @2x sheet is drawn scaled down, so only its choice is checked.
            if (look.backgroundVisible && size.uiScale == 100)
            {
                // Scale 2 expects the @2x sheet's mark (index 1); scale 1 expects index 0.
                const auto expected = lumidra::images::densityMark[size.snapshotScale > 1.0f ? 1 : 0];
                EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), expected) << name;
            }

            writePng (image, folder.getChildFile (name + ".png"));
            shots.add ({ name, image });
        }
    }

    // Checked after the loop because UI size 150 is the last size drawn.
    auto* background = GraphicsResource::getInstance()->entries[backgroundName];
    ASSERT_NE (background, nullptr);
    EXPECT_TRUE (background->image[1].isValid()) << "UI size 150 draws the @2x images";

    writePng (contactSheet (shots), folder.getChildFile ("contact-sheet.png"));
}
} // namespace lumidra::test
