/*
 * Keeps a sorted list of readable preset files under the user and shared preset folders. One
 * low-priority thread rescans them until asked to stop. On the message thread, listeners are told
 * which files were added or removed and which quick-load index files changed. One shared instance
 * is made on demand by getInstance and deleted by releaseIfUnused once no listener is left.
 * update() builds the list under the watcher's lock, and deliverPending() compares it with the
 * list listeners last saw.
 */
#include "framework/PresetDirectoryWatcher.h"

#include "fx/DiagnosticLog.h"
#include "fx/PostedCalls.h"
#include "framework/PresetFiles.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace
{
// Guarded by instanceLock. The flag is set while getInstance builds the watcher.
juce::CriticalSection instanceLock;
PresetDirectoryWatcher* instance = nullptr;
bool isConstructing = false;

/** Deeper folders than this are not scanned (a guard against pathological trees). */
constexpr int maximumFolderDepth = 32;

bool isMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

// Returns 0 for an empty path or a missing file, so an index appearing or vanishing counts as a
// change of time.
juce::int64 getModificationTime (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.exists())
        return 0;

    return file.getLastModificationTime().toMilliseconds();
}

// POSIX realpath resolves links and allocates its result with malloc, hence the free. An empty
// result means the folder could not be resolved.
juce::String getRealPath (const juce::File& folder)
{
    if (auto* resolved = ::realpath (folder.getFullPathName().toRawUTF8(), nullptr))
    {
        juce::String result { juce::CharPointer_UTF8 (resolved) };
        std::free (resolved);
        return result;
    }

    return {};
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

    // Scans, then waits scanIntervalMs or until woken. An exception in one pass is logged and the
    // next pass runs, so the loop ends only on a stop request.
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
    : thread (std::make_unique<Thread> (*this))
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

    // Each index starts at time 0 with no pending notice, so the first pass flags every index file
    // that exists.
    quickLoadIndexes.add ({ lumidra::presets::getQuickLoadIndexPath (false), 0, false });
    quickLoadIndexes.add ({ lumidra::presets::getQuickLoadIndexPath (true), 0, false });

    // Started last, because the thread's first pass reads the folders and indexes at once.
    thread->startThread (juce::Thread::Priority::low);
}

PresetDirectoryWatcher::~PresetDirectoryWatcher()
{
    // The scan checks for the stop request between entries, so this never has to kill the thread.
    thread->stopThread (1000);

    {
        // The slot is cleared only if it still points here, since releaseIfUnused clears it before
        // deleting.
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

    // Reached only by a nested call on the constructing thread, because the lock is re-entrant and
    // other threads wait. That call gets null rather than a second watcher.
    if (isConstructing)
        return nullptr;

    isConstructing = true;

    // A constructor that throws leaves no instance and clears the flag, so a later call tries
    // again.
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

void PresetDirectoryWatcher::releaseIfUnused()
{
    // Where a message thread exists, deletion happens only there; from any other thread the call
    // is reposted.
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

        if (! instance->listeners.isEmpty())
            return;

        if (instance->deliveryDepth > 0)
        {
            // Called from inside a delivery: the delivery still uses the watcher.
            juce::MessageManager::callAsync ([] { releaseIfUnused(); });
            return;
        }

        // The delete runs after both locks are released, because the destructor stops the thread,
        // whose pass may be waiting for the watcher's lock.
        unused = instance;
        instance = nullptr;
    }

    delete unused;
}

//==============================================================================
bool PresetDirectoryWatcher::isBefore (const juce::File& a, const juce::File& b)
{
    // Case-insensitive order first, ties broken by exact comparison, so the order is total: a.xml
    // < B.xml < b.xml. Every binary search here relies on it.
    const auto& pa = a.getFullPathName();
    const auto& pb = b.getFullPathName();
    const auto ignoringCase = pa.toUpperCase().compare (pb.toUpperCase());

    return ignoringCase != 0 ? ignoringCase < 0 : pa.compare (pb) < 0;
}

bool PresetDirectoryWatcher::shouldStopScanning() const
{
    return thread->threadShouldExit();
}

bool PresetDirectoryWatcher::scanFolder (const juce::File& folder, int depth,
                                         std::map<juce::String, juce::int64>& seenRealPaths,
                                         juce::Array<juce::File>& result)
{
    // A folder deeper than the limit is left out but still returns true; only a stop request makes
    // a scan incomplete.
    if (depth > maximumFolderDepth)
        return true;

    // Each real folder is listed once, so links that loop back never recurse for ever.
    const auto realPath = getRealPath (folder);

    if (realPath.isEmpty() || seenRealPaths.count (realPath) != 0)
        return true;

    seenRealPaths[realPath] = depth;

    // The iterator is not recursive, so every subfolder goes through the depth and real-path
    // checks.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        if (shouldStopScanning())
            return false;

        const auto& file = entry.getFile();

        if (entry.isDirectory())
        {
            if (! scanFolder (file, depth + 1, seenRealPaths, result))
                return false;
        }
        else if (lumidra::presets::isPresetFileName (file.getFileName()))
        {
            result.add (file);
        }
    }

    return true;
}

bool PresetDirectoryWatcher::scan (juce::Array<juce::File>& result)
{
    std::map<juce::String, juce::int64> seenRealPaths;

    for (const auto& folder : folders)
        if (folder.isDirectory())
            if (! scanFolder (folder, 0, seenRealPaths, result))
                return false;

    // The sort puts duplicates side by side and lets the later lists be binary-searched.
    if (result.size() > 1)
        std::sort (result.begin(), result.end(), isBefore);

    // One file reached through two links appears twice: keep one.
    for (int i = result.size() - 1; i > 0; --i)
        if (result.getReference (i) == result.getReference (i - 1))
            result.remove (i);

    return true;
}

// A file rejected earlier is skipped while its modification time is unchanged. Otherwise it is
// parsed, and the result decides whether it leaves or joins rejectedFiles.
bool PresetDirectoryWatcher::acceptFile (const juce::File& file)
{
    // Files already listed are not read again: only new files are checked.
    if (std::binary_search (files.begin(), files.end(), file, isBefore))
        return true;

    const auto path = file.getFullPathName();
    const auto modified = getModificationTime (file);
    const auto rejected = rejectedFiles.find (path);

    if (rejected != rejectedFiles.end() && rejected->second == modified)
        return false;

    juce::String error;

    if (lumidra::presets::readPresetFile (file, error) != nullptr)
    {
        if (rejected != rejectedFiles.end())
            rejectedFiles.erase (rejected);

        return true;
    }

    // Because the time is kept, an edited file is read again on the next pass, while an untouched
    // broken one is logged only once.
    rejectedFiles[path] = modified;
    printDiagnostic ("Skipping preset file '" + path + "': " + error);
    return false;
}

void PresetDirectoryWatcher::update()
{
    // The whole pass holds the watcher's lock, so getFiles and listener changes wait for it.
    const juce::ScopedLock sl (lock);

    juce::Array<juce::File> found;

    // An interrupted scan or check returns before anything changes, keeping the previous list and
    // notices.
    if (! scan (found))
        return;

    juce::Array<juce::File> newFiles;
    newFiles.ensureStorageAllocated (found.size());

    for (const auto& file : found)
    {
        if (shouldStopScanning())
            return;

        if (acceptFile (file))
            newFiles.add (file);
    }

    // Forget rejected files that are gone, so that a new file of that name is checked afresh.
    for (auto it = rejectedFiles.begin(); it != rejectedFiles.end();)
    {
        if (std::binary_search (found.begin(), found.end(), juce::File (it->first), isBefore))
            ++it;
        else
            it = rejectedFiles.erase (it);
    }

    if (newFiles != files)
        files = std::move (newFiles);

    for (auto& index : quickLoadIndexes)
    {
        const auto modified = getModificationTime (index.file);

        if (modified != index.lastModificationTime)
        {
            index.lastModificationTime = modified;
            index.notificationPending = true;
        }
    }

    if (! hasPendingDelivery())
        return;

    if (isMessageThread())
        deliverPending();
    else
        postDelivery();
}

bool PresetDirectoryWatcher::hasPendingDelivery() const
{
    if (files != deliveredFiles)
        return true;

    for (const auto& index : quickLoadIndexes)
        if (index.notificationPending)
            return true;

    return false;
}

void PresetDirectoryWatcher::postDelivery()
{
    // Keeps at most one posted delivery pending, however many passes run before it; deliverPending
    // clears the flag.
    if (deliveryPosted)
        return;

    deliveryPosted = true;
    callAsyncSafe (this, [] (PresetDirectoryWatcher* watcher) { watcher->deliverPending(); });
}

void PresetDirectoryWatcher::deliverPending()
{
    const juce::ScopedLock sl (lock);
    // deliveryDepth lets releaseIfUnused, called from a listener, defer the delete rather than
    // free the watcher mid-call.
    const juce::ScopedValueSetter<int> depth (deliveryDepth, deliveryDepth + 1);

    deliveryPosted = false;

    // A file in deliveredFiles but not in files was removed, and one in files but not in
    // deliveredFiles was added; both lists are sorted.
    juce::Array<juce::File> added, removed;

    for (const auto& file : deliveredFiles)
        if (! std::binary_search (files.begin(), files.end(), file, isBefore))
            removed.add (file);

    for (const auto& file : files)
        if (! std::binary_search (deliveredFiles.begin(), deliveredFiles.end(), file, isBefore))
            added.add (file);

    // Recorded before the listeners run, so that a pass they start compares with this state.
    deliveredFiles = files;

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

        // Cleared before the call, so a delivery started from inside a listener does not repeat
        // this notice.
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
    // The lock is re-entrant, so a listener may add or remove itself from inside a delivery; other
    // threads wait for a running pass.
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

juce::Array<juce::File> PresetDirectoryWatcher::getFolders() const
{
    const juce::ScopedLock sl (lock);
    return folders;
}

bool PresetDirectoryWatcher::isThreadRunning() const
{
    return thread->isThreadRunning();
}
