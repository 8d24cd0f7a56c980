/*
 * Resolves the preset folders from process-wide settings that a lock guards, checks preset names
 * and file names, reads preset and quick-load index XML with size and file-type guards, and writes
 * presets through a hidden temporary file that a rename puts in place. Folder paths are rebuilt on
 * every call from the current plug-in name and roots, so a setPluginName or
 * setFolderRootsForTesting call shows in the next path asked for. readPresetFile builds on
 * readXmlFile, which builds on parseXmlText. writePresetFile first resolves symbolic links, so
 * that the rename replaces the file a link names rather than the link.
 */
#include "framework/PresetFiles.h"

#include "framework/PresetException.h"
#include "framework/XmlParsing.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumidra::presets
{

namespace
{
// Process-wide folder state: the plug-in name and two optional roots, each read and written only
// under `lock`.
struct FolderSettings
{
    juce::CriticalSection lock;
    juce::String pluginName { "Lumidra" };
    juce::File userRoot, commonRoot;
};

FolderSettings& getFolderSettings()
{
    // A function-local static, so the settings exist before any first use and C++ makes their
    // construction thread-safe.
    static FolderSettings settings;
    return settings;
}

// A default-constructed File means no test root is set, and JUCE's special location is used.
juce::File getUserRoot()
{
    auto& s = getFolderSettings();
    const juce::ScopedLock sl (s.lock);
    return s.userRoot != juce::File() ? s.userRoot
                                      : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File getCommonRoot()
{
    auto& s = getFolderSettings();
    const juce::ScopedLock sl (s.lock);
    return s.commonRoot != juce::File() ? s.commonRoot
                                        : juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
}

const char* const makerFolderName = "Ketrel Audio";
const char* const quickLoadFolderName = "Quick Load";

} // namespace

void setPluginName (const juce::String& name)
{
    auto& s = getFolderSettings();
    const juce::ScopedLock sl (s.lock);
    s.pluginName = name;
}

juce::String getPluginName()
{
    auto& s = getFolderSettings();
    const juce::ScopedLock sl (s.lock);
    return s.pluginName;
}

void setFolderRootsForTesting (const juce::File& userRoot, const juce::File& commonRoot)
{
    auto& s = getFolderSettings();
    const juce::ScopedLock sl (s.lock);
    s.userRoot = userRoot;
    s.commonRoot = commonRoot;
}

juce::File getUserPresetsFolderPath()
{
    return getUserRoot().getChildFile (makerFolderName).getChildFile (getPluginName()).getChildFile ("User Presets");
}

juce::File getUserPresetsFolder()
{
    auto folder = getUserPresetsFolderPath();

    // The second isDirectory() check catches a call that reports no error yet leaves no folder;
    // the message then says something is in the way.
    if (! folder.isDirectory())
    {
        const auto result = folder.createDirectory();

        if (result.failed() || ! folder.isDirectory())
        {
            const auto reason = result.failed() ? result.getErrorMessage() : juce::String ("a file is in the way");
            throw PresetException ("Failed to create preset directory '" + folder.getFullPathName() + "' : " + reason);
        }
    }

    return folder;
}

juce::File getSharedPresetsFolder()
{
    return getCommonRoot().getChildFile (makerFolderName).getChildFile (getPluginName());
}

juce::File getQuickLoadFolder (bool user)
{
    return (user ? getUserPresetsFolderPath() : getSharedPresetsFolder()).getChildFile (quickLoadFolderName);
}

juce::File getQuickLoadIndexPath (bool user)
{
    return getQuickLoadFolder (user).getChildFile ("index.xml");
}

//==============================================================================
bool isSafePresetName (const juce::String& name)
{
    // The limit counts UTF-8 bytes, not characters: 100 two-byte characters make 200 bytes and
    // pass, while 101 of them fail.
    if (name.isEmpty() || name.getNumBytesAsUTF8() > (size_t) maximumNameBytes)
        return false;

    // A leading dot would make a hidden file that isPresetFileName refuses to list, and ".." could
    // climb out of the folder.
    if (name.startsWithChar ('.') || name.contains (".."))
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        // Refuses every control character below 0x20, DEL, and both platforms' path separators.
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    }

    return true;
}

juce::File getUserPresetFile (const juce::String& name)
{
    if (! isSafePresetName (name))
        throw PresetException ("Invalid preset name '" + name + "'");

    const auto folder = getUserPresetsFolder();
    const auto file = folder.getChildFile (name + fileExtension);

    // Belt and braces: the name rules above already keep the file inside the folder.
    if (file.getParentDirectory() != folder)
        throw PresetException ("Invalid preset name '" + name + "'");

    return file;
}

bool isPresetFileName (const juce::String& fileName)
{
    const juce::String extension (fileExtension);

    // The name must be longer than the extension, so a file named only ".Tarmelpr" is refused; the
    // extension's case is ignored, so "Pad.TARMELPR" counts.
    return fileName.length() > extension.length()
        && ! fileName.startsWithChar ('.')
        && fileName.endsWithIgnoreCase (extension);
}

//==============================================================================
std::unique_ptr<juce::XmlElement> parseXmlText (const void* data, size_t numBytes, juce::String& error)
{
    // The size is checked before any parsing, so an oversized buffer is refused without being
    // read.
    if (numBytes > (size_t) maximumFileBytes)
    {
        error = "document too large";
        return {};
    }

    // Text that claims no UTF-16 byte order must be well-formed UTF-8 (the shared guard checks).
    const auto* bytes = static_cast<const juce::uint8*> (data);
    // The byte order mark of UTF-16 is either FE FF or FF FE; only such text goes through a String
    // conversion, and all other text goes to the byte parser unchanged.
    const bool isUtf16 = numBytes >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe));

    if (! isUtf16)
        return parseXmlBytes (data, numBytes, &error);

    return parseXmlSafely (juce::String::createStringFromData (data, (int) numBytes), &error);
}

std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file, juce::String& error)
{
    struct stat info {};

    // stat follows symbolic links, so a link to a regular file is read; a missing path and a
    // folder both report "file not found".
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
    {
        error = "file not found";
        return {};
    }

    // The size comes from stat, so an oversized file is refused before any of it is loaded.
    if ((juce::int64) info.st_size > maximumFileBytes)
    {
        error = "file too large";
        return {};
    }

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
    {
        error = "file cannot be read";
        return {};
    }

    return parseXmlText (data.getData(), data.getSize(), error);
}

bool isPresetDocument (const juce::XmlElement& element)
{
    return element.getTagName().equalsIgnoreCase ("Tarmel");
}

std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file, juce::String& error)
{
    auto element = readXmlFile (file, error);

    // When the element is null, readXmlFile has already set the error; this step only adds the
    // check of the root tag.
    if (element != nullptr && ! isPresetDocument (*element))
    {
        error = "not a preset document (root element <" + element->getTagName() + ">)";
        return {};
    }

    return element;
}

namespace
{
/** Where a write to `file` must land: the file itself, or, when it is a symbolic link (or a chain
    of them), the file the link names, so that the link stays and its target changes. The folder
    part is made canonical. Null for a link loop or a folder that does not exist. */
juce::File resolveWriteTarget (const juce::File& file)
{
    // Each pass replaces `path` with the target of a link until lstat finds something that is not
    // a link or cannot be examined. A relative target is joined to the link's folder: "/a/b/p"
    // naming "x/q" becomes "/a/b/x/q".
    std::string path = file.getFullPathName().toStdString();

    for (int hops = 0;; ++hops)
    {
        struct stat info {};

        if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            break;

        // More than 40 links in a row is treated as a loop, and the write fails.
        if (hops >= 40)
            return {};

        // One spare byte stays outside the size given to readlink.
        std::vector<char> buffer (PATH_MAX + 1);
        const auto length = ::readlink (path.c_str(), buffer.data(), buffer.size() - 1);

        if (length <= 0)
            return {};

        const std::string target (buffer.data(), (size_t) length);
        path = target[0] == '/' ? target : path.substr (0, path.find_last_of ('/') + 1) + target;
    }

    const auto slash = path.find_last_of ('/');
    const auto name = path.substr (slash + 1);
    // A file directly in the root, such as "/p", has the slash at 0, and its folder is "/" rather
    // than an empty string.
    const auto folder = slash == 0 ? std::string ("/") : path.substr (0, slash);
    // Given a null buffer, realpath allocates the result with malloc, hence the std::free on every
    // path out.
    char* canonicalFolder = ::realpath (folder.c_str(), nullptr);

    if (canonicalFolder == nullptr || name.empty() || name == "." || name == "..")
    {
        std::free (canonicalFolder);
        return {};
    }

    std::string result (canonicalFolder);
    std::free (canonicalFolder);
    // The root folder already ends in a slash, so none is added there: "/" and "p" give "/p", not
    // "//p".
    return juce::File (juce::String::fromUTF8 ((result == "/" ? result : result + "/").c_str()) + juce::String::fromUTF8 (name.c_str()));
}
} // namespace

void writePresetFile (const juce::XmlElement& state, const juce::File& file)
{
    // A copy, so removing the PRESET children leaves the caller's state as it was.
    juce::XmlElement document (state);

    for (auto* child = document.getFirstChildElement(); child != nullptr;)
    {
        // The next sibling is taken before the removal, which deletes the current child.
        auto* next = child->getNextElement();

        if (child->getTagName().equalsIgnoreCase ("PRESET"))
            document.removeChildElement (child, true);

        child = next;
    }

    const auto fail = [&file] { return PresetException ("Couldn't write to file '" + file.getFullPathName() + "'"); };

    const auto target = resolveWriteTarget (file);

    if (target == juce::File())
        throw fail();

    struct stat existing {};
    // The target is already resolved through any links, so this stat describes the file that will
    // be replaced.
    const bool exists = ::stat (target.getFullPathName().toRawUTF8(), &existing) == 0;

    if (exists)
    {
        // Anything other than a regular file at the target, such as a folder, is never replaced.
        if (! S_ISREG (existing.st_mode))
            throw fail();

        // The permission bits decide, not only access(): root may write anything, and a read-only
        // preset must stay as it is for every user.
        if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access (target.getFullPathName().toRawUTF8(), W_OK) != 0)
            throw PresetException ("Couldn't write to file '" + file.getFullPathName() + "': the file is read-only");
    }

    // A hidden temporary file beside the target, so that the folder watchers never list a
    // half-written preset, and a rename over the target, which replaces it in one step: until
    // then the old content stays whole, whatever fails.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    // The TemporaryFile deletes its file when this function leaves, so a throw below leaves no
    // hidden file behind; after a successful rename nothing is left to delete.
    const auto temporaryPath = temporary.getFile().getFullPathName();

    // Written with plain calls that check every byte: JUCE's file stream takes a short write
    // (a full disk, a file size limit) for success when it flushes.
    juce::MemoryOutputStream text;
    document.writeTo (text, juce::XmlElement::TextFormat());

    // A new preset gets mode 0644; an existing one has its own bits copied onto the temporary file
    // before the rename.
    const int fd = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0)
        throw fail();

    const auto* data = static_cast<const char*> (text.getData());
    size_t left = text.getDataSize();
    bool written = true;

    // write may store fewer bytes than asked for, so the loop continues from where it stopped; an
    // interrupted call is retried, and a call returning zero or an error ends the loop as a
    // failure.
    while (left > 0)
    {
        const auto count = ::write (fd, data, left);

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
        {
            written = false;
            break;
        }

        data += count;
        left -= (size_t) count;
    }

    // fsync and close sit on the left of &&, so both run even after a failed write, and the
    // descriptor is always closed.
    written = ::fsync (fd) == 0 && written;
    written = ::close (fd) == 0 && written;

    if (! written)
        throw fail();

    // The mask 07777 keeps the special bits along with the permission bits.
    if (exists)
        ::chmod (temporaryPath.toRawUTF8(), existing.st_mode & 07777);

    // The temporary file lies in the target's folder, so the rename stays in one file system and
    // replaces the old content in one step.
    if (::rename (temporaryPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        throw fail();
}

//==============================================================================
int parseSlotNumber (const juce::String& text)
{
    // Worked through: "  -12abc" skips the blanks, reads the sign and then 12, and stops at 'a',
    // giving -12; text with no digits gives 0.
    auto p = text.getCharPointer();

    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = (*p == '-');
        ++p;
    }

    juce::int64 value = 0;

    while (*p >= '0' && *p <= '9')
    {
        // The value is capped at INT_MAX + 1 at every digit, so a long run of digits cannot
        // overflow int64; that cap lets "-2147483648" reach INT_MIN exactly.
        value = juce::jmin ((juce::int64) INT_MAX + 1, value * 10 + (juce::int64) (*p - '0'));
        ++p;
    }

    if (negative)
        value = -value;

    // Any larger magnitude clamps to INT_MAX or INT_MIN.
    return (int) juce::jlimit ((juce::int64) INT_MIN, (juce::int64) INT_MAX, value);
}

std::vector<QuickLoadEntry> parseQuickLoadIndex (const juce::XmlElement& root)
{
    std::vector<QuickLoadEntry> entries;

    for (auto* child : root.getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("QuickLoad"))
            continue;

        QuickLoadEntry entry;
        // A missing slot attribute becomes -1, and so does an attribute whose text reads as -1; in
        // both cases the entry is dropped below.
        entry.slot = child->hasAttribute ("slot") ? parseSlotNumber (child->getStringAttribute ("slot")) : -1;
        entry.group = child->getStringAttribute ("group", "Quick Load");
        entry.name = child->getStringAttribute ("name");

        if (entry.slot != -1 && entry.name.isNotEmpty())
            entries.push_back (std::move (entry));
    }

    return entries;
}

} // namespace lumidra::presets
