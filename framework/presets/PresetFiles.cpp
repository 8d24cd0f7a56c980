#include "framework/presets/PresetFiles.h"

#include "framework/input/DescriptorWrites.h"
#include "framework/input/XmlParsing.h"
#include "framework/presets/PresetException.h"

#include <cerrno>
#include <cstring>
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
struct FolderSettings
{
    juce::CriticalSection lock;
    juce::String pluginName { "Lumidra" };
    juce::File userRoot, commonRoot;
};

FolderSettings& getFolderSettings()
{
    static FolderSettings settings;
    return settings;
}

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
    if (name.trim().isEmpty() || name.trim() != name || name.getNumBytesAsUTF8() > (size_t) maximumNameBytes)
        return false;

    if (name.startsWithChar ('.') || name.contains (".."))
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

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

    return fileName.length() > extension.length()
        && ! fileName.startsWithChar ('.')
        && fileName.endsWithIgnoreCase (extension);
}

//==============================================================================
std::unique_ptr<juce::XmlElement> parseXmlText (const void* data, size_t numBytes, juce::String& error)
{
    if (numBytes > (size_t) maximumFileBytes)
    {
        error = "document too large";
        return {};
    }

    // Text that claims no UTF-16 byte order must be well-formed UTF-8 (the shared guard checks).
    const auto* bytes = static_cast<const juce::uint8*> (data);
    const bool isUtf16 = numBytes >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe));

    if (! isUtf16)
        return parseXmlBytes (data, numBytes, &error);

    return parseXmlSafely (juce::String::createStringFromData (data, (int) numBytes), &error);
}

namespace
{
constexpr juce::juce_wchar keptByteBase = 0xdc00;

bool isKeptByte (juce::juce_wchar c) noexcept    { return c >= keptByteBase + 0x80 && c <= keptByteBase + 0xff; }

/** Closes a descriptor when it goes. */
struct Descriptor
{
    explicit Descriptor (int f) : fd (f) {}
    ~Descriptor()                        { if (fd >= 0) ::close (fd); }
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    int fd;
};

/** Opens a file for reading without blocking on a pipe or a device, and accepts only a regular
    file up to maximumFileBytes (checked on the descriptor, so nothing can be swapped in between).
    -1 with the reason otherwise. */
int openRegularFile (const juce::File& file, juce::String& error)
{
    const int fd = ::open (pathToFileSystem (file.getFullPathName()).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
    {
        error = "file not found";
        return -1;
    }

    struct stat info {};

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        error = "file not found";
        return -1;
    }

    if ((juce::int64) info.st_size > maximumFileBytes)
    {
        ::close (fd);
        error = "file too large";
        return -1;
    }

    return fd;
}

/** Reads up to `limit` bytes; false on a read error. */
bool readUpTo (int fd, size_t limit, juce::MemoryBlock& data)
{
    data.setSize (limit, false);
    size_t total = 0;

    while (total < limit)
    {
        const auto count = ::read (fd, static_cast<char*> (data.getData()) + total, limit - total);

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
            return false;

        if (count == 0)
            break;

        total += (size_t) count;
    }

    data.setSize (total);
    return true;
}

/** Skips one construct of an XML prologue at `p`; false when none starts there. */
bool skipPrologueItem (juce::String::CharPointerType& p)
{
    const auto skipPast = [&p] (const char* end)
    {
        const auto found = p.indexOf (juce::CharPointer_ASCII (end));

        if (found < 0)
            return false;

        p += found + (int) std::strlen (end);
        return true;
    };

    if (p.isWhitespace())
    {
        p = p.findEndOfWhitespace();
        return true;
    }

    if (p.compareUpTo (juce::CharPointer_ASCII ("<?"), 2) == 0)
        return skipPast ("?>");

    if (p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) == 0)
        return skipPast ("-->");

    if (p.compareUpTo (juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
    {
        // An internal subset may hold ">" inside its brackets.
        int depth = 0;

        for (; ! p.isEmpty(); ++p)
        {
            if (*p == '[')       ++depth;
            else if (*p == ']')  --depth;
            else if (*p == '>' && depth <= 0)
            {
                ++p;
                return true;
            }
        }
    }

    return false;
}
} // namespace

juce::String pathFromFileSystem (const char* bytes, size_t numBytes)
{
    std::vector<juce::juce_wchar> text;
    text.reserve (numBytes + 1);

    for (size_t i = 0; i < numBytes;)
    {
        const auto first = (juce::uint8) bytes[i];

        if (first < 0x80)
        {
            text.push_back (first);
            ++i;
            continue;
        }

        const int extra = first >= 0xc2 && first <= 0xdf ? 1 : first >= 0xe0 && first <= 0xef ? 2 : first >= 0xf0 && first <= 0xf4 ? 3 : 0;
        auto c = (juce::juce_wchar) (first & (0x3f >> extra));
        bool valid = extra > 0 && i + (size_t) extra < numBytes;

        for (int k = 1; valid && k <= extra; ++k)
        {
            const auto next = (juce::uint8) bytes[i + (size_t) k];
            valid = (next & 0xc0) == 0x80;
            c = (c << 6) | (next & 0x3f);
        }

        const juce::juce_wchar smallest = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        valid = valid && c >= smallest && c <= 0x10ffff && ! (c >= 0xd800 && c <= 0xdfff);

        if (valid)
        {
            text.push_back (c);
            i += (size_t) extra + 1;
        }
        else
        {
            text.push_back (keptByteBase + first);
            ++i;
        }
    }

    text.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (text.data()));
}

std::string pathToFileSystem (const juce::String& path)
{
    std::string bytes;
    bytes.reserve (path.getNumBytesAsUTF8());

    for (auto p = path.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (isKeptByte (c))
        {
            bytes.push_back ((char) (c - keptByteBase));
            continue;
        }

        char encoded[8] {};
        juce::CharPointer_UTF8 out (encoded);
        out.write (c);
        bytes.append (encoded, (size_t) (out.getAddress() - encoded));
    }

    return bytes;
}

juce::String withReplacementCharacters (const juce::String& name)
{
    bool hasKeptBytes = false;

    for (auto p = name.getCharPointer(); ! p.isEmpty() && ! hasKeptBytes; ++p)
        hasKeptBytes = isKeptByte (*p);

    if (! hasKeptBytes)
        return name;

    juce::String shown;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        shown += juce::String::charToString (isKeptByte (*p) ? (juce::juce_wchar) 0xfffd : *p);

    return shown;
}

std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file, juce::String& error)
{
    const Descriptor input (openRegularFile (file, error));

    if (input.fd < 0)
        return {};

    // One byte more than allowed tells a file that grew since the check.
    juce::MemoryBlock data;

    if (! readUpTo (input.fd, (size_t) maximumFileBytes + 1, data))
    {
        error = "file cannot be read";
        return {};
    }

    if ((juce::int64) data.getSize() > maximumFileBytes)
    {
        error = "file too large";
        return {};
    }

    return parseXmlText (data.getData(), data.getSize(), error);
}

bool looksLikePresetFile (const juce::File& file, juce::String& error)
{
    const Descriptor input (openRegularFile (file, error));

    if (input.fd < 0)
        return false;

    juce::MemoryBlock head;

    if (! readUpTo (input.fd, (size_t) presetHeadBytes, head))
    {
        error = "file cannot be read";
        return false;
    }

    // A character cut at the end of the head only matters if the root had not started before it.
    const auto* bytes = static_cast<const char*> (head.getData());
    const auto size = head.getSize();
    const bool isUtf16 = size >= 2 && (((juce::uint8) bytes[0] == 0xfe && (juce::uint8) bytes[1] == 0xff)
                                       || ((juce::uint8) bytes[0] == 0xff && (juce::uint8) bytes[1] == 0xfe));
    const auto text = isUtf16 ? juce::String::createStringFromData (bytes, (int) (size & ~(size_t) 1))
                              : pathFromFileSystem (bytes, size);

    auto p = text.getCharPointer();

    if (*p == 0xfeff)
        ++p;

    while (skipPrologueItem (p)) {}

    if (*p == '<' && (p + 1).compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("Tarmel"), 6) == 0)
    {
        const auto after = *(p + 7);

        if (after == '>' || after == '/' || juce::CharacterFunctions::isWhitespace (after))
            return true;
    }

    error = "not a preset document";
    return false;
}

bool isPresetDocument (const juce::XmlElement& element)
{
    return element.getTagName().equalsIgnoreCase ("Tarmel");
}

std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file, juce::String& error)
{
    auto element = readXmlFile (file, error);

    if (element != nullptr && ! isPresetDocument (*element))
    {
        error = "not a preset document (root element <" + element->getTagName() + ">)";
        return {};
    }

    return element;
}

namespace
{
/** Where a write to `path` (bytes) must land. */
struct WriteTarget
{
    /** The file itself, or, when it is a symbolic link (or a chain of them), the file the link
        names, so that the link stays and its target changes; the folder part made canonical.
        Empty for a link loop or a folder that does not exist. */
    std::string path;
    /** The path was a link. */
    bool throughLink = false;
};

WriteTarget resolveWriteTarget (std::string path)
{
    WriteTarget result;

    for (int hops = 0;; ++hops)
    {
        struct stat info {};

        if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            break;

        result.throughLink = true;

        if (hops >= 40)
            return {};

        std::vector<char> buffer (PATH_MAX + 1);
        const auto length = ::readlink (path.c_str(), buffer.data(), buffer.size() - 1);

        if (length <= 0)
            return {};

        const std::string target (buffer.data(), (size_t) length);
        path = target[0] == '/' ? target : path.substr (0, path.find_last_of ('/') + 1) + target;
    }

    const auto slash = path.find_last_of ('/');

    if (slash == std::string::npos)
        return {};

    const auto name = path.substr (slash + 1);
    const auto folder = slash == 0 ? std::string ("/") : path.substr (0, slash);
    char* canonicalFolder = ::realpath (folder.c_str(), nullptr);

    if (canonicalFolder == nullptr || name.empty() || name == "." || name == "..")
    {
        std::free (canonicalFolder);
        return {};
    }

    const std::string canonical (canonicalFolder);
    std::free (canonicalFolder);
    result.path = (canonical == "/" ? canonical : canonical + "/") + name;
    return result;
}

/** Creates a new hidden file beside `target`: exclusively and never through a link, so nothing
    planted under its name is written or chmod-ed. -1 when none can be made. */
int createTemporaryBeside (const std::string& target, std::string& temporaryPath)
{
    const auto slash = target.find_last_of ('/');
    const auto folder = target.substr (0, slash + 1);
    const auto name = target.substr (slash + 1);

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        temporaryPath = folder + "." + name + "."
                      + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).toStdString() + ".tmp";

        const int fd = ::open (temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

        if (fd >= 0 || errno != EEXIST)
            return fd;
    }

    return -1;
}
} // namespace

void writePresetFile (const juce::XmlElement& state, const juce::File& file)
{
    juce::XmlElement document (state);

    for (auto* child = document.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();

        if (child->getTagName().equalsIgnoreCase ("PRESET"))
            document.removeChildElement (child, true);

        child = next;
    }

    const auto shownPath = withReplacementCharacters (file.getFullPathName());
    const auto fail = [&shownPath] { return PresetException ("Couldn't write to file '" + shownPath + "'"); };

    const auto target = resolveWriteTarget (pathToFileSystem (file.getFullPathName()));

    if (target.path.empty())
        throw fail();

    struct stat existing {};
    const bool exists = ::stat (target.path.c_str(), &existing) == 0;

    if (exists)
    {
        if (! S_ISREG (existing.st_mode))
            throw fail();

        // The permission bits decide, not only access(): root may write anything, and a read-only
        // preset must stay as it is for every user.
        if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access (target.path.c_str(), W_OK) != 0)
            throw PresetException ("Couldn't write to file '" + shownPath + "': the file is read-only");

        // Only a preset is replaced: a link (or a file swapped in under a listed name) may name
        // any file of the user's, anywhere.
        juce::String notPreset;

        if (! looksLikePresetFile (juce::File (pathFromFileSystem (target.path.data(), target.path.size())), notPreset))
            throw PresetException ("Couldn't write to file '" + shownPath + "': "
                                   + (target.throughLink ? "it is a link to a file that is not a preset" : "the file is not a preset"));
    }
    else if (target.throughLink)
    {
        // Writing would create the file wherever the link points.
        throw PresetException ("Couldn't write to file '" + shownPath + "': it is a link to a file that does not exist");
    }

    // A hidden temporary file beside the target, so that the folder watchers never list a
    // half-written preset, and a rename over the target, which replaces it in one step: until
    // then the old content stays whole, whatever fails. Written with plain calls that check every
    // byte: JUCE's file stream takes a short write (a full disk, a file size limit) for success
    // when it flushes.
    juce::MemoryOutputStream text;
    document.writeTo (text, juce::XmlElement::TextFormat());

    std::string temporaryPath;
    const int fd = createTemporaryBeside (target.path, temporaryPath);

    if (fd < 0)
        throw fail();

    bool written = writeAllToDescriptor (fd, text.getData(), text.getDataSize());

    if (exists)
        written = ::fchmod (fd, existing.st_mode & 07777) == 0 && written;

    written = ::fsync (fd) == 0 && written;
    written = ::close (fd) == 0 && written;

    // The file checked above must still be the one replaced.
    struct stat now {};
    const bool unchanged = exists ? ::lstat (target.path.c_str(), &now) == 0 && now.st_dev == existing.st_dev && now.st_ino == existing.st_ino
                                  : ::lstat (target.path.c_str(), &now) != 0 && errno == ENOENT;

    if (! written || ! unchanged || ::rename (temporaryPath.c_str(), target.path.c_str()) != 0)
    {
        ::unlink (temporaryPath.c_str());
        throw fail();
    }
}

//==============================================================================
int parseSlotNumber (const juce::String& text)
{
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
        value = juce::jmin ((juce::int64) INT_MAX + 1, value * 10 + (juce::int64) (*p - '0'));
        ++p;
    }

    if (negative)
        value = -value;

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
        entry.slot = child->hasAttribute ("slot") ? parseSlotNumber (child->getStringAttribute ("slot")) : -1;
        entry.group = child->getStringAttribute ("group", "Quick Load");
        entry.name = child->getStringAttribute ("name");

        if (entry.slot != -1 && entry.name.isNotEmpty())
            entries.push_back (std::move (entry));
    }

    return entries;
}

} // namespace lumidra::presets
