#pragma once

#include "framework/presets/PresetManager.h"

class DialogBox;
class ErrorAlert;

namespace lumidra::ui
{

/** Deletes a user preset's file: writes "Deleting " + its path to the standard output, deletes
    it and has the preset folders rescanned at once, so the list follows. Only entries inside the
    user presets folder are deleted, judged with links resolved: for a link the link goes, never
    the file it names, and a preset reached through a linked folder is not deleted at all.
    @throws PresetException when the preset is unknown, is not a user preset file, its file has
            gone or cannot be deleted; nothing is deleted then. */
void deleteUserPreset (const PresetManager& presetManager, int presetId);

/** The same for a preset as it was listed (an entry the folder watcher has since dropped is
    still the file the user chose). Message thread. */
void deleteUserPreset (const PresetInfo& preset);

/** Fills the delete confirmation for a preset ("Delete User Preset", the question, the buttons
    cancel and delete) and shows it. Delete runs deleteUserPreset on the preset as listed when
    the confirmation opened (its file gone meanwhile is reported as such, whether or not the
    list has caught up); a failure is shown in the alert over `alertParent`. Both buttons close
    the confirmation. */
void showDeleteConfirmation (DialogBox& dialog, PresetManager& presetManager, int presetId,
                             ErrorAlert& alert, juce::Component& alertParent);

} // namespace lumidra::ui
