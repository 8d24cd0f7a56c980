#include "framework/input/SettingsFile.h"

#include "framework/input/DescriptorWrites.h"
#include "framework/input/XmlParsing.h"
#include "fx/core/DiagnosticLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
juce::CriticalSection instanceLock;
SettingsFile* instance = nullptr;
bool constructing = false;
} // namespace

juce::PropertiesFile::Options SettingsFile::getOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Lumidra";
    options.filenameSuffix = ".settings";
    options.folderName = "Ketrel Audio/Lumidra";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 0;
    options.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    options.processLock = nullptr;
    return options;
}

juce::File SettingsFile::getDefaultLocation()
{
   #if JUCE_LINUX || JUCE_BSD
    // JUCE on Linux would put the folder straight into the home folder; settings belong under the
    // user's configuration folder.
    const auto options = getOptions();
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile (options.folderName)
               .getChildFile (options.applicationName + options.filenameSuffix);
   #else
    return getOptions().getDefaultFile();
   #endif
}

SettingsFile* SettingsFile::getInstance()
{
    const juce::ScopedLock sl (instanceLock);

    if (instance == nullptr && ! constructing)
    {
        constructing = true;
        auto* created = new SettingsFile();
        instance = created;
        constructing = false;
    }
    else if (instance != nullptr && ! instance->isWatching())
    {
        instance->changeWatcher.catchUp();
    }

    return instance;
}

namespace
{
// JUCE's properties-file forms: "PROP" then the values, "CPRP" then the same deflated, or XML.
const auto plainMagic = (int) juce::ByteOrder::makeInt ('P', 'R', 'O', 'P');
const auto compressedMagic = (int) juce::ByteOrder::makeInt ('C', 'P', 'R', 'P');

juce::String tooLarge()
{
    return "larger than " + juce::String (SettingsFile::maximumBytes / 1024) + " kB";
}

/** What one look at the file found. */
struct Contents
{
    bool exists = false, readable = false;
    juce::String refusal;           // why it cannot be settings; empty when it may be

    // In the file's order, each key once with its last value, as JUCE's reader keeps them. Keys
    // are case-sensitive (our options say so), and found through a hash so the read stays linear.
    std::vector<std::pair<juce::String, juce::String>> values;
    std::unordered_map<juce::String, size_t> indexOfKey;
    int entries = 0;

    /** Takes one value as JUCE's reader would; false (and refused) past maximumKeys of them. */
    bool add (const juce::String& key, const juce::String& value)
    {
        if (++entries > SettingsFile::maximumKeys)
        {
            refusal = "more than " + juce::String (SettingsFile::maximumKeys) + " values";
            values.clear();
            indexOfKey.clear();
            return false;
        }

        if (key.isEmpty())
            return true;

        const auto [where, isNew] = indexOfKey.emplace (key, values.size());

        if (isNew)
            values.emplace_back (key, value);
        else
            values[where->second].second = value;

        return true;
    }
};

/** The file's bytes, at most maximumBytes + 1 of them. It is opened without waiting (a FIFO of
    that name would block a plain open until someone writes to it) and looked at through the open
    descriptor, so what is read is what was looked at. */
void readBounded (const juce::File& file, Contents& contents, juce::MemoryBlock& data)
{
   #if JUCE_WINDOWS
    if (! file.exists())
        return;

    contents.exists = true;

    if (! file.existsAsFile())
    {
        contents.refusal = "not a regular file";
        return;
    }

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return;

    in.readIntoMemoryBlock (data, SettingsFile::maximumBytes + 1);
   #else
    if (file == juce::File())
        return;

    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (descriptor < 0)
    {
        contents.exists = errno != ENOENT && errno != ENOTDIR;
        return;
    }

    contents.exists = true;
    struct stat info;

    if (fstat (descriptor, &info) != 0)
    {
        ::close (descriptor);
        return;
    }

    if (! S_ISREG (info.st_mode))
    {
        ::close (descriptor);
        contents.refusal = "not a regular file";
        return;
    }

    // Read through the size limit, not to the end: the file may have grown since it was measured.
    data.setSize ((size_t) juce::jlimit<juce::int64> (0, SettingsFile::maximumBytes + 1, (juce::int64) info.st_size + 1));
    size_t total = 0;

    for (;;)
    {
        if (total == data.getSize())
        {
            if (total > (size_t) SettingsFile::maximumBytes)
                break;

            data.setSize (juce::jmin ((size_t) SettingsFile::maximumBytes + 1, total * 2 + 4096));
        }

        const auto count = ::read (descriptor, static_cast<char*> (data.getData()) + total, data.getSize() - total);

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            break;

        total += (size_t) count;
    }

    ::close (descriptor);
    data.setSize (total);
   #endif

    if (data.getSize() > (size_t) SettingsFile::maximumBytes)
        contents.refusal = tooLarge();
    else
        contents.readable = true;
}

/** The values of JUCE's binary form: a count, then key and value strings. */
void readBinaryValues (juce::InputStream& in, Contents& contents)
{
    for (auto count = in.readInt(); --count >= 0 && ! in.isExhausted();)
    {
        const auto key = in.readString();
        const auto value = in.readString();

        if (! contents.add (key, value))
            return;
    }
}

/** The values the bytes hold, as JUCE's reader takes them from each form. */
void decode (const juce::MemoryBlock& data, Contents& contents)
{
    const auto magic = data.getSize() >= 4 ? (int) juce::ByteOrder::littleEndianInt (data.getData()) : 0;

    if (magic == plainMagic)
    {
        juce::MemoryInputStream in (static_cast<const char*> (data.getData()) + 4, data.getSize() - 4, false);
        readBinaryValues (in, contents);
        return;
    }

    if (magic == compressedMagic)
    {
        juce::MemoryInputStream compressed (static_cast<const char*> (data.getData()) + 4, data.getSize() - 4, false);
        juce::GZIPDecompressorInputStream inflating (compressed);
        juce::MemoryOutputStream inflated;
        char buffer[8192];

        while (! inflating.isExhausted())
        {
            const auto count = inflating.read (buffer, (int) sizeof (buffer));

            if (count <= 0)
                break;

            inflated.write (buffer, (size_t) count);

            if (inflated.getDataSize() > (size_t) SettingsFile::maximumBytes)
            {
                contents.refusal = "its content inflates to more than " + juce::String (SettingsFile::maximumBytes / 1024) + " kB";
                return;
            }
        }

        juce::MemoryInputStream in (inflated.getData(), inflated.getDataSize(), false);
        readBinaryValues (in, contents);
        return;
    }

    // The XML form: what is not a document of ours is no settings file (defaults, left in place).
    const auto document = lumidra::parseXmlBytes (data.getData(), data.getSize());

    if (document == nullptr || ! document->hasTagName ("PROPERTIES"))
    {
        contents.readable = false;
        return;
    }

    for (auto* element : document->getChildWithTagNameIterator ("VALUE"))
    {
        const auto* child = element->getFirstChildElement();

        if (! contents.add (element->getStringAttribute ("name"),
                            child != nullptr ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                             : element->getStringAttribute ("val")))
            return;
    }
}

Contents look (const juce::File& file)
{
    Contents contents;
    juce::MemoryBlock data;
    readBounded (file, contents, data);

    if (contents.readable)
        decode (data, contents);

    return contents;
}

/** Whether the key is one of the plug-ins' own, whose values the bound never drops. */
bool isOwnKey (const juce::String& key)
{
    return key == "FirstRun" || key == "uiScale";
}

/** The bytes a value takes in the binary form: its key's and its value's, each with its end. The
    bytes held are counted and written as they are: JUCE's own count stops at the first byte that
    is no UTF-8 (a file of another program's writing can hold one), and its writeString then
    writes that many bytes without their end, which shifts every value after it. */
size_t entryBytes (const juce::String& key, const juce::String& value)
{
    return std::strlen (key.toRawUTF8()) + 1 + std::strlen (value.toRawUTF8()) + 1;
}

/** JUCE's binary form of the values at `indices` (a count, then key and value strings): what a
    compressed file inflates to. */
juce::MemoryBlock binaryForm (const juce::StringPairArray& values, const std::vector<int>& indices)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) indices.size());

    for (const auto i : indices)
        for (const auto* text : { values.getAllKeys()[i].toRawUTF8(), values.getAllValues()[i].toRawUTF8() })
            out.write (text, std::strlen (text) + 1);

    return out.getMemoryBlock();
}

/** The compressed file holding that binary form, as juce::PropertiesFile writes it. */
juce::MemoryBlock compressedFile (const juce::MemoryBlock& binary)
{
    juce::MemoryOutputStream out;
    out.writeInt (compressedMagic);

    {
        juce::GZIPCompressorOutputStream zipped (out, 9);
        zipped.write (binary.getData(), binary.getSize());
    }   // ends the stream

    return out.getMemoryBlock();
}

/** Drops values until what is held is what a save writes and a read takes whole: at most
    maximumKeys of them, whose binary form (what the compressed file inflates to) and compressed
    file each come to at most maximumBytes. The plug-ins' own values are kept first, then those
    named in `preferred`, then the rest, each in the order held; a value that does not fit is
    dropped and the next one tried. Returns the compressed file of the values kept, the bytes a
    save writes. */
juce::MemoryBlock keepWithinBounds (juce::StringPairArray& values, const std::unordered_set<juce::String>& preferred)
{
    const auto count = values.size();
    const auto& keys = values.getAllKeys();
    const auto& texts = values.getAllValues();
    std::vector<int> byRank;
    byRank.reserve ((size_t) count);

    for (int r = 0; r <= 2; ++r)
        for (int i = 0; i < count; ++i)
            if ((isOwnKey (keys[i]) ? 0 : preferred.count (keys[i]) != 0 ? 1 : 2) == r)
                byRank.push_back (i);

    std::vector<int> kept;   // in byRank's order
    size_t inflatedBytes = 4;   // the count

    for (const auto i : byRank)
    {
        const auto bytes = entryBytes (keys[i], texts[i]);

        if ((int) kept.size() < SettingsFile::maximumKeys && inflatedBytes + bytes <= (size_t) SettingsFile::maximumBytes)
        {
            kept.push_back (i);
            inflatedBytes += bytes;
        }
    }

    for (;;)
    {
        auto inHeldOrder = kept;
        std::sort (inHeldOrder.begin(), inHeldOrder.end());
        auto bytes = compressedFile (binaryForm (values, inHeldOrder));

        if (bytes.getSize() <= (size_t) SettingsFile::maximumBytes)
        {
            std::vector<bool> keep ((size_t) count, false);

            for (const auto i : kept)
                keep[(size_t) i] = true;

            for (int i = count; --i >= 0;)
                if (! keep[(size_t) i])
                    values.remove (i);

            return bytes;
        }

        // Only bytes that do not compress (no text) come out of deflate larger than they went in,
        // by a few bytes per block: the values kept last go, until as many bytes as that excess.
        const auto excess = bytes.getSize() - (size_t) SettingsFile::maximumBytes;

        for (size_t dropped = 0; dropped < excess && ! kept.empty(); kept.pop_back())
            dropped += entryBytes (keys[kept.back()], texts[kept.back()]);
    }
}


/** Puts `bytes` in place of the file: written to a new file beside it, which replaces it only once
    every write, the flush to the disk and the close succeeded. A write that fails part way (a full
    disk, a file-size limit) leaves the file as it was, and the new one is removed. */
bool replaceWithBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    juce::TemporaryFile temporary (file);   // removes the new file unless it took the old one's place

   #if JUCE_WINDOWS
    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (bytes.getData(), bytes.getSize()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
   #else
    const auto path = temporary.getFile().getFullPathName();
    const int descriptor = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (descriptor < 0)
        return false;

    auto written = lumidra::writeAllToDescriptor (descriptor, bytes.getData(), bytes.getSize())
                     && ::fsync (descriptor) == 0;

    // A file system may report a failed write only when the file is closed.
    written = ::close (descriptor) == 0 && written;

    return written && std::rename (path.toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
   #endif
}

/** Renames `from` to `to` when `to` is free or a plain file (which it replaces); anything else
    there (a folder an earlier refusal kept, a link) is left as it is. Nothing is walked, read or
    deleted: a folder's entries may come from anywhere, and JUCE's iterator overruns its buffer on
    a name that is not UTF-8. */
bool renameUnlessTaken (const juce::File& from, const juce::File& to)
{
   #if JUCE_WINDOWS
    if (to.isDirectory() || (to.existsAsFile() && ! to.deleteFile()))
        return false;

    return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
   #else
    const auto source = from.getFullPathName().toRawUTF8();
    const auto target = to.getFullPathName().toRawUTF8();
    struct stat info;

    if (lstat (target, &info) == 0)
        return S_ISREG (info.st_mode) && std::rename (source, target) == 0;

    if (errno != ENOENT)
        return false;

    #if JUCE_LINUX && defined (RENAME_NOREPLACE)
    // Free a moment ago: whatever appears there meanwhile is kept.
    if (renameat2 (AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return true;

    if (errno != EINVAL && errno != ENOSYS)
        return false;
    #endif

    // A FIFO or a folder is moved as it is: File::moveFileTo would copy a folder's content.
    return std::rename (source, target) == 0;
   #endif
}

/** Moves a refused file aside; false when it could not be moved. */
bool setAside (const juce::File& file, const juce::String& reason)
{
    juce::File aside;

    for (int n = 1; n <= SettingsFile::asideNames && aside == juce::File(); ++n)
    {
        const auto candidate = file.getSiblingFile (file.getFileName() + ".refused" + (n > 1 ? "-" + juce::String (n) : juce::String()));

        if (renameUnlessTaken (file, candidate))
            aside = candidate;
    }

    const bool moved = aside != juce::File();

    qzfx::logDiagnostic ("Refused settings file '" + file.getFullPathName() + "' (" + reason + "): the settings start from their defaults"
                         + (moved ? "; the file is kept as '" + aside.getFullPathName() + "'" : juce::String ("; it could not be moved aside")));

    return moved;
}
} // namespace

bool SettingsFile::screenFile (const juce::File& file)
{
    const auto contents = look (file);
    return contents.refusal.isEmpty() || setAside (file, contents.refusal);
}

SettingsFile::SettingsFile()
    : file (getDefaultLocation()),
      loadedOk (reload()),
      changeWatcher (*this, file)
{
}

bool SettingsFile::reload()
{
    const juce::ScopedLock sl (getLock());
    auto contents = look (file);

    if (contents.refusal.isNotEmpty())
        return setAside (file, contents.refusal);

    if (! contents.exists)
        return true;

    // As JUCE's reload: values the file does not hold are kept, within the bound (the file's own
    // are within it, and win over those only this process still holds).
    auto& all = getAllProperties();
    std::unordered_set<juce::String> inFile;

    for (const auto& [key, value] : contents.values)
    {
        all.set (key, value);
        inFile.insert (key);
    }

    keepWithinBounds (all, inFile);
    return contents.readable;
}

bool SettingsFile::save()
{
    const juce::ScopedLock sl (getLock());

    // A read refuses a file beyond its bounds. What is dropped to stay within them (the plug-ins'
    // own values last) is dropped from what this process holds too, so that it holds what every
    // other reader gets.
    const auto bytes = keepWithinBounds (getAllProperties(), {});

    if (file == juce::File() || file.isDirectory() || ! file.getParentDirectory().createDirectory()
        || ! replaceWithBytes (file, bytes))
        return false;

    needsWriting = false;
    return true;
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock sl (getLock());
    return ! needsWriting || save();
}

bool SettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock sl (getLock());
    return needsWriting;
}

void SettingsFile::propertyChanged()
{
    sendChangeMessage();
    needsWriting = true;
    saveIfNeeded();
}

void SettingsFile::addChangeListener (juce::ChangeListener* listener)
{
    juce::ChangeBroadcaster::addChangeListener (listener);

    if (listener != nullptr && listeners.addIfNotAlreadyThere (listener) && listeners.size() == 1)
    {
        changeWatcher.catchUp();
        changeWatcher.startTimer (ChangeWatcher::periodMs);
    }
}

void SettingsFile::removeChangeListener (juce::ChangeListener* listener)
{
    juce::ChangeBroadcaster::removeChangeListener (listener);
    listeners.removeFirstMatchingValue (listener);

    if (listeners.isEmpty())
        changeWatcher.stopTimer();
}

SettingsFile::~SettingsFile()
{
    {
        const juce::ScopedLock sl (instanceLock);

        if (instance == this)
            instance = nullptr;
    }

    changeWatcher.stopTimer();
    saveIfNeeded();
}

SettingsFile::ChangeWatcher::ChangeWatcher (SettingsFile& o, const juce::File& f)
    : owner (o), file (f), lastStamp (stampOf (f))
{
}

SettingsFile::ChangeWatcher::Stamp SettingsFile::ChangeWatcher::stampOf (const juce::File& f)
{
    if (f == juce::File())
        return {};

   #if JUCE_LINUX || JUCE_BSD
    struct stat info;

    if (stat (f.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};

    return { (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec,
             (juce::uint64) info.st_ino,
             (juce::int64) info.st_size };
   #else
    if (! f.existsAsFile())
        return {};

    return { f.getLastModificationTime().toMilliseconds() * 1000000, 0, f.getSize() };
   #endif
}

void SettingsFile::ChangeWatcher::timerCallback()
{
    catchUp();
}

void SettingsFile::ChangeWatcher::catchUp()
{
    if (stampOf (file) == lastStamp)
        return;

    owner.reload();

    // Taken after the read, which may have moved a refused file aside.
    lastStamp = stampOf (file);
    owner.sendChangeMessage();
}
