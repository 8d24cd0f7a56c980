// Pictures of the reverb editor in each of its looks (default, bypassed, credit screen, every
// pop-up, a tooltip) at UI size 100 and 150 and at snapshot scale 2: no magenta placeholder
// pixel anywhere, and the background drawn at the density the context asks for. The pictures and
// a contact sheet are written as PNG files for a person to look at (nothing is compared with
// stored images): $LUMIDRA_SNAPSHOT_DIR, or "editor-snapshots/verb" in the working folder.

#include "ReverbEditorTestSupport.h"

#include "ui/ModeBrowser.h"
#include "ui/PresetDeletion.h"

#include "../../../tools/imagegen/DensityMark.h"

#include <functional>

using namespace lumidra::test;

namespace
{
const auto magenta = juce::Colour (0xFFFF00FF);

juce::File snapshotFolder()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("LUMIDRA_SNAPSHOT_DIR", {});
    const auto folder = fromEnvironment.isNotEmpty() ? juce::File (fromEnvironment)
                                                     : juce::File::getCurrentWorkingDirectory().getChildFile ("editor-snapshots");
    return folder.getChildFile ("verb");
}

void writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat().writeImageToStream (image, out);
}

struct Shot
{
    juce::String name;
    juce::Image image;
};

/** Every picture scaled to a common width, three to a row, each under its name. */
juce::Image contactSheet (const juce::Array<Shot>& shots)
{
    constexpr int cellWidth = 547, cellHeight = 212 + 24, columns = 3;
    const int rows = (shots.size() + columns - 1) / columns;
    juce::Image sheet (juce::Image::RGB, cellWidth * columns, cellHeight * rows, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colours::darkgrey);

    for (int i = 0; i < shots.size(); ++i)
    {
        const auto cell = juce::Rectangle<int> ((i % columns) * cellWidth, (i / columns) * cellHeight, cellWidth, cellHeight);
        g.setColour (juce::Colours::white);
        g.drawText (shots[i].name, cell.withHeight (24).reduced (6, 0), juce::Justification::centredLeft);
        g.drawImage (shots[i].image, cell.withTrimmedTop (24).reduced (2).toFloat(), juce::RectanglePlacement::centred);
    }

    return sheet;
}
} // namespace

TEST_F (ReverbEditorTest, SnapshotsOfEveryLookShowNoPlaceholderAndTheDensityDrawn)
{
    openEditor();
    // On screen, as in a host: the save dialog gives its name field the keyboard focus.
    TestWindow window (1641, 638);
    window.addAndMakeVisible (*wrapper);
    auto* enable = static_cast<juce::AudioProcessorParameter*> (processor->globalEnableParam);

    struct Look
    {
        const char* name;
        std::function<void()> show, hide;
        bool backgroundVisible = true;
    };

    const Look looks[] = {
        { "default", [] {}, [] {} },
        { "bypassed",
          [&] { enable->setValueNotifyingHost (0.0f);
                runMessageLoopUntil ([&] { return editor->bypassImage.getAlpha() >= 1.0f; }, 1000); },
          [&] { enable->setValueNotifyingHost (1.0f); } },
        { "credit-screen", [&] { editor->creditScreen.setVisible (true); }, [&] { editor->creditScreen.setVisible (false); }, false },
        { "preset-browser", [&] { editor->presetBrowser->openOnCurrentPreset(); }, [&] { editor->presetBrowser->setVisible (false); } },
        { "save-dialog", [&] { editor->savePresetDialog->openFor (editor->presetManager->getCurrentPreset()); },
          [&] { editor->savePresetDialog->setVisible (false); } },
        { "delete-dialog",
          [&] { lumidra::ui::showDeleteConfirmation (*editor->deletePresetDialog, *editor->presetManager,
                                                     editor->presetManager->getCurrentPreset().id, editor->errorAlert, *editor); },
          [&] { editor->deletePresetDialog->setVisible (false); } },
        { "mode-browser", [&] { editor->reverbModuleDisplay->modeBrowser->setVisible (true); },
          [&] { editor->reverbModuleDisplay->modeBrowser->setVisible (false); } },
        { "tooltip",
          [&] { editor->tooltipToggleButton.setToggleState (true, juce::sendNotificationSync);
                editor->tooltips[6]->setVisible (true);
                editor->tooltips[6]->setAlpha (1.0f); },
          [&] { editor->tooltips[6]->setAlpha (0.0f);
                editor->tooltipToggleButton.setToggleState (false, juce::sendNotificationSync); } },
    };

    const struct { int uiScale; float snapshotScale; } sizes[] = { { 100, 1.0f }, { 100, 2.0f }, { 150, 1.0f } };

    const auto folder = snapshotFolder();
    ASSERT_TRUE (folder.createDirectory());
    juce::Array<Shot> shots;

    for (const auto& size : sizes)
    {
        SettingsFile::getInstance()->setValue ("uiScale", size.uiScale);
        const int expectedWidth = juce::roundToInt (1094.0f * (float) size.uiScale / 100.0f);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return wrapper->getWidth() == expectedWidth; }, 1000));

        for (const auto& look : looks)
        {
            look.show();
            const auto image = snapshot (*wrapper, size.snapshotScale);
            look.hide();

            const auto name = juce::String (look.name) + "-ui" + juce::String (size.uiScale) + "-x"
                            + juce::String ((int) size.snapshotScale);
            EXPECT_EQ (image.getWidth(), juce::roundToInt ((float) expectedWidth * size.snapshotScale)) << name;
            EXPECT_EQ (countPixels (image, magenta), 0) << name;

            // The hidden pixel in the background's corner tells which density was drawn; at
            // UI size 150 the @2x sheet is drawn scaled down, so only its choice is checked.
            if (look.backgroundVisible && size.uiScale == 100)
            {
                const auto expected = lumidra::images::densityMark[size.snapshotScale > 1.0f ? 1 : 0];
                EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), expected) << name;
            }

            writePng (image, folder.getChildFile (name + ".png"));
            shots.add ({ name, image });
        }
    }

    auto* background = GraphicsResource::getInstance()->entries["background-verb"];
    ASSERT_NE (background, nullptr);
    EXPECT_TRUE (background->image[1].isValid()) << "UI size 150 draws the @2x images";

    writePng (contactSheet (shots), folder.getChildFile ("contact-sheet.png"));
}
