/*
 * Keeps one plugin instance's preset list (the built-in "Default" plus the files a shared
 * PresetDirectoryWatcher reports), the current preset, a "modified" flag and the quick-load slot
 * map, and loads or saves presets through a PresetTarget. The list, idsByFile, currentPreset and
 * quickLoadSlots are guarded by listLock, and listeners are called with it released. Parameter
 * changes are compared with a snapshot taken at each load, which sets the modified flag. Requests
 * from the real-time audio thread or other threads reach the message thread through the
 * state-change worker and callAsyncSafe, so listeners run there.
 */
#include "framework/presets/PresetManager.h"

#include "fx/core/DiagnosticLog.h"
#include "fx/processor/PostedCalls.h"
#include "framework/presets/PresetFiles.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace
{
// False when no MessageManager exists yet, so callers then post the notification instead of
// calling listeners directly.
bool isMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

/** Sets a flag for the lifetime of the object, exceptions included. */
struct ScopedFlag
{
    // The flag is cleared in the destructor, so a load that throws midway still re-enables change
    // tracking in audioProcessorParameterChanged.
    explicit ScopedFlag (std::atomic<bool>& f) : flag (f)  { flag = true; }
    ~ScopedFlag()                                          { flag = false; }

    std::atomic<bool>& flag;
};

// Id 1 lies below the range of file ids, which start at 1000. The file stays empty, and isFactory
// keeps the entry out of idsByFile in insertSorted. Rank 0 puts it first in the list.
PresetInfo makeDefaultPreset()
{
    PresetInfo preset;
    preset.id = 1;
    preset.group = "Factory Presets";
    preset.isUserPreset = false;
    preset.name = "Default";
    preset.isFactory = true;
    preset.isQuickLoad = false;
    return preset;
}
} // namespace

//==============================================================================
PresetManager::PresetManager (juce::AudioProcessor& processorToUse, PresetTarget& targetToUse)
    : processor (processorToUse),
      target (targetToUse),
      parameterSnapshot ((size_t) processorToUse.getParameters().size())
{
    lumidra::detail::primeWeakReference (this);
    // The worker is acquired and both jobs registered before anything can request them; the
    // destructor removes the same two jobs.
    stateChangeWorker = StateChangeWorker::acquire();
    stateChangeWorker->add (modifiedNotice);
    stateChangeWorker->add (loadRequest);
    lumidra::presets::setPluginName (processor.getName());

    {
        // Listed before the watcher reports any file, so currentPreset always starts as a valid
        // entry (id 1).
        const juce::ScopedLock sl (listLock);
        presets.add (makeDefaultPreset());
        currentPreset = presets.getFirst();
    }

    // Acquired: another instance's end on another thread may otherwise delete the watcher
    // before this one has registered with it.
    watcher = PresetDirectoryWatcher::acquire();

    // Without a watcher the list holds only "Default" and never changes from file scans.
    if (watcher != nullptr)
    {
        // Kept so the destructor releases the instance acquired here, even if another watcher has
        // been made since.
        watcherSerial = watcher->getSerial();

        try
        {
            // A pass now, so the file list read below is current. A throwing constructor runs no
            // destructor, so the acquired reference is released here before the exception goes on.
            watcher->update();
        }
        catch (...)
        {
            PresetDirectoryWatcher::release (watcherSerial);
            throw;
        }

        // The watcher's lock is held while registering and while reading its lists, so this
        // listener starts from the file list it was registered against.
        const juce::ScopedLock sl (watcher->lock);
        watcher->addListener (this);

        try
        {
            // Every current file counts as added and none as removed. A failure is only logged, so
            // construction still completes with at least "Default".
            presetFilesChanged (watcher->getFiles(), {});

            // quickLoadIndexChanged ignores any file that is neither index path, so handing it
            // every reported file is harmless.
            for (const auto& indexFile : watcher->getQuickLoadIndexFiles())
                quickLoadIndexChanged (indexFile);
        }
        catch (const std::exception& e)
        {
            qzfx::logDiagnostic ("Preset list update failed: " + juce::String (e.what()));
        }
    }

    // Cleared and the snapshot taken after the initial list is built, as the baseline for the
    // first comparison in audioProcessorParameterChanged.
    presetModified = false;
    recordAllParameters();

    // Registered last, so nothing done during construction counts as a parameter change.
    processor.addListener (this);
}

PresetManager::~PresetManager()
{
    processor.removeListener (this);
    stateChangeWorker->remove (modifiedNotice);
    stateChangeWorker->remove (loadRequest);

    // The watcher normally outlives every manager; at a disorderly shutdown it may be gone (and
    // another made since): the serial tells.
    if (watcher != nullptr)
        PresetDirectoryWatcher::release (watcherSerial, this);

    // Pending fade jobs hold a WeakReference to this manager; after this they find null and skip
    // the load.
    masterReference.clear();
}

//==============================================================================
PresetInfo PresetManager::findPreset (int id) const
{
    const juce::ScopedLock sl (listLock);
    return findPresetLocked (id);
}

// The caller must hold listLock. A linear search that returns the not-found value (id 0) when no
// entry has the id.
PresetInfo PresetManager::findPresetLocked (int id) const
{
    for (const auto& preset : presets)
        if (preset.id == id)
            return preset;

    return {};
}

// An empty group matches only entries that are not quick-load presets. The first match in list
// order wins, and list order is comesBefore, so lower ranks win.
PresetInfo PresetManager::findPreset (const juce::String& group, const juce::String& name) const
{
    const juce::ScopedLock sl (listLock);

    for (const auto& preset : presets)
    {
        if (! preset.name.equalsIgnoreCase (name))
            continue;

        if (group.isEmpty() ? ! preset.isQuickLoad : preset.group.equalsIgnoreCase (group))
            return preset;
    }

    return {};
}

// idsByFile is keyed by the exact full path string, so the lookup is case-sensitive even where the
// file system is not.
PresetInfo PresetManager::findPresetByFile (const juce::File& file) const
{
    const juce::ScopedLock sl (listLock);
    const auto it = idsByFile.find (file.getFullPathName());
    return it != idsByFile.end() ? findPresetLocked (it->second) : PresetInfo {};
}

juce::Array<PresetInfo> PresetManager::getPresets() const
{
    const juce::ScopedLock sl (listLock);
    return presets;
}

PresetInfo PresetManager::getCurrentPreset() const
{
    const juce::ScopedLock sl (listLock);
    return currentPreset;
}

std::map<int, int> PresetManager::getQuickLoadSlots() const
{
    const juce::ScopedLock sl (listLock);
    return quickLoadSlots;
}

// Quick-load entries sort last whatever their other flags: a user quick-load preset has
// isUserPreset set but still gets rank 100. Shared presets (neither factory nor user) get 2.
int PresetManager::getRank (const PresetInfo& preset) noexcept
{
    if (preset.isQuickLoad)     return 100;
    if (preset.isFactory)       return 0;
    if (preset.isUserPreset)    return 1;
    return 2;
}

// Rank first, then group, then name, both natural and ignoring case, so "Pad 2" comes before "Pad
// 10". Entries differing only in case compare equal and keep their insertion order.
bool PresetManager::comesBefore (const PresetInfo& a, const PresetInfo& b)
{
    const auto rankA = getRank (a), rankB = getRank (b);

    if (rankA != rankB)
        return rankA < rankB;

    if (const auto byGroup = a.group.compareNatural (b.group, false); byGroup != 0)
        return byGroup < 0;

    return a.name.compareNatural (b.name, false) < 0;
}

void PresetManager::insertSorted (const PresetInfo& preset)
{
    // After every entry that compares equal, so equal entries keep the order they came in.
    const auto position = std::upper_bound (presets.begin(), presets.end(), preset, comesBefore);
    presets.insert ((int) (position - presets.begin()), preset);

    // "Default" has no file and so no idsByFile entry.
    if (! preset.isFactory)
        idsByFile[preset.file] = preset.id;
}

// Precondition: no new entry's file is already in idsByFile; presetFilesChanged filters them out.
void PresetManager::insertAllSorted (std::vector<PresetInfo>& newEntries)
{
    // The same order as inserting them one by one: sorted among themselves in arrival order, and
    // after the listed entries that compare equal. One merge instead of a search and a move per
    // entry keeps large folders linear.
    std::stable_sort (newEntries.begin(), newEntries.end(), comesBefore);

    std::vector<PresetInfo> merged;
    merged.reserve ((size_t) presets.size() + newEntries.size());
    // On ties std::merge takes from the first range, so listed entries stay ahead of equal new
    // ones.
    std::merge (presets.begin(), presets.end(), newEntries.begin(), newEntries.end(), std::back_inserter (merged), comesBefore);

    // clearQuick keeps the storage, and the reservation below covers the merged size in one
    // allocation.
    presets.clearQuick();
    presets.ensureStorageAllocated ((int) merged.size());

    for (auto& entry : merged)
        presets.add (std::move (entry));

    // newEntries still hold their own copies, since merged was filled by copying.
    for (const auto& entry : newEntries)
        idsByFile[entry.file] = entry.id;
}

//==============================================================================
void PresetManager::recordParameter (int index, float value)
{
    // An index outside the snapshot taken at construction is ignored.
    if (juce::isPositiveAndBelow (index, (int) parameterSnapshot.size()))
        parameterSnapshot[(size_t) index].store (value);
}

// The baseline that later parameter changes are compared with.
void PresetManager::recordAllParameters()
{
    const auto& parameters = processor.getParameters();

    for (int i = 0; i < parameters.size(); ++i)
        recordParameter (i, parameters.getUnchecked (i)->getValue());
}

juce::Array<float> PresetManager::getParameterSnapshot() const
{
    juce::Array<float> values;

    for (const auto& value : parameterSnapshot)
        values.add (value.load());

    return values;
}

// Of factory entries only "Default" loads; any other name returns with nothing changed.
void PresetManager::loadPreset (const PresetInfo& preset)
{
    if (preset.isFactory)
    {
        if (preset.name != "Default")
            return;

        const ScopedFlag loading (isLoading);

        // Only parameters that presets load get their recorded value reset to the default; the
        // others keep their snapshot value.
        target.resetParametersToDefault();

        const auto& parameters = processor.getParameters();

        for (int i = 0; i < parameters.size(); ++i)
            if (target.isParameterLoadedFromPreset (i))
                recordParameter (i, parameters.getUnchecked (i)->getDefaultValue());

        return;
    }

    qzfx::logInformation ("Loading " + preset.file);

    juce::String error;
    // Read and parsed before the flag is set, so a file that fails to parse throws before any
    // parameter is touched.
    auto document = lumidra::presets::readPresetFile (juce::File (preset.file), error);

    if (document == nullptr)
        throw PresetException ("Error when parsing '" + preset.file + "': " + error);

    const ScopedFlag loading (isLoading);

    // Parameter callbacks during the load are ignored through isLoading, and the snapshot is
    // retaken afterwards as the new baseline.
    target.loadStateXml (*document, 1);
    recordAllParameters();
}

void PresetManager::setCurrentPreset (int id)
{
    // The real-time audio thread neither reads the file, allocates nor calls listeners: it hands
    // the id to the message thread, through the worker (posting allocates).
    if (target.isOnRealtimeAudioThread())
    {
        // Overwrites any request not yet taken, so of several quick calls only the latest id is
        // loaded.
        requestedPresetId = id;
        stateChangeWorker->request (loadRequest);
        return;
    }

    // An unknown id throws here, before the current preset or the flag changes.
    const auto preset = findPreset (id);

    if (preset.id == 0)
        throw PresetException ("Invalid preset id");

    // With a fade the load runs later, but the current preset and the cleared flag are set right
    // away below. The lambda keeps its own copy of the entry.
    if (loadWithFade)
    {
        // The load runs later on the message thread; nobody is there to catch a failure.
        target.enqueueStateChangeWithFade ([weak = juce::WeakReference<PresetManager> (this), preset]
        {
            // Null once the manager is destroyed; the job then does nothing.
            if (auto* manager = weak.get())
            {
                try
                {
                    manager->loadPreset (preset);
                }
                catch (const std::exception& e)
                {
                    qzfx::logDiagnostic ("Preset load failed: " + juce::String (e.what()));
                }
                catch (...)
                {
                    qzfx::logDiagnostic ("Preset load failed");
                }
            }
        });
    }
    else
    {
        loadPreset (preset);
    }

    {
        const juce::ScopedLock sl (listLock);
        currentPreset = preset;
    }

    presetModified = false;

    // Listeners are only ever called on the message thread.
    if (isMessageThread())
        notifyPresetChanged();
    else
        callAsyncSafe (this, [] (PresetManager* manager) { manager->notifyPresetChanged(); });
}

// Runs on the worker and only posts; on the message thread setCurrentPreset is not on the audio
// thread and loads directly.
void PresetManager::LoadRequest::runStateChangeJob()
{
    callAsyncSafe (&manager, [] (PresetManager* m)
    {
        // Of several requests made before this call runs, the last one loads.
        const auto id = m->requestedPresetId.exchange (0);

        // Zero means an earlier call already took the id: requests for 5 then 7 leave 7, the first
        // call to run loads 7, and any later one finds 0 and returns.
        if (id == 0)
            return;

        try
        {
            // An invalid id, or a parse error without a fade, is logged, since no caller waits on
            // this call.
            m->setCurrentPreset (id);
        }
        catch (const PresetException& e)
        {
            qzfx::logDiagnostic ("Preset load failed: " + juce::String (e.what()));
        }
    });
}

// Makes an entry current without loading it. When not modified the snapshot is retaken, so later
// changes compare with the values as they stand. When modified the snapshot stays, and changes are
// ignored anyway while the flag is set.
void PresetManager::setCurrentPresetWithoutChangingParameters (int id, bool isModified)
{
    const auto preset = findPreset (id);

    if (preset.id == 0)
        throw PresetException ("Invalid preset id");

    {
        const juce::ScopedLock sl (listLock);
        currentPreset = preset;
    }

    presetModified = isModified;

    if (! isModified)
        recordAllParameters();

    if (isMessageThread())
        notifyPresetChanged();
    else
        callAsyncSafe (this, [] (PresetManager* manager) { manager->notifyPresetChanged(); });
}

// The current preset and the flag are read when the call runs, so a posted call reports the state
// at that time.
void PresetManager::notifyPresetChanged()
{
    const auto preset = getCurrentPreset();
    const bool modified = presetModified.load();

    listeners.call ([&] (PresetChangeListener& l) { l.presetChanged (preset); });
    listeners.call ([&] (PresetChangeListener& l) { l.presetModifiedChanged (modified); });
}

// Off the message thread the notice goes through the worker, since posting allocates and this may
// be called from the audio thread.
void PresetManager::setPresetIsModified()
{
    presetModified = true;

    if (isMessageThread())
        postModifiedNotice();
    else
        stateChangeWorker->request (modifiedNotice);
}

void PresetManager::ModifiedNotice::runStateChangeJob()
{
    manager.postModifiedNotice();
}

void PresetManager::postModifiedNotice()
{
    // The value is read when the call runs: a load in between has cleared the flag again.
    callAsyncSafe (this, [] (PresetManager* manager)
    {
        const bool modified = manager->presetModified.load();
        manager->listeners.call ([modified] (PresetChangeListener& l) { l.presetModifiedChanged (modified); });
    });
}

// Both flags are tested first, so while loading or already modified a change costs no further
// work.
void PresetManager::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue)
{
    if (isLoading || presetModified)
        return;

    if (! target.isParameterStoredInPreset (parameterIndex))
        return;

    // An index outside the snapshot is compared with 0.
    const float recorded = juce::isPositiveAndBelow (parameterIndex, (int) parameterSnapshot.size())
                               ? parameterSnapshot[(size_t) parameterIndex].load()
                               : 0.0f;

    // A tolerance on the normalised value: recorded 0.5 and new 0.500004 differ by 4e-6, below
    // 1e-5, so the preset stays unmodified. The flags are tested again because another thread may
    // have set them during the comparison.
    if (std::abs (newValue - recorded) > 1.0e-5f && ! isLoading && ! presetModified)
        setPresetIsModified();
}

//==============================================================================
void PresetManager::savePreset (const juce::String& typedName)
{
    // What the user typed may end in blanks; the file name never does.
    const auto name = typedName.trim();
    // The path comes from the trimmed name; the block below may redirect it to a listed file.
    auto file = getUserPresetFile (name);

    // A listed file whose name is not valid UTF-8 shows a replacement character where its odd
    // bytes are: saving under the name it shows writes that file, not a new one.
    if (name.containsChar (0xfffd))
    {
        const juce::ScopedLock sl (listLock);

        for (const auto& preset : presets)
        {
            // The parent-folder test limits the match to entries in the same folder as the name's
            // own file, so an entry of the same name in a sub-folder is never overwritten.
            if (preset.isUserPreset && ! preset.isQuickLoad && preset.name == name
                && juce::File (preset.file).getParentDirectory() == file.getParentDirectory())
            {
                file = juce::File (preset.file);
                break;
            }
        }
    }

    // Written before the list is touched, so a failed write throws with the list unchanged.
    writeCurrentState (file);

    // The entry of the file just written: on a case-sensitive file system "pad" and "Pad" are
    // two files, so the lookup goes by file, not by name.
    PresetInfo entry;
    bool added = false;

    {
        const juce::ScopedLock sl (listLock);

        // An existing entry for the path is reused with its id, and the list is unchanged, so no
        // presetListChanged follows.
        if (const auto it = idsByFile.find (file.getFullPathName()); it != idsByFile.end())
        {
            entry = findPresetLocked (it->second);
        }
        else
        {
            // When the watcher later reports this path, presetFilesChanged skips it because
            // idsByFile already holds it.
            entry.id = nextPresetId++;
            entry.group = "User Presets";
            entry.isUserPreset = true;
            entry.name = name;
            entry.isFactory = false;
            entry.isQuickLoad = false;
            entry.file = file.getFullPathName();

            insertSorted (entry);
            added = true;
        }
    }

    // Called after listLock is released, as every listener call here is.
    if (added)
        listeners.call ([] (PresetChangeListener& l) { l.presetListChanged(); });

    makeSavedPresetCurrent (entry.id);
}

void PresetManager::overwritePreset (int id)
{
    const auto preset = findPreset (id);

    if (! preset.isValid())
        throw PresetException ("Invalid preset id");

    // The entry's own file, not the name's file in the top folder: a name may be listed from a
    // sub-folder, and the same name may lie in several.
    if (preset.isFactory || ! preset.isUserPreset || preset.file.isEmpty()
        || ! juce::File (preset.file).isAChildOf (lumidra::presets::getUserPresetsFolderPath()))
        throw PresetException ("Preset '" + preset.name + "' is not a user preset and cannot be overwritten");

    writeCurrentState (juce::File (preset.file));
    makeSavedPresetCurrent (preset.id);
}

void PresetManager::writeCurrentState (const juce::File& file)
{
    qzfx::logDiagnostic ("Saving " + file.getFullPathName());

    auto state = target.createStateXml (1);

    // A null state throws before any file is written.
    if (state == nullptr)
        throw PresetException ("Couldn't write to file '" + file.getFullPathName() + "'");

    lumidra::presets::writePresetFile (*state, file);
}

void PresetManager::makeSavedPresetCurrent (juce::int32 id)
{
    // The watcher reports removals only of files it has seen: without this pass, a preset deleted
    // before the next scan would stay in the list.
    if (watcher != nullptr)
        watcher->update();

    PresetInfo preset;

    {
        const juce::ScopedLock sl (listLock);
        // If the saved file's entry is gone by now, the current preset becomes the not-found
        // value.
        currentPreset = findPresetLocked (id);
        preset = currentPreset;
    }

    presetModified = false;

    listeners.call ([&] (PresetChangeListener& l) { l.presetChanged (preset); });
    listeners.call ([] (PresetChangeListener& l) { l.presetModifiedChanged (false); });
}

//==============================================================================
PresetManager::Folders PresetManager::Folders::current()
{
    // Resolved once per change report, so every file of a batch is classified against the same
    // folder paths.
    return { lumidra::presets::getQuickLoadFolder (false), lumidra::presets::getSharedPresetsFolder(),
             lumidra::presets::getQuickLoadFolder (true), lumidra::presets::getUserPresetsFolderPath() };
}

// Tested in this order, so a file under both the shared quick-load folder and the shared folder is
// classed as quick load. A file under shared/Bass/Deep gets group "Bass/Deep" with the platform
// separator. A file under none of the folders falls into "User Presets"; the assertion only checks
// this in debug builds.
PresetInfo PresetManager::makeEntryForFile (const juce::File& file, const Folders& folders)
{
    PresetInfo entry;
    entry.name = lumidra::presets::withReplacementCharacters (file.getFileNameWithoutExtension());
    entry.isFactory = false;
    entry.file = file.getFullPathName();

    if (file.isAChildOf (folders.sharedQuickLoad))
    {
        entry.group = "Quick Load";
        entry.isUserPreset = false;
        entry.isQuickLoad = true;
    }
    else if (file.isAChildOf (folders.shared))
    {
        entry.group = lumidra::presets::withReplacementCharacters (file.getParentDirectory().getRelativePathFrom (folders.shared));
        entry.isUserPreset = false;
        entry.isQuickLoad = false;
    }
    else if (file.isAChildOf (folders.userQuickLoad))
    {
        entry.group = "User Presets/Quick Load";
        entry.isUserPreset = true;
        entry.isQuickLoad = true;
    }
    else
    {
        jassert (file.isAChildOf (folders.user));
        entry.group = "User Presets";
        entry.isUserPreset = true;
        entry.isQuickLoad = false;
    }

    entry.id = nextPresetId++;
    return entry;
}

// Removals are applied before additions, so a path in both lists is removed and then listed again
// with a new id. A path repeated in addedFiles, or already listed, is added only once.
void PresetManager::presetFilesChanged (const juce::Array<juce::File>& addedFiles,
                                        const juce::Array<juce::File>& removedFiles)
{
    bool changed = false;
    const auto folders = Folders::current();
    const juce::ScopedLock sl (listLock);

    if (! removedFiles.isEmpty())
    {
        std::unordered_set<juce::String> gone;

        for (const auto& file : removedFiles)
        {
            const auto path = file.getFullPathName();

            if (idsByFile.erase (path) != 0)
                gone.insert (path);
        }

        if (! gone.empty())
        {
            // One pass over the list for every removed path, instead of one search per file.
            presets.removeIf ([&gone] (const PresetInfo& preset) { return ! preset.isFactory && gone.count (preset.file) != 0; });
            changed = true;
        }
    }

    if (! addedFiles.isEmpty())
    {
        std::unordered_set<juce::String> seen;
        std::vector<PresetInfo> newEntries;

        for (const auto& file : addedFiles)
        {
            const auto path = file.getFullPathName();

            if (idsByFile.count (path) == 0 && seen.insert (path).second)
                newEntries.push_back (makeEntryForFile (file, folders));
        }

        if (! newEntries.empty())
        {
            insertAllSorted (newEntries);
            changed = true;
        }
    }

    if (changed)
    {
        // Listeners run with listLock released, so they may call the getters; the lock is taken
        // again before the function returns.
        const juce::ScopedUnlock su (listLock);
        listeners.call ([] (PresetChangeListener& l) { l.presetListChanged(); });
    }
}

// Called for any reported index file; the slots are rebuilt from whichever index applies. A
// missing or unreadable index leaves an empty map, and listeners are told in every case except
// when the file is neither index path.
void PresetManager::quickLoadIndexChanged (const juce::File& indexFile)
{
    const auto sharedIndex = lumidra::presets::getQuickLoadIndexPath (false);
    const auto userIndex = lumidra::presets::getQuickLoadIndexPath (true);

    if (indexFile != sharedIndex && indexFile != userIndex)
        return;

    // The user index, when there is one, hides the shared one completely.
    const auto chosen = userIndex.existsAsFile() ? userIndex : sharedIndex;

    std::map<int, int> slots;
    std::vector<lumidra::presets::QuickLoadEntry> entries;

    if (chosen.existsAsFile())
    {
        juce::String error;

        if (auto root = lumidra::presets::readXmlFile (chosen, error))
            entries = lumidra::presets::parseQuickLoadIndex (*root);
    }

    {
        const juce::ScopedLock sl (listLock);

        // findPreset's rule with one pass over the list: the first entry of each name and group,
        // and of each name among the entries that are not quick-load presets, compared ignoring
        // case as equalsIgnoreCase does (by upper case).
        std::unordered_map<juce::String, int> byGroupAndName, byName;

        for (const auto& preset : presets)
        {
            const auto name = preset.name.toUpperCase();
            // U+FFFE between group and name keeps group "AB" with name "C" apart from group "A"
            // with name "BC". emplace keeps the first entry per key, matching findPreset's
            // first-match rule.
            byGroupAndName.emplace (preset.group.toUpperCase() + juce::String::charToString (0xfffe) + name, preset.id);

            if (! preset.isQuickLoad)
                byName.emplace (name, preset.id);
        }

        for (const auto& entry : entries)
        {
            const auto name = entry.name.toUpperCase();
            const auto found = entry.group.isEmpty() ? byName.find (name)
                                                     : byGroupAndName.find (entry.group.toUpperCase() + juce::String::charToString (0xfffe) + name);

            // Index entries that match no listed preset are dropped; a later entry for the same
            // slot replaces an earlier one.
            if (found != (entry.group.isEmpty() ? byName.end() : byGroupAndName.end()))
                slots[entry.slot] = found->second;
        }

        quickLoadSlots = std::move (slots);
    }

    listeners.call ([] (PresetChangeListener& l) { l.quickLoadSlotsChanged(); });
}

//==============================================================================
void PresetManager::addPresetChangeListener (PresetChangeListener* listener)
{
    listeners.add (listener);
}

void PresetManager::removePresetChangeListener (PresetChangeListener* listener)
{
    listeners.remove (listener);
}

//==============================================================================
juce::File PresetManager::getUserPresetsFolder()                       { return lumidra::presets::getUserPresetsFolder(); }
juce::File PresetManager::getSharedPresetsFolder()                     { return lumidra::presets::getSharedPresetsFolder(); }
juce::File PresetManager::getUserPresetFile (const juce::String& name) { return lumidra::presets::getUserPresetFile (name); }

juce::File PresetManager::getQuickLoadIndexFile (bool user)
{
    // The user index path is built from the user presets folder here; the shared one comes from
    // getQuickLoadIndexPath.
    if (user)
        return getUserPresetsFolder().getChildFile ("Quick Load").getChildFile ("index.xml");

    return lumidra::presets::getQuickLoadIndexPath (false);
}
