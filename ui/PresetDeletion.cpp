#include "ui/PresetDeletion.h"

#include "framework/presets/PresetFiles.h"
#include "fx/core/DiagnosticLog.h"
#include "ui/DialogBox.h"
#include "ui/ErrorAlert.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumidra::ui
{

namespace
{
/** The canonical path of a folder, or empty. */
std::string canonicalFolder (const std::string& path)
{
    char* resolved = ::realpath (path.c_str(), nullptr);
    std::string result (resolved != nullptr ? resolved : "");
    std::free (resolved);
    return result;
}

/** Whether the folder an entry lies in is, once links are resolved, the user presets folder or
    one below it; a preset listed through a linked folder belongs to the folder the link names. */
bool liesInsideUserFolder (const std::string& entryPath)
{
    const auto userFolder = canonicalFolder (presets::pathToFileSystem (presets::getUserPresetsFolderPath().getFullPathName()));
    const auto slash = entryPath.find_last_of ('/');
    const auto folder = canonicalFolder (slash == 0 ? std::string ("/") : entryPath.substr (0, slash));

    return ! userFolder.empty() && ! folder.empty()
        && (folder == userFolder || folder.rfind (userFolder == "/" ? userFolder : userFolder + "/", 0) == 0);
}
} // namespace

void deleteUserPreset (const PresetManager& presetManager, int presetId)
{
    deleteUserPreset (presetManager.findPreset (presetId));
}

void deleteUserPreset (const PresetInfo& preset)
{
    if (! preset.isValid())
        throw PresetException ("Invalid preset id");

    const juce::File file (preset.file.isNotEmpty() && juce::File::isAbsolutePath (preset.file) ? preset.file : juce::String());
    const auto shownPath = presets::withReplacementCharacters (file.getFullPathName());

    if (file == juce::File() || ! file.isAChildOf (presets::getUserPresetsFolderPath()))
        throw PresetException ("Preset '" + preset.name + "' is not a user preset and cannot be deleted");

    const auto path = presets::pathToFileSystem (file.getFullPathName());
    struct stat info {};

    // A link is an entry of its own (the link goes, not what it names); anything else must be a
    // preset file.
    if (::lstat (path.c_str(), &info) != 0 || ! (S_ISREG (info.st_mode) || S_ISLNK (info.st_mode)))
        throw PresetException ("Couldn't find file '" + shownPath + "'");

    if (! liesInsideUserFolder (path))
        throw PresetException ("Preset '" + preset.name + "' lies in a linked folder outside the user presets folder and cannot be deleted");

    qzfx::logDiagnostic ("Deleting " + shownPath);

    const bool deleted = ::unlink (path.c_str()) == 0;

    if (auto* watcher = PresetDirectoryWatcher::getInstanceWithoutCreating())
        watcher->update();

    if (! deleted)
        throw PresetException ("Couldn't delete file '" + shownPath + "'");
}

void showDeleteConfirmation (DialogBox& dialog, PresetManager& presetManager, int presetId,
                             ErrorAlert& alert, juce::Component& alertParent)
{
    const auto preset = presetManager.findPreset (presetId);

    dialog.buttons.clear();
    dialog.titleLabel.setText ("Delete User Preset", juce::dontSendNotification);
    dialog.messageEditor.setText ("Are you sure you want to delete \"" + preset.name + "\"? This cannot be undone.", false);

    dialog.cancelButton = dialog.addButton ("cancel-button", [&dialog] { dialog.setVisible (false); });
    dialog.defaultButton = dialog.addButton ("delete-button", [&dialog, preset, &alert, &alertParent]
    {
        dialog.setVisible (false);
        alert.runCatchingPresetErrors (alertParent, [&] { deleteUserPreset (preset); });
    });

    dialog.setVisible (true);
}

} // namespace lumidra::ui
