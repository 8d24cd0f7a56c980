#include "framework/SettingsFile.h"

#if JUCE_LINUX || JUCE_BSD
 #include <sys/stat.h>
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

SettingsFile::SettingsFile()
    : juce::PropertiesFile (getDefaultLocation(), getOptions()),
      changeWatcher (*this, getFile())
{
}

void SettingsFile::addChangeListener (juce::ChangeListener* listener)
{
    juce::PropertiesFile::addChangeListener (listener);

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
    const auto stamp = stampOf (file);

    if (stamp == lastStamp)
        return;

    lastStamp = stamp;
    owner.reload();
    owner.sendChangeMessage();
}
