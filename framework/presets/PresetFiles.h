#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

/** Where preset files live, how they are named, read and written, and how a quick-load index
    reads. Shared by PresetManager, PresetDirectoryWatcher and their tests.

    Reading and writing stay in one file: a save replaces only what the reader would list (it
    checks the file it replaces with the reader's own test), and both reach files by the path's
    exact bytes through one pair of helpers. Apart, the two halves would need an interface of
    their own that only they use.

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
/** Whether a preset name may become a file name: not blank, no white space at either end (callers
    trim what the user typed), at most maximumNameBytes of UTF-8, no path separator, no "..", no
    leading ".", no control character. */
bool isSafePresetName (const juce::String& name);

/** The user presets folder's child "<name>.Tarmelpr" (creating the folder when missing).
    @throws PresetException for a name that is not safe, or when the folder cannot be made. */
juce::File getUserPresetFile (const juce::String& name);

/** Whether a file name is that of a preset file: "*.Tarmelpr" ignoring case, with a name before
    the extension and not hidden (temporary files of a save in progress are hidden). */
bool isPresetFileName (const juce::String& fileName);

//==============================================================================
/** File names are bytes, ours are text. A path read from the file system keeps each byte that is
    not part of a valid UTF-8 character as one character from U+DC80 to U+DCFF, so that it still
    names the same file when turned back into bytes; every system call on such a path goes through
    pathToFileSystem (JUCE's File would name another file). */
juce::String pathFromFileSystem (const char* bytes, size_t numBytes);
std::string pathToFileSystem (const juce::String& path);

/** The text to show for a name taken from such a path: each kept byte becomes U+FFFD. */
juce::String withReplacementCharacters (const juce::String& name);

//==============================================================================
/** Reads and parses an XML file without following external references. Only regular files up
    to maximumFileBytes are read: the file is opened once without blocking (a named pipe or a
    device is refused unread) and checked on the open descriptor. On failure returns null and sets
    the reason. */
std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file, juce::String& error);

/** Parses XML text held in memory, without external references. */
std::unique_ptr<juce::XmlElement> parseXmlText (const void* data, size_t numBytes, juce::String& error);

/** Whether an element is a state document a processor can load as a preset (root "Tarmel",
    compared ignoring case). */
bool isPresetDocument (const juce::XmlElement& element);

/** Reads a preset file: its document element, or null with the reason when the file cannot be
    read, is not XML or is not a preset document. */
std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file, juce::String& error);

/** The bytes a preset file's root element must start within (what the folder watcher reads). */
inline constexpr int presetHeadBytes = 64 * 1024;

/** A bounded look at a file that is to be listed as a preset: a regular file up to
    maximumFileBytes whose first presetHeadBytes hold, after an optional byte order mark, XML
    declaration, processing instructions, comments and document type, the start of a "Tarmel"
    root element (ignoring case). The rest is read only when the preset loads. On failure sets the
    reason and returns false. */
bool looksLikePresetFile (const juce::File& file, juce::String& error);

/** Writes a preset document to the file: every "PRESET" child (ignoring case) is left out; XML
    text with the UTF-8 declaration, "\r\n" line ends and a line wrap of 60, written to a hidden
    temporary file (created exclusively, never through a link) that a rename then puts in the
    target's place (keeping the target's permission bits). A symbolic link to an existing preset
    is written through: the file it names changes, the link stays. A link to nothing is refused, so
    that a save never creates a file outside the folder it was meant for; so is an existing file
    that is not a preset (looksLikePresetFile), directly or through a link, so that a save never
    replaces another file of the user's. A file without write permission bits (or that the user
    may not write) is left as it is, root included. Whatever fails, the old content stays whole.
    @throws PresetException "Couldn't write to file '<path>'",
            "Couldn't write to file '<path>': the file is read-only",
            "Couldn't write to file '<path>': the file is not a preset",
            "Couldn't write to file '<path>': it is a link to a file that is not a preset", or
            "Couldn't write to file '<path>': it is a link to a file that does not exist" */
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
