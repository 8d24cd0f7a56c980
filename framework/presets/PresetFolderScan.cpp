/*
 * Finds the preset files under the watched folders by walking them depth first, keeping each real
 * folder's listing between passes and reusing it while the folder's stamp is unchanged and the
 * listing was read after the folder had settled. A pass has an entry budget, a depth limit and a
 * stop callback checked per entry. A linked folder outside the watched roots is walked only if a
 * small probe of its top two levels finds preset files. After a completed walk, folders not
 * reached are forgotten and, when anything changed, the result is rebuilt, sorted and cleared of
 * duplicates. A stopped pass keeps the previous result.
 */
#include "framework/presets/PresetFolderScan.h"

#include "framework/presets/PresetFiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace
{
// The canonical absolute path with every link resolved, or an empty string when realpath fails (a
// missing path, for instance); realpath allocates the buffer, which is freed here.
std::string getRealPath (const std::string& path)
{
    if (auto* resolved = ::realpath (path.c_str(), nullptr))
    {
        std::string result (resolved);
        std::free (resolved);
        return result;
    }

    return {};
}

// Joins without doubling the separator: ("/a/", "x") and ("/a", "x") both give "/a/x"; an empty
// folder gives the name alone.
std::string joinPath (const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Compares by whole path components: with folder "/a/b", "/a/b/c" is inside but "/a/bc" is not; a
// folder ending in "/" (the root) holds every path with that prefix.
bool isInside (const std::string& path, const std::string& folder)
{
    return path == folder || (path.size() > folder.size() && path.compare (0, folder.size(), folder) == 0
                              && (folder.back() == '/' || path[folder.size()] == '/'));
}

/** What identifies one state of a folder's entries: any change of them (or of the folder's
    permissions) changes its change time; a folder replaced by another has another inode. */
struct FolderStamp
{
    juce::int64 modifiedNs = 0, changedNs = 0;
    juce::uint64 inode = 0, device = 0;

    bool operator== (const FolderStamp& o) const noexcept
    {
        return modifiedNs == o.modifiedNs && changedNs == o.changedNs && inode == o.inode && device == o.device;
    }

    bool operator!= (const FolderStamp& o) const noexcept   { return ! operator== (o); }
};

// Uses stat, which follows links, so a link to a folder is stamped as its target; returns false
// and leaves the stamp untouched when the path cannot be read or is not a folder.
bool stampFolder (const std::string& path, FolderStamp& stamp)
{
    struct stat info {};

    if (::stat (path.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return false;

    // Both times in nanoseconds since the epoch, the scale wallClockNs uses, so list can tell how
    // long ago the folder last changed.
    stamp = { (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec,
              (juce::int64) info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec,
              (juce::uint64) info.st_ino, (juce::uint64) info.st_dev };
    return true;
}

// Wall-clock rather than monotonic time, because it is compared with the file system's own time
// stamps.
juce::int64 wallClockNs()
{
    timespec now {};
    ::clock_gettime (CLOCK_REALTIME, &now);
    return (juce::int64) now.tv_sec * 1000000000 + now.tv_nsec;
}

/** A listing is trusted next time only if the folder's times were this far in the past when it
    was read: a change made within the same tick of a coarse file system clock leaves the times
    as they were, so a younger listing is read again at the next pass. */
constexpr juce::int64 settledFolderAgeNs = 2000000000;

enum class EntryKind { other, folder, file, link };

// Takes the type from the directory entry when the file system supplies it and asks lstat only for
// DT_UNKNOWN; lstat does not follow links, so a link stays a link and list decides what its target
// is.
EntryKind kindOf (const dirent& entry, const std::string& path)
{
    switch (entry.d_type)
    {
        case DT_DIR:    return EntryKind::folder;
        case DT_REG:    return EntryKind::file;
        case DT_LNK:    return EntryKind::link;
        case DT_UNKNOWN: break;
        default:        return EntryKind::other;
    }

    struct stat info {};

    if (::lstat (path.c_str(), &info) != 0)
        return EntryKind::other;

    return S_ISDIR (info.st_mode) ? EntryKind::folder
         : S_ISREG (info.st_mode) ? EntryKind::file
         : S_ISLNK (info.st_mode) ? EntryKind::link
                                  : EntryKind::other;
}

/** lumidra::presets::isPresetFileName on the raw bytes of a name (the extension is ASCII), so
    that walking a large folder makes no string per entry. */
bool isPresetName (const char* name)
{
    static const size_t extensionLength = std::strlen (lumidra::presets::fileExtension);
    const size_t length = std::strlen (name);

    // Needs at least one byte before the extension and no leading dot, so hidden files, a save's
    // temporary files among them, are never listed; the extension compares ignoring ASCII case.
    return length > extensionLength && name[0] != '.'
        && ::strcasecmp (name + length - extensionLength, lumidra::presets::fileExtension) == 0;
}

} // namespace

//==============================================================================
/** The folder listings of earlier passes, by real path, and the walk of one pass over them. */
struct PresetFolderScan::State
{
    struct Subfolder
    {
        std::string name, realPath;
        bool isLink = false;
        /** For a link outside the watched folders: whether its target looked like presets when
            its folder had `probedStamp`. */
        bool followed = true;
        FolderStamp probedStamp;
    };

    struct Listing
    {
        FolderStamp stamp;
        bool trusted = false;
        /** The listing stopped at the pass's entry limit. */
        bool truncated = false;
        // Every entry read, preset or not; a reused listing is charged this many entries again on
        // each pass.
        int entries = 0;
        std::vector<std::string> presetNames;
        std::vector<Subfolder> subfolders;
        // The pass that last reached this folder; 0 marks an entry operator[] has just created.
        juce::uint64 pass = 0;
    };

    // Keyed by real path, so one folder reached through several links shares a listing. std::map
    // keeps element addresses stable across insertion, which walk's reference and walkedFolders
    // rely on while the recursion adds entries.
    std::map<std::string, Listing> listings;
    juce::uint64 pass = 0;
    // The watched roots resolved, refreshed by each run; a linked folder under any of them is
    // walked without a probe.
    std::vector<std::string> rootRealPaths;

    /** The sorted result of the last walk, rebuilt only when a listing changed. */
    juce::Array<juce::File> found;
    bool hasFound = false;

    // One walk.
    std::set<std::string> visited;
    /** The folders of this walk with the path they were reached through: their files make the
        result, built only when something changed. */
    std::vector<std::pair<std::string, const Listing*>> walkedFolders;
    Statistics statistics;
    juce::int64 startNs = 0;
    bool changed = false, stopped = false;
    // Points at run's argument and is valid only during that run.
    const std::function<bool()>* shouldStop = nullptr;

    // Resets only the per-walk state; the listings, their stamps and cached probe answers survive
    // from pass to pass.
    void beginPass()
    {
        ++pass;
        visited.clear();
        walkedFolders.clear();
        statistics = {};
        startNs = wallClockNs();
        changed = stopped = false;
    }

    int entryLimit = maximumEntriesPerPass;

    // Can fall below zero after a link probe, which is why walk treats <= 0 as exhausted.
    int entriesLeft() const    { return entryLimit - statistics.entriesVisited; }

    // Rereads the folder from scratch and marks the pass changed even when the content turns out
    // the same, since nothing is compared with the old listing.
    void list (const std::string& realPath, const FolderStamp& stamp, Listing& listing)
    {
        listing = {};
        listing.stamp = stamp;
        ++statistics.foldersListed;
        changed = true;

        const int budget = entriesLeft();

        if (auto* dir = ::opendir (realPath.c_str()))
        {
            while (auto* entry = ::readdir (dir))
            {
                const char* name = entry->d_name;

                if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
                    continue;

                // Tested before counting, so a truncated listing holds exactly budget entries.
                if (listing.entries >= budget)
                {
                    listing.truncated = true;
                    break;
                }

                // Checked per entry so a huge folder still stops promptly; the partial listing is
                // left untrusted and run discards the pass.
                if ((*shouldStop)())
                {
                    stopped = true;
                    break;
                }

                ++listing.entries;
                const auto path = joinPath (realPath, name);

                switch (kindOf (*entry, path))
                {
                    case EntryKind::folder:
                        listing.subfolders.push_back ({ name, path, false, true, {} });
                        break;

                    case EntryKind::file:
                        if (isPresetName (name))
                            listing.presetNames.push_back (name);
                        break;

                    // stat follows the link: a link to a regular preset file is listed under its
                    // own name, a link to a folder becomes an unprobed subfolder at its resolved
                    // target, and a dangling link is skipped but still counted.
                    case EntryKind::link:
                    {
                        struct stat info {};

                        if (::stat (path.c_str(), &info) != 0)
                            break;

                        if (S_ISREG (info.st_mode) && isPresetName (name))
                        {
                            listing.presetNames.push_back (name);
                        }
                        else if (S_ISDIR (info.st_mode))
                        {
                            const auto target = getRealPath (path);

                            if (! target.empty())
                                listing.subfolders.push_back ({ name, target, true, false, {} });
                        }

                        break;
                    }

                    case EntryKind::other:
                        break;
                }
            }

            ::closedir (dir);
        }

        // Example: a folder last changed at 100.0 s, listed in a pass that started at 101.5 s, is
        // 1.5 s old, not over 2 s, so the next pass reads it again even with the same stamp;
        // listed at 102.5 s it would be trusted.
        listing.trusted = ! stopped && startNs - std::max (stamp.modifiedNs, stamp.changedNs) > settledFolderAgeNs;
    }

    /** Whether a linked folder outside the watched folders holds preset files in its top level or
        the level below, looking at no more than linkProbeEntries entries. */
    bool looksLikePresets (const std::string& realPath)
    {
        ++statistics.linksProbed;
        // Breadth first: level 0 is the target, level 1 its direct subfolders; folders found at
        // level 1 are queued but never opened. Links to folders are never queued, and a link with
        // a preset name counts without its target being checked.
        std::vector<std::string> queue { realPath };
        int looked = 0;

        for (size_t level = 0, i = 0; i < queue.size() && level < 2; ++level)
        {
            const auto levelEnd = queue.size();

            for (; i < levelEnd; ++i)
            {
                auto* dir = ::opendir (queue[i].c_str());

                if (dir == nullptr)
                    continue;

                bool seen = false;

                while (auto* entry = ::readdir (dir))
                {
                    const char* name = entry->d_name;

                    if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
                        continue;

                    if (++looked > linkProbeEntries || looked > entriesLeft())
                        break;

                    const auto path = joinPath (queue[i], name);
                    const auto kind = kindOf (*entry, path);

                    if ((kind == EntryKind::file || kind == EntryKind::link) && isPresetName (name))
                        seen = true;
                    else if (kind == EntryKind::folder)
                        queue.push_back (path);

                    if (seen)
                        break;
                }

                ::closedir (dir);

                if (seen || looked > linkProbeEntries)
                {
                    // Charges the pass for what the probe read, capped because looked can run one
                    // past linkProbeEntries.
                    statistics.entriesVisited += std::min (looked, linkProbeEntries);
                    return seen;
                }
            }
        }

        statistics.entriesVisited += std::min (looked, linkProbeEntries);
        return false;
    }

    bool isInsideWatchedFolder (const std::string& realPath) const
    {
        for (const auto& root : rootRealPaths)
            if (isInside (realPath, root))
                return true;

        return false;
    }

    void walk (const std::string& path, const std::string& realPath, int depth)
    {
        // The root is depth 0, so folders more than maximumFolderDepth levels below a root are
        // skipped; once stopped or out of budget nothing more is read.
        if (stopped || statistics.truncated || depth > maximumFolderDepth)
            return;

        // Each real folder once per pass: links that loop back end here.
        if (! visited.insert (realPath).second)
            return;

        FolderStamp stamp;

        // A folder that vanished or is no longer a folder stays in visited but is not reached, so
        // forgetUnvisited drops its old listing.
        if (! stampFolder (realPath, stamp))
            return;

        auto& listing = listings[realPath];

        // Example of the budget test: with 1000 entries allowed, 900 spent and a cached 150-entry
        // listing, the folder is reread and stops at 100, truncated.
        if (listing.pass != 0 && listing.trusted && listing.stamp == stamp && listing.entries <= entriesLeft())
            ++statistics.foldersReused;
        else
            list (realPath, stamp, listing);

        listing.pass = pass;
        statistics.entriesVisited += listing.entries;

        if (! listing.presetNames.empty())
            walkedFolders.emplace_back (path, &listing);

        // A truncated folder still contributes its files, but none of its subfolders is walked and
        // the rest of the pass ends.
        if (listing.truncated || entriesLeft() <= 0)
        {
            statistics.truncated = true;
            return;
        }

        for (auto& subfolder : listing.subfolders)
        {
            // A linked folder inside a watched root is walked like any folder; one outside is
            // walked only if the probe found presets. The answer is kept and probed again only
            // when the target's own stamp changes or the listing is reread, so a change only
            // inside the target's subfolders brings no new probe.
            if (subfolder.isLink && ! isInsideWatchedFolder (subfolder.realPath))
            {
                FolderStamp target;

                if (! stampFolder (subfolder.realPath, target))
                    continue;

                if (target != subfolder.probedStamp)
                {
                    subfolder.followed = looksLikePresets (subfolder.realPath);
                    subfolder.probedStamp = target;
                }

                if (! subfolder.followed)
                {
                    ++statistics.linksNotFollowed;
                    continue;
                }
            }

            // The child's path is built from the link's own name, so its files show under the
            // folder the user sees rather than the link's target.
            walk (joinPath (path, subfolder.name), subfolder.realPath, depth + 1);

            if (stopped || statistics.truncated)
                return;
        }
    }

    /** Forgets the listings of folders this pass did not reach; true if there were any. */
    bool forgetUnvisited()
    {
        bool any = false;

        // A dropped folder counts as a change because its files leave the result.
        for (auto it = listings.begin(); it != listings.end();)
        {
            if (it->second.pass != pass)
            {
                it = listings.erase (it);
                any = true;
            }
            else
            {
                ++it;
            }
        }

        return any;
    }
};


//==============================================================================
PresetFolderScan::PresetFolderScan (int entryLimit) : state (std::make_unique<State>())
{
    state->entryLimit = entryLimit;
}

PresetFolderScan::~PresetFolderScan() = default;

const juce::Array<juce::File>& PresetFolderScan::getFiles() const noexcept   { return state->found; }
// True after a run that read or dropped a listing or built the result for the first time; false
// after a stopped run.
bool PresetFolderScan::hasChanged() const noexcept                          { return state->changed; }
const PresetFolderScan::Statistics& PresetFolderScan::getStatistics() const noexcept { return state->statistics; }

bool PresetFolderScan::isBefore (const juce::File& a, const juce::File& b)
{
    const auto& pa = a.getFullPathName();
    const auto& pb = b.getFullPathName();
    const auto ignoringCase = pa.compareIgnoreCase (pb);

    // Ignoring case first keeps names that differ only in case together; the exact comparison
    // breaks ties, so equal paths end up adjacent for the duplicate removal in run.
    return ignoringCase != 0 ? ignoringCase < 0 : pa.compare (pb) < 0;
}

bool PresetFolderScan::run (const juce::Array<juce::File>& folders, const std::function<bool()>& shouldStop)
{
    auto& s = *state;
    s.beginPass();
    s.shouldStop = &shouldStop;

    std::vector<std::pair<std::string, std::string>> roots;
    s.rootRealPaths.clear();

    // A folder that does not exist or cannot be resolved is left out; its old listings are
    // forgotten unless another root reaches them.
    for (const auto& folder : folders)
    {
        const auto path = lumidra::presets::pathToFileSystem (folder.getFullPathName());
        const auto real = getRealPath (path);

        if (! real.empty())
        {
            roots.emplace_back (path, real);
            s.rootRealPaths.push_back (real);
        }
    }

    // One visited set spans all roots, so a root inside an earlier one is not listed again and its
    // files keep the paths reached through the earlier root.
    for (const auto& [path, real] : roots)
        s.walk (path, real, 0);

    // forgetUnvisited is skipped, so listings of folders this pass never reached survive to the
    // next pass.
    if (s.stopped)
    {
        s.changed = false;
        return false;
    }

    if (s.forgetUnvisited())
        s.changed = true;

    if (s.changed || ! s.hasFound)
    {
        juce::Array<juce::File> found;

        for (const auto& [folderPath, listing] : s.walkedFolders)
        {
            for (const auto& name : listing->presetNames)
            {
                const auto path = joinPath (folderPath, name);
                // Each byte path goes back to text through pathFromFileSystem, so bytes that are
                // not UTF-8 still name the same file.
                found.add (juce::File (lumidra::presets::pathFromFileSystem (path.c_str(), path.size())));
            }
        }

        std::sort (found.begin(), found.end(), isBefore);

        // One file reached through two links appears twice: keep one.
        for (int i = found.size() - 1; i > 0; --i)
            if (found.getReference (i) == found.getReference (i - 1))
                found.remove (i);

        s.found = std::move (found);
        // Set even when only hasFound forced the rebuild, so the first completed run always
        // reports a change.
        s.changed = true;
        s.hasFound = true;
    }

    // True for every pass that was not stopped, including one cut short by the entry limit
    // (statistics.truncated tells those apart).
    return true;
}
