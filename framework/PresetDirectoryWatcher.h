#pragma once

#include <juce_events/juce_events.h>

#include <map>
#include <memory>

/** The process-wide watcher of the preset folders: the user presets folder and the shared folder
    (see PresetFiles.h). Its thread rescans both every two seconds and watches the modification
    times of the two quick-load index files; every registered listener (one PresetManager per
    plug-in instance) hears, on the message thread, which preset files appeared or disappeared and
    which index file changed.

    Notifications carry no snapshot of their own: a pass off the message thread only posts a
    request, and the delivery on the message thread compares the latest scan with what the
    listeners were last told. So a posted delivery and a direct one (a pass run on the message
    thread) can never leave the listeners with a stale list, whatever order they run in.

    A preset file that cannot be read as a preset document is left out of the list, with one
    diagnostic line, until its modification time changes.

    The watcher lives while it has listeners: when the last one unregisters, releaseIfUnused()
    stops its thread and deletes it (at the latest at JUCE's shutdown). */
class PresetDirectoryWatcher : private juce::DeletedAtShutdown
{
public:
    /** Implemented by PresetManager. Called on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void presetFilesChanged (const juce::Array<juce::File>& addedFiles,
                                         const juce::Array<juce::File>& removedFiles) = 0;
        virtual void quickLoadIndexChanged (const juce::File& indexFile) = 0;
    };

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

    ~PresetDirectoryWatcher() override;

    /** The watcher, created (and its thread started) on the first call. Returns null when called
        from within the watcher's own construction. */
    static PresetDirectoryWatcher* getInstance();

    /** The watcher if it exists; never creates it. */
    static PresetDirectoryWatcher* getInstanceWithoutCreating();

    /** Stops the thread and deletes the watcher if no listener is registered. Called by each
        PresetManager after it has unregistered. Safe from any thread; the deletion itself always
        happens on the message thread, outside any delivery. */
    static void releaseIfUnused();

    /** One scan and notification pass. Safe from any thread. On the message thread the listeners
        are called before it returns; elsewhere the delivery is posted to the message thread. */
    void update();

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

    /** Guards everything but the thread. Recursive: a listener called from a pass may run
        another pass. PresetManager holds it around its registration. */
    juce::CriticalSection lock;

private:
    class Thread;

    PresetDirectoryWatcher();

    /** Lists the preset files of all folders into `result`, sorted. False when the thread was asked
        to stop during the scan. */
    bool scan (juce::Array<juce::File>& result);
    bool scanFolder (const juce::File& folder, int depth, std::map<juce::String, juce::int64>& seenRealPaths,
                     juce::Array<juce::File>& result);
    bool shouldStopScanning() const;
    bool acceptFile (const juce::File& file);
    bool hasPendingDelivery() const;
    void deliverPending();
    void postDelivery();

    juce::ListenerList<Listener> listeners;
    std::unique_ptr<Thread> thread;
    juce::Array<juce::File> folders;
    juce::Array<juce::File> files;
    juce::Array<juce::File> deliveredFiles;
    std::map<juce::String, juce::int64> rejectedFiles;
    juce::Array<QuickLoadIndexState> quickLoadIndexes;
    bool deliveryPosted = false;
    int deliveryDepth = 0;

public:
    /** Lets posted deliveries detect a deleted watcher. */
    juce::WeakReference<PresetDirectoryWatcher>::Master masterReference;

private:
    friend class juce::WeakReference<PresetDirectoryWatcher>;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetDirectoryWatcher)
};
