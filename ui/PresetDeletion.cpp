#include "ui/PresetDeletion.h"

#include "framework/PresetFiles.h"
#include "fx/DiagnosticLog.h"
#include "ui/DialogBox.h"
#include "ui/ErrorAlert.h"

namespace lumidra::ui
{

void deleteUserPreset (const PresetManager& presetManager, int presetId)
{
    const auto preset = presetManager.findPreset (presetId);

    if (! preset.isValid())
        throw PresetException ("Invalid preset id");

    const juce::File file (preset.file.isNotEmpty() && juce::File::isAbsolutePath (preset.file) ? preset.file : juce::String());

    if (file == juce::File() || ! file.isAChildOf (lumidra::presets::getUserPresetsFolderPath()))
        throw PresetException ("Preset '" + preset.name + "' is not a user preset and cannot be deleted");

    if (! file.existsAsFile())
        throw PresetException ("Couldn't find file '" + file.getFullPathName() + "'");

    qzfx::logDiagnostic ("Deleting " + file.getFullPathName());

    const bool deleted = file.deleteFile();

    if (auto* watcher = PresetDirectoryWatcher::getInstanceWithoutCreating())
        watcher->update();

    if (! deleted)
        throw PresetException ("Couldn't delete file '" + file.getFullPathName() + "'");
}

void showDeleteConfirmation (DialogBox& dialog, PresetManager& presetManager, int presetId,
                             ErrorAlert& alert, juce::Component& alertParent)
{
    const auto preset = presetManager.findPreset (presetId);

    dialog.buttons.clear();
    dialog.titleLabel.setText ("Delete User Preset", juce::dontSendNotification);
    dialog.messageEditor.setText ("Are you sure you want to delete \"" + preset.name + "\"? This cannot be undone.", false);

    dialog.cancelButton = dialog.addButton ("cancel-button", [&dialog] { dialog.setVisible (false); });
    dialog.defaultButton = dialog.addButton ("delete-button", [&dialog, &presetManager, presetId, &alert, &alertParent]
    {
        dialog.setVisible (false);
        alert.runCatchingPresetErrors (alertParent, [&] { deleteUserPreset (presetManager, presetId); });
    });

    dialog.setVisible (true);
}

} // namespace lumidra::ui
