// Pictures of the reverb editor in each of its looks (default, bypassed, credit screen, every
// pop-up, a tooltip) at UI size 100 and 150 and at snapshot scale 2: no magenta placeholder
// pixel anywhere, and the background drawn at the density the context asks for. The pictures and
// a contact sheet are written as PNG files for a person to look at (nothing is compared with
// stored images): $LUMIDRA_SNAPSHOT_DIR, or "editor-snapshots/verb" in the working folder.

#include "ReverbEditorTestSupport.h"

#include "ui/ModeBrowser.h"
#include "ui/PresetDeletion.h"

#include "EditorSnapshots.h"

using namespace lumidra::test;

TEST_F (ReverbEditorTest, SnapshotsOfEveryLookShowNoPlaceholderAndTheDensityDrawn)
{
    openEditor();
    // On screen, as in a host: the save dialog gives its name field the keyboard focus.
    TestWindow window (1641, 638);
    window.addAndMakeVisible (*wrapper);
    auto* enable = static_cast<juce::AudioProcessorParameter*> (processor->globalEnableParam);

    const std::vector<EditorLook> looks = {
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

    snapshotEveryLook (*wrapper, 1094, looks, "verb", "background-verb");
}
