/*
 * Keeps one shared settings file for the process: a per-user JUCE PropertiesFile in compressed
 * binary form, created on first use under a lock. Before JUCE reads the file, and again whenever
 * it changes, the file is screened: one that is too large, or whose compressed content inflates
 * past the limit, is renamed aside and the settings start from their defaults. ChangeWatcher
 * compares a stamp of the file (modification time, inode, size) on a timer that runs only while
 * listeners are registered. On a change it screens the file, reloads it when it is readable, and
 * broadcasts a change message either way.
 */
#include "framework/SettingsFile.h"

#include "fx/DiagnosticLog.h"

#if JUCE_LINUX || JUCE_BSD
 #include <sys/stat.h>
#endif

namespace
{
// Guards `instance` and `constructing`; JUCE's CriticalSection is recursive, so the same thread
// may take it again.
juce::CriticalSection instanceLock;
SettingsFile* instance = nullptr;
// Set while the constructor runs, so a nested getInstance call on the same thread gets null
// instead of building a second object.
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
        // When isWatching() reports false, each getInstance call runs a catch-up itself, so a file
        // changed on disk is picked up without the timer.
        instance->changeWatcher.catchUp();
    }

    return instance;
}

namespace
{
/** Why the file cannot be settings, or empty when it may be read. */
juce::String findReasonToRefuse (const juce::File& file)
{
    // An empty reason means the file may be read; a missing file is not refused, since JUCE then
    // starts from defaults.
    if (! file.existsAsFile())
        return {};

    if (file.getSize() > SettingsFile::maximumBytes)
        return "larger than " + juce::String (SettingsFile::maximumBytes / 1024) + " kB";

    juce::FileInputStream in (file);

    // A file that cannot be opened is not refused here.
    if (! in.openedOk())
        return {};

    // Read through the size limit, not to the end: the file may have grown since it was measured.
    juce::MemoryBlock data;

    // Asking for one byte more than the limit lets a file that grew after getSize() still show as
    // too large.
    if (in.readIntoMemoryBlock (data, SettingsFile::maximumBytes + 1) > (size_t) SettingsFile::maximumBytes)
        return "larger than " + juce::String (SettingsFile::maximumBytes / 1024) + " kB";

    // JUCE's compressed form: the magic number "CPRP", then zlib data.
    if (data.getSize() < 4 || juce::ByteOrder::littleEndianInt (data.getData()) != (juce::uint32) juce::ByteOrder::makeInt ('C', 'P', 'R', 'P'))
        return {};

    juce::MemoryInputStream compressed (static_cast<const char*> (data.getData()) + 4, data.getSize() - 4, false);
    juce::GZIPDecompressorInputStream inflated (compressed);
    char buffer[8192];
    juce::int64 total = 0;

    // Inflates in 8 kB chunks and stops as soon as the total passes the limit, so a small file
    // that expands enormously is never inflated in full; a read error just ends the count, and the
    // file is accepted.
    while (! inflated.isExhausted())
    {
        const auto count = inflated.read (buffer, (int) sizeof (buffer));

        if (count <= 0)
            break;

        total += count;

        if (total > SettingsFile::maximumBytes)
            return "its content inflates to more than " + juce::String (SettingsFile::maximumBytes / 1024) + " kB";
    }

    return {};
}
} // namespace

bool SettingsFile::screenFile (const juce::File& file)
{
    const auto reason = findReasonToRefuse (file);

    if (reason.isEmpty())
        return true;

    // "x.settings" is renamed to "x.settings.refused" beside it.
    const auto aside = file.getSiblingFile (file.getFileName() + ".refused");
    const bool moved = file.moveFileTo (aside);

    qzfx::logDiagnostic ("Refused settings file '" + file.getFullPathName() + "' (" + reason + "): the settings start from their defaults"
                         + (moved ? "; the file is kept as '" + aside.getFullPathName() + "'" : juce::String ("; it could not be moved aside")));

    // True only when the refused file is out of the way, so that nothing unreadable stays at the
    // settings path.
    return moved;
}

// The comma operator runs screenFile first and then passes getDefaultLocation() as the file; the
// watcher's first stamp is therefore taken after the screen.
SettingsFile::SettingsFile()
    // The file is screened before JUCE's constructor reads it.
    : juce::PropertiesFile ((screenFile (getDefaultLocation()), getDefaultLocation()), getOptions()),
      changeWatcher (*this, getFile())
{
}

void SettingsFile::addChangeListener (juce::ChangeListener* listener)
{
    juce::PropertiesFile::addChangeListener (listener);

    // JUCE's own list receives every listener, while `listeners` counts distinct ones; the first
    // one makes the watcher catch up to the current stamp and then starts polling.
    if (listener != nullptr && listeners.addIfNotAlreadyThere (listener) && listeners.size() == 1)
    {
        changeWatcher.catchUp();
        changeWatcher.startTimer (ChangeWatcher::periodMs);
    }
}

void SettingsFile::removeChangeListener (juce::ChangeListener* listener)
{
    juce::PropertiesFile::removeChangeListener (listener);
    listeners.removeFirstMatchingValue (listener);

    // Polling stops once the last listener has gone.
    if (listeners.isEmpty())
        changeWatcher.stopTimer();
}

SettingsFile::~SettingsFile()
{
    {
        const juce::ScopedLock sl (instanceLock);

        // Cleared only when this object is the registered one.
        if (instance == this)
            instance = nullptr;
    }

    changeWatcher.stopTimer();
}

SettingsFile::ChangeWatcher::ChangeWatcher (SettingsFile& o, const juce::File& f)
    : owner (o), file (f), lastStamp (stampOf (f))
{
}

// Stamp of the modification time in nanoseconds, the inode and the size; a rename over the file
// changes the inode even if time and size match. A missing or non-regular file gives the default
// stamp, so a deletion also counts as a change.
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

    // Elsewhere the time has only millisecond precision, scaled to nanoseconds, and the inode is
    // always 0.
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

    // The screen runs before the reload, so an oversized replacement is moved aside instead of
    // being read.
    const bool readable = screenFile (file);

    // Taken after the screen, which may have moved the file aside.
    lastStamp = stampOf (file);

    if (readable)
        owner.reload();

    // Listeners are told even when the file was refused, since the file they knew is gone.
    owner.sendChangeMessage();
}
