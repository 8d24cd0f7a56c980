#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

/** The walk over the preset folders that PresetDirectoryWatcher repeats every two seconds: the
    preset files ("*.Tarmelpr", ignoring case, not hidden) in the folders and their subfolders.

    A pass is bounded whatever the folders hold: folders deeper than maximumFolderDepth are not
    entered; each real folder is listed once (so link loops end); a symbolic link to a folder is
    followed only when it leads into one of the scanned folders or to a folder that holds preset
    files in its top level or the level below (a look at up to linkProbeEntries entries); and a
    pass visits at most maximumEntriesPerPass entries (what lies beyond is not listed). Files are
    reported by the path through which they were reached.

    Listings are kept between passes: a folder whose times and inode are as they were when it was
    listed (and were old enough then that a change within the same tick of a coarse file system
    clock cannot hide behind them) is not read again, so a pass over an unchanged tree costs one
    stat per folder and builds nothing.

    Not thread-safe: the watcher runs one pass at a time. */
class PresetFolderScan
{
public:
    /** Folder levels below a scanned folder that are still entered. */
    static constexpr int maximumFolderDepth = 16;

    /** Folder entries one pass visits at most (read afresh, taken from an earlier listing or
        looked at behind a link). */
    static constexpr int maximumEntriesPerPass = 200000;

    /** Entries looked at behind a link to a folder outside the scanned folders. */
    static constexpr int linkProbeEntries = 256;

    /** What one pass did. */
    struct Statistics
    {
        /** Folder entries counted against maximumEntriesPerPass. */
        int entriesVisited = 0;
        /** Folders read afresh, and folders whose earlier listing still held. */
        int foldersListed = 0;
        int foldersReused = 0;
        /** Links to folders outside the scanned folders that were looked into, and the links of
            the pass that were not followed. */
        int linksProbed = 0;
        int linksNotFollowed = 0;
        /** Preset files read to check that they are preset documents (counted by the watcher). */
        int filesRead = 0;
        /** The pass stopped at maximumEntriesPerPass. */
        bool truncated = false;
    };

    /** A scan that visits at most `entryLimit` entries per pass. */
    explicit PresetFolderScan (int entryLimit = maximumEntriesPerPass);
    ~PresetFolderScan();

    /** One pass over the folders, in order. False when shouldStop returned true during it; the
        result of the previous pass stays then. */
    bool run (const juce::Array<juce::File>& folders, const std::function<bool()>& shouldStop);

    /** The preset files of the last complete pass, sorted by isBefore, each once. */
    const juce::Array<juce::File>& getFiles() const noexcept;

    /** Whether the last pass read any folder afresh or lost one, so that its files may differ
        from the pass before. */
    bool hasChanged() const noexcept;

    const Statistics& getStatistics() const noexcept;

    /** The order of the file list: paths compared ignoring case (character by character on their
        upper case), ties broken by exact comparison, so that it is a total order consistent with
        the (case-sensitive) file equality here. */
    static bool isBefore (const juce::File& a, const juce::File& b);

private:
    struct State;
    std::unique_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (PresetFolderScan)
};
