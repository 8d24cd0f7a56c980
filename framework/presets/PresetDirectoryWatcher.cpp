#include "framework/presets/PresetDirectoryWatcher.h"

#include "fx/core/DiagnosticLog.h"
#include "fx/processor/PostedCalls.h"
#include "framework/presets/PresetFiles.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace
{
// Guards `instance`, `isConstructing`, `lastSerial` and every watcher's `users`; taken before a
// watcher's `lock`.
juce::CriticalSection instanceLock;
PresetDirectoryWatcher* instance = nullptr;
bool isConstructing = false;
juce::uint64 lastSerial = 0;

bool isMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

juce::int64 getModificationTime (const juce::File& file)
{
    struct stat info {};

    if (file.getFullPathName().isEmpty() || ::stat (lumidra::presets::pathToFileSystem (file.getFullPathName()).c_str(), &info) != 0)
        return 0;

    return (juce::int64) info.st_mtime * 1000;
}

/** The files of the sorted list `a` that the sorted list `b` lacks, in one merge. */
juce::Array<juce::File> missingFrom (const juce::Array<juce::File>& a, const juce::Array<juce::File>& b)
{
    juce::Array<juce::File> result;
    int j = 0;

    for (const auto& file : a)
    {
        while (j < b.size() && PresetDirectoryWatcher::isBefore (b.getReference (j), file))
            ++j;

        if (j == b.size() || PresetDirectoryWatcher::isBefore (file, b.getReference (j)))
            result.add (file);
    }

    return result;
}

void printDiagnostic (const juce::String& line)
{
    qzfx::logDiagnostic (line);
}
} // namespace

//==============================================================================
class PresetDirectoryWatcher::Thread : public juce::Thread
{
public:
    explicit Thread (PresetDirectoryWatcher& ownerToUse)
        : juce::Thread ("PresetDirectoryWatcher"), owner (ownerToUse)
    {
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            try
            {
                owner.update();
            }
            catch (const std::exception& e)
            {
                printDiagnostic ("Preset folder scan failed: " + juce::String (e.what()));
            }
            catch (...)
            {
                printDiagnostic ("Preset folder scan failed");
            }

            if (threadShouldExit())
                break;

            wait (scanIntervalMs);
        }
    }

private:
    PresetDirectoryWatcher& owner;
};

//==============================================================================
PresetDirectoryWatcher::PresetDirectoryWatcher()
    : serial (++lastSerial),   // instanceLock held (getInstance)
      thread (std::make_unique<Thread> (*this))
{
    lumidra::detail::primeWeakReference (this);

    // A missing or read-only home folder must not stop the plug-in: the folder is then only
    // watched by path, and saving reports the failure.
    try
    {
        lumidra::presets::getUserPresetsFolder();
    }
    catch (const std::exception& e)
    {
        printDiagnostic (e.what());
    }

    folders.add (lumidra::presets::getUserPresetsFolderPath());
    folders.add (lumidra::presets::getSharedPresetsFolder());

    quickLoadIndexes.add ({ lumidra::presets::getQuickLoadIndexPath (false), 0, false });
    quickLoadIndexes.add ({ lumidra::presets::getQuickLoadIndexPath (true), 0, false });

    thread->startThread (juce::Thread::Priority::low);
}

PresetDirectoryWatcher::~PresetDirectoryWatcher()
{
    // Waits however long it takes: the scan checks for the stop request between entries, but on a
    // busy machine or a slow file system the thread may not get there within any fixed bound, and
    // a thread JUCE kills after its timeout goes on to touch this object once it is freed. Nothing
    // the thread waits for is held here (never called inside a pass or a delivery).
    thread->stopThread (-1);

    {
        const juce::ScopedLock sl (instanceLock);

        if (instance == this)
            instance = nullptr;
    }

    masterReference.clear();
}

PresetDirectoryWatcher* PresetDirectoryWatcher::getInstance()
{
    const juce::ScopedLock sl (instanceLock);

    if (instance != nullptr)
        return instance;

    if (isConstructing)
        return nullptr;

    isConstructing = true;

    try
    {
        instance = new PresetDirectoryWatcher();
    }
    catch (...)
    {
        isConstructing = false;
        throw;
    }

    isConstructing = false;
    return instance;
}

PresetDirectoryWatcher* PresetDirectoryWatcher::getInstanceWithoutCreating()
{
    const juce::ScopedLock sl (instanceLock);
    return instance;
}

PresetDirectoryWatcher* PresetDirectoryWatcher::acquire()
{
    const juce::ScopedLock sl (instanceLock);
    auto* watcher = getInstance();

    if (watcher != nullptr)
        ++watcher->users;

    return watcher;
}

void PresetDirectoryWatcher::release (juce::uint64 watcherSerial, Listener* listenerToRemove)
{
    {
        const juce::ScopedLock sl (instanceLock);

        if (instance == nullptr || instance->serial != watcherSerial)
            return;

        if (listenerToRemove != nullptr)
        {
            const juce::ScopedLock sl2 (instance->lock);
            instance->listeners.remove (listenerToRemove);
        }

        if (instance->users > 0)
            --instance->users;
    }

    releaseIfUnused();
}

void PresetDirectoryWatcher::releaseIfUnused()
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! isMessageThread())
    {
        juce::MessageManager::callAsync ([] { releaseIfUnused(); });
        return;
    }

    PresetDirectoryWatcher* unused = nullptr;

    {
        const juce::ScopedLock sl (instanceLock);

        if (instance == nullptr)
            return;

        const juce::ScopedLock sl2 (instance->lock);

        if (instance->users > 0 || ! instance->listeners.isEmpty())
            return;

        if (instance->deliveryDepth > 0)
        {
            // Called from inside a delivery: the delivery still uses the watcher.
            juce::MessageManager::callAsync ([] { releaseIfUnused(); });
            return;
        }

        unused = instance;
        instance = nullptr;
    }

    delete unused;
}

//==============================================================================
bool PresetDirectoryWatcher::isBefore (const juce::File& a, const juce::File& b)
{
    return PresetFolderScan::isBefore (a, b);
}

bool PresetDirectoryWatcher::shouldStopScanning() const
{
    return thread->threadShouldExit();
}

bool PresetDirectoryWatcher::acceptFile (const juce::File& file, int& filesRead)
{
    const auto path = file.getFullPathName();
    const auto modified = getModificationTime (file);
    const auto rejected = rejectedFiles.find (path);

    if (rejected != rejectedFiles.end() && rejected->second == modified)
        return false;

    juce::String error;
    ++filesRead;

    // Only the head: the name comes from the file name, and the whole file is read when it loads,
    // so that a pass (the first one runs in an instance's constructor) costs little per file
    // however large the files are.
    if (lumidra::presets::looksLikePresetFile (file, error))
    {
        if (rejected != rejectedFiles.end())
            rejectedFiles.erase (rejected);

        return true;
    }

    rejectedFiles[path] = modified;
    printDiagnostic ("Skipping preset file '" + path + "': " + error);
    return false;
}

void PresetDirectoryWatcher::update()
{
    // A listener's own pass during a delivery holds `lock`; waiting for a pass in progress, which
    // takes `lock` after the scan lock, would deadlock. That pass brings the news anyway.
    if (deliveryDepth.load() > 0 && isMessageThread())
    {
        if (! scanLock.tryEnter())
            return;
    }
    else
    {
        scanLock.enter();
    }

    bool deliverHere = false;

    try
    {
        deliverHere = runPass();
    }
    catch (...)
    {
        scanLock.exit();
        throw;
    }

    // The scan lock is released first: listeners may start passes of their own.
    scanLock.exit();

    if (deliverHere)
        deliverPending();
}

bool PresetDirectoryWatcher::runPass()
{
    if (! scan.run (getFolders(), [this] { return shouldStopScanning(); }))
        return false;

    auto statistics = scan.getStatistics();

    if (statistics.truncated != truncationReported)
    {
        truncationReported = statistics.truncated;

        if (truncationReported)
            printDiagnostic ("Preset folder scan stopped after " + juce::String (PresetFolderScan::maximumEntriesPerPass)
                             + " entries: presets beyond them are not listed");
    }

    const auto& found = scan.getFiles();

    // Rejected files that changed are read again; those that are gone are forgotten, so that a
    // new file of that name is checked afresh.
    bool rejectedChanged = false;

    for (auto it = rejectedFiles.begin(); it != rejectedFiles.end();)
    {
        const juce::File file (it->first);

        if (! std::binary_search (found.begin(), found.end(), file, isBefore))
        {
            it = rejectedFiles.erase (it);
            continue;
        }

        rejectedChanged = rejectedChanged || getModificationTime (file) != it->second;
        ++it;
    }

    // Both lists are sorted: one merge tells the files already listed (not read again) from the
    // new ones, which are checked.
    juce::Array<juce::File> newFiles;
    bool filesChanged = false;

    if (scan.hasChanged() || rejectedChanged)
    {
        // Only passes change `files`, and they hold the scan lock: reading it needs no `lock`.
        const auto& listed = files;
        newFiles.ensureStorageAllocated (found.size());
        int j = 0;

        for (const auto& file : found)
        {
            while (j < listed.size() && isBefore (listed.getReference (j), file))
                ++j;

            if (j < listed.size() && listed.getReference (j) == file)
            {
                newFiles.add (file);
                continue;
            }

            if (shouldStopScanning())
                return false;

            if (acceptFile (file, statistics.filesRead))
                newFiles.add (file);
        }

        filesChanged = newFiles != listed;
    }

    {
        const juce::ScopedLock sl (lock);

        if (filesChanged)
        {
            files = std::move (newFiles);
            ++filesGeneration;
        }

        for (auto& index : quickLoadIndexes)
        {
            const auto modified = getModificationTime (index.file);

            if (modified != index.lastModificationTime)
            {
                index.lastModificationTime = modified;
                index.notificationPending = true;
            }
        }

        lastPass = statistics;

        if (! hasPendingDelivery())
            return false;

        if (isMessageThread())
            return true;

        postDelivery();
        return false;
    }
}

bool PresetDirectoryWatcher::hasPendingDelivery() const
{
    if (filesGeneration != deliveredGeneration)
        return true;

    for (const auto& index : quickLoadIndexes)
        if (index.notificationPending)
            return true;

    return false;
}

void PresetDirectoryWatcher::postDelivery()
{
    if (deliveryPosted)
        return;

    deliveryPosted = true;
    callAsyncSafe (this, [] (PresetDirectoryWatcher* watcher) { watcher->deliverPending(); });
}

void PresetDirectoryWatcher::deliverPending()
{
    const juce::ScopedLock sl (lock);
    ++deliveryDepth;
    const struct DepthRestorer { std::atomic<int>& d; ~DepthRestorer() { --d; } } restoreDepth { deliveryDepth };

    deliveryPosted = false;

    juce::Array<juce::File> added, removed;

    if (deliveredGeneration != filesGeneration)
    {
        // Both lists are sorted: one merge finds what went and what came.
        removed = missingFrom (deliveredFiles, files);
        added = missingFrom (files, deliveredFiles);

        // Recorded before the listeners run, so that a pass they start compares with this state.
        deliveredFiles = files;
        deliveredGeneration = filesGeneration;
    }

    if (! added.isEmpty() || ! removed.isEmpty())
    {
        listeners.call ([&] (Listener& l)
        {
            try
            {
                l.presetFilesChanged (added, removed);
            }
            catch (const std::exception& e)
            {
                printDiagnostic ("Preset list update failed: " + juce::String (e.what()));
            }
            catch (...)
            {
                printDiagnostic ("Preset list update failed");
            }
        });
    }

    for (int i = 0; i < quickLoadIndexes.size(); ++i)
    {
        if (! quickLoadIndexes.getReference (i).notificationPending)
            continue;

        quickLoadIndexes.getReference (i).notificationPending = false;
        const auto indexFile = quickLoadIndexes.getReference (i).file;

        listeners.call ([&] (Listener& l)
        {
            try
            {
                l.quickLoadIndexChanged (indexFile);
            }
            catch (const std::exception& e)
            {
                printDiagnostic ("Quick-load index update failed: " + juce::String (e.what()));
            }
            catch (...)
            {
                printDiagnostic ("Quick-load index update failed");
            }
        });
    }
}

//==============================================================================
void PresetDirectoryWatcher::addListener (Listener* listener)
{
    const juce::ScopedLock sl (lock);
    listeners.add (listener);
}

void PresetDirectoryWatcher::removeListener (Listener* listener)
{
    const juce::ScopedLock sl (lock);
    listeners.remove (listener);
}

juce::Array<juce::File> PresetDirectoryWatcher::getFiles() const
{
    const juce::ScopedLock sl (lock);
    return files;
}

juce::Array<juce::File> PresetDirectoryWatcher::getQuickLoadIndexFiles() const
{
    const juce::ScopedLock sl (lock);
    juce::Array<juce::File> result;

    for (const auto& index : quickLoadIndexes)
        result.add (index.file);

    return result;
}

PresetDirectoryWatcher::PassStatistics PresetDirectoryWatcher::getLastPassStatistics() const
{
    const juce::ScopedLock sl (lock);
    return lastPass;
}

juce::Array<juce::File> PresetDirectoryWatcher::getFolders() const
{
    const juce::ScopedLock sl (lock);
    return folders;
}

bool PresetDirectoryWatcher::isThreadRunning() const
{
    return thread->isThreadRunning();
}
