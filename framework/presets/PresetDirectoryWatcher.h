#pragma once

#include "framework/presets/PresetFolderListener.h"
#include "framework/presets/PresetFolderScan.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <memory>

/** The process-wide watcher of the preset folders: the user presets folder and the shared folder
    (see PresetFiles.h). Its thread rescans both every two seconds and watches the modification
    times of the two quick-load index files; every registered PresetFolderListener hears, on the
    message thread, which preset files appeared or disappeared and which index file changed. It
    knows its listeners only through that interface.

    Notifications carry no snapshot of their own: a pass off the message thread only posts a
    request, and the delivery on the message thread compares the latest scan with what the
    listeners were last told. So a posted delivery and a direct one (a pass run on the message
    thread) can never leave the listeners with a stale list, whatever order they run in.

    A preset file whose head does not open a preset document (lumidra::presets::looksLikePresetFile)
    is left out of the list, with one diagnostic line, until its modification time changes. Only
    that bounded head is read here; the whole file is parsed when the preset loads, which reports a
    fault further on.

    The walk itself is PresetFolderScan's: bounded whatever the folders hold, and close to free
    while nothing changes. A pass takes `lock` only to publish its result, never while it walks
    the folders or reads files.

    The watcher lives while it has users or listeners: a user takes it with acquire() and gives it
    back with release(); when the last one has, the watcher stops its thread and is deleted on the
    message thread (at the latest at JUCE's shutdown). Users may come and go on any threads at
    once: a watcher a user has acquired is never deleted under it, and a user whose watcher JUCE's
    shutdown deleted (a disorderly end) gives back nothing to a newer one. */
class PresetDirectoryWatcher : private juce::DeletedAtShutdown
{
public:
    /** Message thread, `lock` held: see PresetFolderListener.h. */
    using Listener = PresetFolderListener;

    /** One watched quick-load index. */
    struct QuickLoadIndexState
    {
        juce::File file;
        /** Milliseconds since 1970; 0 while the file is absent. */
        juce::int64 lastModificationTime = 0;
        /** A change that the listeners have not heard of yet. */
        bool notificationPending = false;
    };

    /** Milliseconds between two scans of the thread. */
    static constexpr int scanIntervalMs = 2000;

    /** What the last complete pass did. */
    using PassStatistics = PresetFolderScan::Statistics;

    ~PresetDirectoryWatcher() override;

    /** The watcher, created (and its thread started) on the first call. Returns null when called
        from within the watcher's own construction. */
    static PresetDirectoryWatcher* getInstance();

    /** The watcher if it exists; never creates it. */
    static PresetDirectoryWatcher* getInstanceWithoutCreating();

    /** The watcher, created on the first call, kept for the caller until it calls release() with
        the watcher's serial (getSerial()). Any thread. Returns null when called from within the
        watcher's own construction. */
    static PresetDirectoryWatcher* acquire();

    /** Gives back what acquire() took, unregistering the listener first when given; nothing when
        the watcher of that serial is gone already. Then releaseIfUnused(). Any thread. */
    static void release (juce::uint64 serial, Listener* listenerToRemove = nullptr);

    /** Stops the thread and deletes the watcher if it has no user and no listener. Safe from any
        thread; the deletion itself always happens on the message thread, outside any delivery. */
    static void releaseIfUnused();

    /** Tells this watcher from any other made before or after it in the process. */
    juce::uint64 getSerial() const noexcept   { return serial; }

    /** One scan and notification pass. Safe from any thread. On the message thread the listeners
        are called before it returns; elsewhere the delivery is posted to the message thread.
        Passes are serialised by a lock of their own, so a pass waits for one in progress (both
        bounded); a listener's own call during a delivery skips the scan if another pass runs. */
    void update();

    /** The figures of the last complete pass (takes `lock`). */
    PassStatistics getLastPassStatistics() const;

    /** Register or unregister a listener (message thread; takes `lock`). Adding twice does
        nothing; removal during a delivery is safe. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** The preset files found by the last scan, sorted (takes `lock`). */
    juce::Array<juce::File> getFiles() const;

    /** The watched index files: the shared one, then the user one. */
    juce::Array<juce::File> getQuickLoadIndexFiles() const;

    /** The scanned folders: the user presets folder, then the shared folder. */
    juce::Array<juce::File> getFolders() const;

    bool isThreadRunning() const;

    /** The order of the file list: paths compared ignoring case, ties broken by exact comparison,
        so that it is a total order consistent with the (case-sensitive) file equality here. */
    static bool isBefore (const juce::File& a, const juce::File& b);

    /** Guards everything but the thread and the scan's own state. Held only briefly by a pass
        (never during the folder walk or file reads), so unregistering never waits for a scan.
        Recursive: a listener called from a delivery may run another pass. A listener's owner may
        hold it around its registration and its first reading of the lists, so that no delivery
        falls in between. Order: the scan lock and the instance lock come before it; a pass started
        by a listener while it is held only tries for the scan lock. */
    juce::CriticalSection lock;

private:
    class Thread;

    PresetDirectoryWatcher();

    /** The scan and the update of the state (scan lock held); true when the listeners are to be
        called at once, on this (the message) thread. */
    bool runPass();
    bool shouldStopScanning() const;
    bool acceptFile (const juce::File& file, int& filesRead);
    bool hasPendingDelivery() const;
    void deliverPending();
    void postDelivery();

    const juce::uint64 serial;
    /** Users that acquired the watcher and have not released it; guarded by the instance lock. */
    int users = 0;
    juce::ListenerList<Listener> listeners;
    std::unique_ptr<Thread> thread;
    juce::Array<juce::File> folders;
    juce::Array<juce::File> files;
    juce::Array<juce::File> deliveredFiles;
    /** Counts changes of `files`; the listeners have heard of every change up to `deliveredGeneration`. */
    juce::uint64 filesGeneration = 0, deliveredGeneration = 0;
    juce::Array<QuickLoadIndexState> quickLoadIndexes;
    PassStatistics lastPass;
    bool deliveryPosted = false;
    std::atomic<int> deliveryDepth { 0 };

    /** Serialises passes and guards `scan` and `rejectedFiles`; taken before `lock`. */
    juce::CriticalSection scanLock;
    PresetFolderScan scan;
    bool truncationReported = false;
    std::map<juce::String, juce::int64> rejectedFiles;

public:
    /** Lets posted deliveries detect a deleted watcher. */
    juce::WeakReference<PresetDirectoryWatcher>::Master masterReference;

private:
    friend class juce::WeakReference<PresetDirectoryWatcher>;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetDirectoryWatcher)
};
