// The preset folder walk stays bounded whatever the folders hold (large trees behind links, link
// loops, deep chains, more entries than a pass may visit) and costs next to nothing while nothing
// changes.

#include "PresetTestProcessor.h"
#include "framework/presets/PresetFolderScan.h"

#include <gtest/gtest.h>

#include <thread>

using namespace lumidra;
using namespace lumidra::test;

namespace
{
/** A folder of `count` plain files (not presets), made once per test run: 50,000 files take a
    moment. */
juce::File largeTree (int count)
{
    static std::map<int, juce::File> made;

    if (auto it = made.find (count); it != made.end())
        return it->second;

    const auto folder = getTestHome().getChildFile ("large tree " + juce::String (count));
    folder.createDirectory();

    for (int i = 0; i < count; ++i)
    {
        const auto path = folder.getChildFile ("entry " + juce::String (i) + ".txt").getFullPathName();

        if (auto* f = std::fopen (path.toRawUTF8(), "w"))
            std::fclose (f);
    }

    made[count] = folder;
    return folder;
}

void link (const juce::File& target, const juce::File& linkFile)
{
    linkFile.getParentDirectory().createDirectory();
    ASSERT_TRUE (target.createSymbolicLink (linkFile, true)) << linkFile.getFullPathName();
}

juce::StringArray fileNames (const juce::Array<juce::File>& files)
{
    juce::StringArray names;

    for (const auto& f : files)
        names.add (f.getFileNameWithoutExtension());

    return names;
}

const auto never = [] { return false; };
} // namespace

class PresetFolderScanBounds : public PresetFolders
{
};

TEST_F (PresetFolderScanBounds, ALinkToALargeTreeWithoutPresetsIsNotFollowedAndInstantiationLooksAtLittle)
{
    writePreset (userFolder().getChildFile ("Mine.Tarmelpr"), 1.0f);
    link (largeTree (50000), userFolder().getChildFile ("Big"));
    link (juce::File ("/usr"), userFolder().getChildFile ("usr"));

    PresetTestProcessor processor;
    EXPECT_EQ (names (processor.presets()), juce::StringArray ({ "Default", "Mine" }));

    const auto pass = PresetDirectoryWatcher::getInstance()->getLastPassStatistics();
    EXPECT_EQ (pass.linksNotFollowed, 2);
    EXPECT_FALSE (pass.truncated);
    // The user folder's own entries (including the two links and the "Quick Load" folder if any)
    // plus at most one look behind each link.
    EXPECT_LE (pass.entriesVisited, 10 + 2 * PresetFolderScan::linkProbeEntries) << pass.entriesVisited;
}

TEST_F (PresetFolderScanBounds, LinkedFoldersThatHoldPresetsAreFollowedAndLoopsEndAfterOneVisitPerFolder)
{
    // A synced library elsewhere, linked in; presets one level down count too.
    const auto synced = root.getChildFile ("synced");
    writePreset (synced.getChildFile ("Pads/Warm.Tarmelpr"), 1.0f);
    writePreset (synced.getChildFile ("Lead.Tarmelpr"), 1.0f);
    link (synced, userFolder().getChildFile ("Library"));
    link (synced.getChildFile ("Lead.Tarmelpr"), userFolder().getChildFile ("Linked Lead.Tarmelpr"));

    // Loops: back to the user folder, to itself, and between two folders.
    writePreset (userFolder().getChildFile ("Loop/Inside.Tarmelpr"), 1.0f);
    link (userFolder(), userFolder().getChildFile ("Loop/back"));
    link (userFolder().getChildFile ("Loop"), userFolder().getChildFile ("Loop/self"));
    link (userFolder(), synced.getChildFile ("Pads/up"));

    PresetFolderScan scan;
    ASSERT_TRUE (scan.run ({ userFolder() }, never));

    EXPECT_EQ (fileNames (scan.getFiles()), juce::StringArray ({ "Lead", "Warm", "Linked Lead", "Inside" }));
    EXPECT_TRUE (scan.getFiles()[0].getFullPathName().contains ("/User Presets/Library/"))
        << "files are listed by the path they were reached through";

    // Four real folders: the user folder, Loop, synced, synced/Pads.
    EXPECT_EQ (scan.getStatistics().foldersListed, 4);
    EXPECT_EQ (scan.getStatistics().linksProbed, 1) << "links into the watched folder need no look";
}

TEST_F (PresetFolderScanBounds, DeepChainsStopAtTheDepthLimitAndAPassStopsAtItsEntryLimit)
{
    auto deep = userFolder();

    for (int level = 1; level <= PresetFolderScan::maximumFolderDepth + 4; ++level)
    {
        deep = deep.getChildFile ("d" + juce::String (level));
        writePreset (deep.getChildFile ("Level " + juce::String (level) + ".Tarmelpr"), 1.0f);
    }

    PresetFolderScan scan;
    ASSERT_TRUE (scan.run ({ userFolder() }, never));
    EXPECT_EQ (scan.getFiles().size(), PresetFolderScan::maximumFolderDepth);
    EXPECT_TRUE (fileNames (scan.getFiles()).contains ("Level " + juce::String (PresetFolderScan::maximumFolderDepth)));

    // A tree larger than a pass may visit, inside the folder itself: the pass stops at the limit
    // and lists what it saw before.
    const int limit = 5000;
    const auto big = userFolder().getChildFile ("Big");
    ASSERT_TRUE (big.createDirectory());

    for (int i = 0; i < limit + 1000; ++i)
        if (auto* f = std::fopen (big.getChildFile ("entry " + juce::String (i)).getFullPathName().toRawUTF8(), "w"))
            std::fclose (f);

    PresetFolderScan limited (limit);
    ASSERT_TRUE (limited.run ({ userFolder() }, never));
    EXPECT_TRUE (limited.getStatistics().truncated);
    EXPECT_LE (limited.getStatistics().entriesVisited, limit);
    EXPECT_LE (limited.getStatistics().foldersListed, 2 + PresetFolderScan::maximumFolderDepth);
}

TEST_F (PresetFolderScanBounds, AnUnchangedTreeIsNotListedAgainAndAChangeIsSeenAtTheNextPass)
{
    for (int group = 0; group < 5; ++group)
        for (int i = 0; i < 20; ++i)
            writePreset (userFolder().getChildFile ("Group " + juce::String (group) + "/P" + juce::String (i) + ".Tarmelpr"), 1.0f);

    PresetFolderScan scan;
    ASSERT_TRUE (scan.run ({ userFolder() }, never));
    EXPECT_EQ (scan.getFiles().size(), 100);

    // Listings of folders changed within the last two seconds are not trusted yet.
    std::this_thread::sleep_for (std::chrono::milliseconds (2100));
    ASSERT_TRUE (scan.run ({ userFolder() }, never));
    ASSERT_TRUE (scan.run ({ userFolder() }, never));
    EXPECT_EQ (scan.getStatistics().foldersListed, 0);
    EXPECT_EQ (scan.getStatistics().foldersReused, 6);
    EXPECT_FALSE (scan.hasChanged());
    EXPECT_EQ (scan.getFiles().size(), 100);

    // Adding, removing and renaming are each seen at once.
    writePreset (userFolder().getChildFile ("Group 3/New.Tarmelpr"), 1.0f);
    ASSERT_TRUE (userFolder().getChildFile ("Group 1/P0.Tarmelpr").deleteFile());
    ASSERT_TRUE (userFolder().getChildFile ("Group 4").moveFileTo (userFolder().getChildFile ("Group Four")));
    ASSERT_TRUE (scan.run ({ userFolder() }, never));
    EXPECT_TRUE (scan.hasChanged());
    EXPECT_EQ (scan.getFiles().size(), 100);
    EXPECT_TRUE (fileNames (scan.getFiles()).contains ("New"));
    EXPECT_TRUE (scan.getFiles().contains (userFolder().getChildFile ("Group Four/P7.Tarmelpr")));

    // A change right after a listing, within the same clock tick, is not lost either.
    for (int i = 0; i < 20; ++i)
    {
        const auto file = userFolder().getChildFile ("Group 0/Quick " + juce::String (i) + ".Tarmelpr");
        writePreset (file, 1.0f);
        ASSERT_TRUE (scan.run ({ userFolder() }, never));
        ASSERT_TRUE (scan.getFiles().contains (file)) << i;
    }
}

TEST_F (PresetFolderScanBounds, TheWatchersSteadyPassReadsNoFolderAndNoFile)
{
    for (int i = 0; i < 200; ++i)
        writePreset (userFolder().getChildFile ("P" + juce::String (i) + ".Tarmelpr"), 1.0f);

    PresetTestProcessor first;
    auto& watcher = *PresetDirectoryWatcher::getInstance();
    EXPECT_EQ (first.presets().getPresets().size(), 201);

    std::this_thread::sleep_for (std::chrono::milliseconds (2100));
    watcher.update();
    watcher.update();
    const auto steady = watcher.getLastPassStatistics();
    EXPECT_EQ (steady.foldersListed, 0);
    EXPECT_EQ (steady.filesRead, 0);

    // A second instance shares the first scan: it reads nothing either and lists every preset.
    PresetTestProcessor second;
    EXPECT_EQ (watcher.getLastPassStatistics().filesRead, 0);
    EXPECT_EQ (second.presets().getPresets().size(), 201);
}
