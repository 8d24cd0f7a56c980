#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** Where preset files live, how they are named, read and written, and how a quick-load index
    reads. Shared by PresetManager, PresetDirectoryWatcher and their tests.

    Folders (the plug-in name is the product's own, e.g. "Lumidra Verb"):
    - user presets:  userApplicationDataDirectory / "Ketrel Audio" / plug-in name / "User Presets"
    - shared folder: commonApplicationDataDirectory / "Ketrel Audio" / plug-in name
    - each has a "Quick Load" folder that may hold "index.xml". */
namespace lumidra::presets
{

/** The extension of a preset file, as written. Matching ignores case. */
inline constexpr const char* fileExtension = ".Tarmelpr";

/** The longest preset name, in UTF-8 bytes, that may become a file name. */
inline constexpr int maximumNameBytes = 200;

/** The largest preset or index file that is read at all; anything bigger is refused unread. */
inline constexpr juce::int64 maximumFileBytes = 16 * 1024 * 1024;

//==============================================================================
/** The plug-in name used in the folder paths. Each PresetManager sets it from its processor. */
void setPluginName (const juce::String& name);
juce::String getPluginName();

/** Tests move both roots to temporary folders (the user root stands for
    userApplicationDataDirectory, the common root for commonApplicationDataDirectory). A
    default-constructed File restores JUCE's special location. */
void setFolderRootsForTesting (const juce::File& userRoot, const juce::File& commonRoot);

/** The user presets folder's path; nothing is created. */
juce::File getUserPresetsFolderPath();

/** The user presets folder, created with its parents when missing.
    @throws PresetException "Failed to create preset directory '<path>' : <reason>" */
juce::File getUserPresetsFolder();

/** The shared folder; never created. */
juce::File getSharedPresetsFolder();

/** The "Quick Load" folder below the user presets folder (user) or the shared folder; nothing is
    created. */
juce::File getQuickLoadFolder (bool user);

/** "index.xml" in the user or shared "Quick Load" folder; nothing is created. */
juce::File getQuickLoadIndexPath (bool user);

//==============================================================================
/** Whether a preset name may become a file name: not empty, at most maximumNameBytes of UTF-8,
    no path separator, no "..", no leading ".", no control character. */
bool isSafePresetName (const juce::String& name);

/** The user presets folder's child "<name>.Tarmelpr" (creating the folder when missing).
    @throws PresetException for a name that is not safe, or when the folder cannot be made. */
juce::File getUserPresetFile (const juce::String& name);

/** Whether a file name is that of a preset file: "*.Tarmelpr" ignoring case, with a name before
    the extension and not hidden (temporary files of a save in progress are hidden). */
bool isPresetFileName (const juce::String& fileName);

//==============================================================================
/** Reads and parses an XML file without following external references. Only regular files up
    to maximumFileBytes are read. On failure returns null and sets the reason. */
std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file, juce::String& error);

/** Parses XML text held in memory, without external references. */
std::unique_ptr<juce::XmlElement> parseXmlText (const void* data, size_t numBytes, juce::String& error);

/** Whether an element is a state document a processor can load as a preset (root "Tarmel",
    compared ignoring case). */
bool isPresetDocument (const juce::XmlElement& element);

/** Reads a preset file: its document element, or null with the reason when the file cannot be
    read, is not XML or is not a preset document. */
std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file, juce::String& error);

/** Writes a preset document to the file: every "PRESET" child (ignoring case) is left out; XML
    text with the UTF-8 declaration, "\r\n" line ends and a line wrap of 60, written to a hidden
    temporary file that a rename then puts in the target's place (keeping the target's permission
    bits). A symbolic link is written through: the file it names changes, the link stays. A file
    without write permission bits (or that the user may not write) is left as it is, root included.
    Whatever fails, the old content stays whole.
    @throws PresetException "Couldn't write to file '<path>'", or
            "Couldn't write to file '<path>': the file is read-only" */
void writePresetFile (const juce::XmlElement& state, const juce::File& file);

//==============================================================================
/** One slot assignment of a quick-load index. */
struct QuickLoadEntry
{
    int slot = -1;
    juce::String group;
    juce::String name;
};

/** Reads a slot number the way C's atoi does (leading blanks and a sign, then digits up to the
    first other character; 0 when no number starts the text), clamped to the int range. */
int parseSlotNumber (const juce::String& text);

/** The slot assignments of an index document, in document order: every "QuickLoad" child of the
    root (ignoring case) with a "slot" attribute and a non-empty "name"; "group" defaults to
    "Quick Load". */
std::vector<QuickLoadEntry> parseQuickLoadIndex (const juce::XmlElement& root);

} // namespace lumidra::presets
