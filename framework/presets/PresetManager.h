#pragma once

#include "framework/presets/PresetChangeListener.h"
#include "framework/threads/StateChangeWorker.h"
#include "framework/presets/PresetDirectoryWatcher.h"
#include "framework/presets/PresetException.h"
#include "framework/presets/PresetFolderListener.h"
#include "framework/presets/PresetInfo.h"
#include "framework/presets/PresetTarget.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <unordered_map>
#include <vector>

/** The presets one plug-in instance knows: the built-in "Default" and every preset file of the
    user and shared folders (fed by the process-wide PresetDirectoryWatcher), the current preset,
    whether the parameters still match it (the modified flag) and the quick-load slot table.

    Created by the processor at the end of its init and deleted in its destructor. It reaches that
    processor only through its parameters and PresetTarget, and hears the watcher only as a
    PresetFolderListener: the processor calls the manager, the manager the watcher, never back.
    Failures are reported as PresetException.

    Threads: the list changes (watcher callbacks, saves) and loads (setCurrentPreset) run on
    the message thread. The lookups, the read accessors and
    setCurrentPresetWithoutChangingParameters may be called from any thread but the audio thread
    (a host restores state on its own thread); audioProcessorParameterChanged runs on whatever
    thread sets a parameter and only posts its notification.

    The list rule: the preset list, the file index, the current preset, the quick-load slots and
    the id counter are read and changed only under `listLock`, from every thread, and the
    accessors return copies. The lock is held for the copy or the change alone, never while a
    listener, the processor or the watcher is called, so it nests inside any other lock (the
    processing lock, the watcher's lock) and never around one.

    It keeps two jobs in one class on purpose: the list (entries, file index, slots) and the
    current preset with its modified flag. Each step of either reads or changes the other under
    that one lock (a rescan may remove or rename the current preset, a save inserts an entry and
    makes it current), and split in two the pair would need a lock order between them. */
class PresetManager : public juce::AudioProcessorListener,
                      public PresetFolderListener
{
public:
    using PresetInfo = ::PresetInfo;

    /** Scans the folders once (through the watcher), registers with the watcher, makes "Default"
        current and records every parameter's value. Both arguments are the owning processor, as
        JUCE's processor and as a PresetTarget. Never throws for a missing or unusable home
        folder: the instance then works without user presets. */
    PresetManager (juce::AudioProcessor& processorToUse, PresetTarget& targetToUse);
    ~PresetManager() override;

    //==============================================================================
    /** The entry with that id, or the not-found value (id 0). */
    PresetInfo findPreset (int id) const;

    /** The first entry, in list order, whose name and group equal the given ones ignoring case; an
        empty group matches every entry that is not a quick-load preset. */
    PresetInfo findPreset (const juce::String& group, const juce::String& name) const;

    /** The entry of exactly that file, or the not-found value. */
    PresetInfo findPresetByFile (const juce::File& file) const;

    /** Loads the preset into the processor and makes it current, not modified; the listeners
        hear of it on the message thread. Called on the processor's real-time audio thread, it
        only hands the id to the message thread, which loads it shortly (without allocating
        there; a failure is then logged, not thrown).
        @throws PresetException "Invalid preset id", or "Error when parsing '<path>': <reason>"
                for a file that cannot be read; nothing changes then. */
    void setCurrentPreset (int id);

    /** Makes the entry current without touching any parameter (undo of a load, host state).
        @throws PresetException "Invalid preset id" before anything changes. */
    void setCurrentPresetWithoutChangingParameters (int id, bool isModified);

    /** Sets the modified flag and posts one presetModifiedChanged to the listeners, which reports
        the flag's value at the time it is delivered. Any thread; off the message thread it posts
        through the state-change worker, so the audio thread allocates nothing here. */
    void setPresetIsModified();

    /** Writes the processor's preset document as "<name>.Tarmelpr" in the user presets folder,
        overwriting a file of that name, and makes that file's entry current (adding it when new).
        @throws PresetException for an unsafe name, a folder that cannot be made or a failed write;
                the list and the current preset are then unchanged. */
    void savePreset (const juce::String& name);

    /** Writes the processor's preset document over the file of the listed user preset with that
        id, wherever below the user presets folder it lies, and makes that entry current. An existing
        file, or the file a link of it names, is replaced only when it is a preset
        (lumidra::presets::writePresetFile). Message thread.
        @throws PresetException "Invalid preset id", "Preset '<name>' is not a user preset and
                cannot be overwritten", or a failed write; the list and the current preset are
                then unchanged. */
    void overwritePreset (int id);

    void addPresetChangeListener (PresetChangeListener* listener);
    void removePresetChangeListener (PresetChangeListener* listener);

    //==============================================================================
    // Copies, taken under the list rule (any thread but the audio thread).
    juce::Array<PresetInfo> getPresets() const;
    PresetInfo getCurrentPreset() const;
    bool isPresetModified() const noexcept                            { return presetModified.load(); }
    std::map<int, int> getQuickLoadSlots() const;
    /** The normalised parameter values recorded when the current preset was applied. */
    juce::Array<float> getParameterSnapshot() const;

    //==============================================================================
    // Folders (see PresetFiles.h).
    static juce::File getUserPresetsFolder();
    static juce::File getSharedPresetsFolder();
    static juce::File getQuickLoadIndexFile (bool user);
    static juce::File getUserPresetFile (const juce::String& name);

    //==============================================================================
    /** Preset order: rank (quick-load 100, factory 0, user 1, shared 2), then group and then
        name in natural order ignoring case. */
    static int getRank (const PresetInfo& preset) noexcept;
    static bool comesBefore (const PresetInfo& a, const PresetInfo& b);

    //==============================================================================
    /** The modification detector; runs on whatever thread changed the parameter. */
    void audioProcessorParameterChanged (juce::AudioProcessor* processor, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    /** Watcher callbacks (message thread). */
    void presetFilesChanged (const juce::Array<juce::File>& addedFiles,
                             const juce::Array<juce::File>& removedFiles) override;
    void quickLoadIndexChanged (const juce::File& indexFile) override;

    //==============================================================================
    /** When set, loads and their undos run behind the processor's state-change fade. Off in both
        plug-ins. */
    bool loadWithFade = false;

private:
    void loadPreset (const PresetInfo& preset);
    void recordParameter (int index, float value);
    void recordAllParameters();
    /** The folders that decide an entry's group, looked up once per batch of files. */
    struct Folders
    {
        juce::File sharedQuickLoad, shared, userQuickLoad, user;
        static Folders current();
    };

    /** The unlocked lookups and changes; `listLock` held. */
    PresetInfo findPresetLocked (int id) const;
    void insertSorted (const PresetInfo& preset);
    void insertAllSorted (std::vector<PresetInfo>& newEntries);
    PresetInfo makeEntryForFile (const juce::File& file, const Folders& folders);
    void notifyPresetChanged();
    /** The document of the processor written to the file (a save's first half). */
    void writeCurrentState (const juce::File& file);
    /** Makes the entry just saved current, not modified, after the watcher has seen the folder. */
    void makeSavedPresetCurrent (juce::int32 id);

    juce::AudioProcessor& processor;
    PresetTarget& target;

    /** Guards the members below it up to `nextPresetId` (see the list rule above). */
    juce::CriticalSection listLock;
    juce::Array<PresetInfo> presets;
    /** Every file entry's id by its full path, so that a batch of N files costs about N steps. */
    std::unordered_map<juce::String, juce::int32> idsByFile;
    PresetInfo currentPreset;
    std::map<int, int> quickLoadSlots;
    juce::int32 nextPresetId = 1000;

    std::vector<std::atomic<float>> parameterSnapshot;
    std::atomic<bool> presetModified { false };
    juce::ListenerList<PresetChangeListener> listeners;
    std::atomic<bool> isLoading { false };
    /** Acquired in the constructor, released in the destructor (by its serial). */
    PresetDirectoryWatcher* watcher = nullptr;
    juce::uint64 watcherSerial = 0;

    /** Posts the modified notice for a change made off the message thread (posting allocates). */
    struct ModifiedNotice : public StateChangeWorker::Client
    {
        explicit ModifiedNotice (PresetManager& m) : manager (m) {}
        void runStateChangeJob() override;
        PresetManager& manager;
    };

    ModifiedNotice modifiedNotice { *this };

    /** Loads on the message thread the preset the real-time audio thread asked for. */
    struct LoadRequest : public StateChangeWorker::Client
    {
        explicit LoadRequest (PresetManager& m) : manager (m) {}
        void runStateChangeJob() override;
        PresetManager& manager;
    };

    LoadRequest loadRequest { *this };
    std::atomic<int> requestedPresetId { 0 };
    std::shared_ptr<StateChangeWorker> stateChangeWorker;
    void postModifiedNotice();

public:
    /** Lets posted notifications detect a deleted manager. */
    juce::WeakReference<PresetManager>::Master masterReference;

private:
    friend class juce::WeakReference<PresetManager>;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};
