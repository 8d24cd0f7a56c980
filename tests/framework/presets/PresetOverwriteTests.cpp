// Overwriting a preset writes the listed entry's own file (in a sub-folder too) and through
// symbolic links (whatever bytes the target's name holds), but never creates a file where a link
// to nothing points, never replaces a file that is not a preset, leaves read-only presets as they
// are (for root too) and never loses the old content when the write fails.

#include "PresetTestProcessor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <cstdio>
#include <iostream>
#include <sys/resource.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumidra;
using namespace lumidra::test;

namespace
{
using P = PresetTestProcessor;

mode_t permissionsOf (const juce::File& file)
{
    struct stat info {};
    ::stat (file.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 07777;
}

void setPermissions (const juce::File& file, mode_t mode)
{
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0);
}

/** The level a preset file stores, or -1. */
float storedLevel (const juce::File& file)
{
    juce::String error;
    auto document = presets::readPresetFile (file, error);

    if (document == nullptr)
        return -1.0f;

    auto* param = document->getChildByAttribute ("id", "level");
    return param != nullptr ? (float) param->getDoubleAttribute ("value") : -1.0f;
}

/** Removes a file by its bytes when it goes. */
struct RemovedOnExit
{
    std::string path;
    ~RemovedOnExit()    { ::unlink (path.c_str()); }
};

/** Every entry of the folder, hidden ones and links to nothing included, whatever bytes their
    names hold. */
int countEntries (const juce::File& folder)
{
    const std::filesystem::path path (folder.getFullPathName().toStdString());
    return (int) std::distance (std::filesystem::directory_iterator (path), std::filesystem::directory_iterator());
}

/** Every file in the folder, hidden ones included. */
int countFiles (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "*").size();
}
} // namespace

class PresetOverwrite : public PresetFolders
{
protected:
    /** Saves "name" with the level set to `level` (plain value). */
    void saveWithLevel (P& processor, const juce::String& name, float level)
    {
        processor.set (P::level, level / 10.0f);
        processor.presets().savePreset (name);
    }
};

TEST_F (PresetOverwrite, ALinkedPresetIsWrittenThroughItsLinkWhichStays)
{
    // A synced library elsewhere: a direct link, and a chain (relative link to a link).
    const auto synced = root.getChildFile ("Sync/Library");
    const auto target = writePreset (synced.getChildFile ("Pad.Tarmelpr"), 1.0f);
    ASSERT_TRUE (target.createSymbolicLink (synced.getChildFile ("Pad Alias.Tarmelpr"), true));
    ASSERT_TRUE (userFolder().createDirectory());
    ASSERT_TRUE (target.createSymbolicLink (userFolder().getChildFile ("Pad.Tarmelpr"), true));
    ASSERT_EQ (::symlink ("../../../../Sync/Library/Pad Alias.Tarmelpr",
                          userFolder().getChildFile ("Chain.Tarmelpr").getFullPathName().toRawUTF8()), 0);
    setPermissions (target, 0640);

    P processor;
    ASSERT_EQ (processor.presets().getPresets().size(), 3);

    for (const auto& [name, level] : { std::pair<juce::String, float> { "Pad", 7.0f }, { "Chain", 3.0f } })
    {
        const auto link = userFolder().getChildFile (name + ".Tarmelpr");
        const auto id = processor.presets().findPresetByFile (link).id;
        ASSERT_NE (id, 0) << name;

        saveWithLevel (processor, name, level);

        EXPECT_TRUE (link.isSymbolicLink()) << name;
        EXPECT_FLOAT_EQ (storedLevel (target), level) << name;
        EXPECT_EQ (processor.presets().getCurrentPreset().id, id) << name;
    }

    EXPECT_TRUE (synced.getChildFile ("Pad Alias.Tarmelpr").isSymbolicLink());
    EXPECT_EQ (permissionsOf (target), (mode_t) 0640) << "the target keeps its permissions";
    EXPECT_EQ (countFiles (synced), 2) << "no temporary file is left beside the target";
    EXPECT_EQ (processor.presets().getPresets().size(), 3);
}

TEST_F (PresetOverwrite, ALinkToAFileWhoseNameIsNotUtf8IsWrittenThroughToThatFile)
{
    // "Pad" links to a library file whose name holds a lone 0x80 byte (and is long, so that a
    // conversion that misreads it runs far past its buffer).
    const auto library = root.getChildFile ("Library");
    ASSERT_TRUE (library.createDirectory());
    const std::string targetPath = library.getFullPathName().toStdString() + "/Pad \x80 " + std::string (180, 'A') + ".Tarmelpr";
    writePreset (library.getChildFile ("template.Tarmelpr"), 1.0f);
    ASSERT_EQ (::rename (library.getChildFile ("template.Tarmelpr").getFullPathName().toRawUTF8(), targetPath.c_str()), 0);
    // Removed by its bytes before the fixture's clean-up: JUCE's directory listing cannot take it.
    const RemovedOnExit removal { targetPath };
    ASSERT_TRUE (userFolder().createDirectory());
    ASSERT_EQ (::symlink (targetPath.c_str(), userFolder().getChildFile ("Pad.Tarmelpr").getFullPathName().toRawUTF8()), 0);

    P processor;
    const auto id = processor.presets().findPreset ("User Presets", "Pad").id;
    ASSERT_NE (id, 0);

    saveWithLevel (processor, "Pad", 6.0f);

    const auto target = juce::File (presets::pathFromFileSystem (targetPath.data(), targetPath.size()));
    EXPECT_FLOAT_EQ (storedLevel (target), 6.0f);
    EXPECT_TRUE (userFolder().getChildFile ("Pad.Tarmelpr").isSymbolicLink());
    EXPECT_EQ (countEntries (library), 1) << "written in place, no second file, no temporary file left";
    EXPECT_EQ (processor.presets().getCurrentPreset().id, id);
}

TEST_F (PresetOverwrite, ALinkToNothingIsRefusedAndNoFileAppearsWhereItPoints)
{
    // "Ghost" links to a file that does not exist, directly or through a chain of links.
    const auto elsewhere = root.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    ASSERT_TRUE (userFolder().createDirectory());
    ASSERT_EQ (::symlink (elsewhere.getChildFile ("created-by-save.txt").getFullPathName().toRawUTF8(),
                          userFolder().getChildFile ("Ghost.Tarmelpr").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("Ghost.Tarmelpr", userFolder().getChildFile ("Chain.Tarmelpr").getFullPathName().toRawUTF8()), 0);

    P processor;
    RecordingPresetListener listener;
    processor.presets().addPresetChangeListener (&listener);
    const auto current = processor.presets().getCurrentPreset().id;

    for (const juce::String name : { "Ghost", "Chain" })
    {
        const auto path = userFolder().getChildFile (name + ".Tarmelpr").getFullPathName();

        try
        {
            processor.presets().savePreset (name);
            ADD_FAILURE() << name << ": no exception";
        }
        catch (const PresetException& e)
        {
            EXPECT_EQ (e.getMessage(), "Couldn't write to file '" + path + "': it is a link to a file that does not exist");
        }
    }

    EXPECT_EQ (countEntries (elsewhere), 0);
    EXPECT_EQ (countEntries (userFolder()), 2) << "the links stay, no temporary file is left";
    EXPECT_EQ (processor.presets().getCurrentPreset().id, current);
    EXPECT_TRUE (listener.changed.empty());
    processor.presets().removePresetChangeListener (&listener);
}

TEST_F (PresetOverwrite, AReadOnlyPresetIsRefusedAndLeftAsItIs)
{
    // Root may write a file whatever its bits: the refusal goes by the bits, for everyone.
    const auto plain = writePreset (userFolder().getChildFile ("Locked.Tarmelpr"), 2.0f);
    const auto hiddenTarget = writePreset (root.getChildFile ("elsewhere/Target.Tarmelpr"), 2.0f);
    ASSERT_TRUE (hiddenTarget.createSymbolicLink (userFolder().getChildFile ("Linked Locked.Tarmelpr"), true));
    setPermissions (plain, 0444);
    setPermissions (hiddenTarget, 0444);

    P processor;
    RecordingPresetListener listener;
    processor.presets().addPresetChangeListener (&listener);
    const auto before = processor.presets().getCurrentPreset();

    for (const auto& [name, file] : { std::pair<juce::String, juce::File> { "Locked", plain }, { "Linked Locked", hiddenTarget } })
    {
        const auto path = userFolder().getChildFile (name + ".Tarmelpr").getFullPathName();
        processor.set (P::level, 0.9f);

        try
        {
            processor.presets().savePreset (name);
            ADD_FAILURE() << name << ": no exception";
        }
        catch (const PresetException& e)
        {
            EXPECT_EQ (e.getMessage(), "Couldn't write to file '" + path + "': the file is read-only");
        }

        EXPECT_FLOAT_EQ (storedLevel (file), 2.0f) << name;
        EXPECT_EQ (permissionsOf (file), (mode_t) 0444) << name;
    }

    EXPECT_TRUE (userFolder().getChildFile ("Linked Locked.Tarmelpr").isSymbolicLink());
    EXPECT_EQ (processor.presets().getCurrentPreset().id, before.id);
    EXPECT_TRUE (processor.presets().isPresetModified());
    EXPECT_TRUE (listener.changed.empty());
    EXPECT_EQ (countFiles (userFolder()), 2);
}

TEST_F (PresetOverwrite, AFailedWriteKeepsTheOldContentWhole)
{
    const auto file = writePreset (userFolder().getChildFile ("Precious.Tarmelpr"), 4.0f);
    const auto original = file.loadFileAsString();

    P processor;
    processor.set (P::level, 0.9f);

    // The disk "fills up" after a few bytes: writes past the limit fail (for root too). Standard
    // output may be a file: it is flushed first and its error state cleared afterwards.
    std::cout.flush();
    std::fflush (stdout);
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit previous {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    small.rlim_cur = 64;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);

    bool threw = false;

    try
    {
        processor.presets().savePreset ("Precious");
    }
    catch (const PresetException& e)
    {
        threw = true;
        EXPECT_EQ (e.getMessage(), "Couldn't write to file '" + file.getFullPathName() + "'");
    }

    ::setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);
    std::cout.clear();
    std::clearerr (stdout);

    EXPECT_TRUE (threw);
    EXPECT_EQ (file.loadFileAsString(), original);
    EXPECT_EQ (countFiles (userFolder()), 1) << "the temporary file is gone";
}

TEST_F (PresetOverwrite, OverwritingAnEntryWritesItsOwnFileInItsSubFolder)
{
    // "Pad" is listed by its bare name from a sub-folder; the top folder holds no file of it.
    const auto own = writePreset (userFolder().getChildFile ("sub/Pad.Tarmelpr"), 1.0f);

    P processor;
    const auto id = processor.presets().findPresetByFile (own).id;
    ASSERT_NE (id, 0);
    processor.presets().setCurrentPreset (id);
    processor.set (P::level, 0.7f);

    processor.presets().overwritePreset (id);

    EXPECT_FLOAT_EQ (storedLevel (own), 7.0f);
    EXPECT_FALSE (userFolder().getChildFile ("Pad.Tarmelpr").exists());
    EXPECT_EQ (names (processor.presets()), juce::StringArray ({ "Default", "Pad" }));
    EXPECT_EQ (processor.presets().getCurrentPreset().id, id);
    EXPECT_FALSE (processor.presets().isPresetModified());
    EXPECT_EQ (countEntries (own.getParentDirectory()), 1) << "no temporary file is left";
}

TEST_F (PresetOverwrite, OverwritingRefusesWhatIsNotAListedUserPreset)
{
    const auto shared = writePreset (sharedFolder().getChildFile ("Library/Shared.Tarmelpr"), 3.0f);
    const auto sharedText = shared.loadFileAsString();

    P processor;
    processor.set (P::level, 0.9f);
    const auto sharedId = processor.presets().findPresetByFile (shared).id;
    ASSERT_NE (sharedId, 0);

    const struct { int id; juce::String message; } rows[] = {
        { 999999, "Invalid preset id" },
        { 1, "Preset 'Default' is not a user preset and cannot be overwritten" },
        { sharedId, "Preset 'Shared' is not a user preset and cannot be overwritten" },
    };

    for (const auto& row : rows)
    {
        try
        {
            processor.presets().overwritePreset (row.id);
            ADD_FAILURE() << row.id << ": no exception";
        }
        catch (const PresetException& e)
        {
            EXPECT_EQ (e.getMessage(), row.message);
        }
    }

    EXPECT_EQ (shared.loadFileAsString(), sharedText);
    EXPECT_EQ (processor.presets().getCurrentPreset().id, 1);
}

TEST_F (PresetOverwrite, ASaveReplacesOnlyAPresetWhateverALinkNames)
{
    // Files of the user's elsewhere that a link in the folder names (a preset pack may carry such
    // links), and a file in the folder that is no preset.
    const auto elsewhere = root.getChildFile ("elsewhere");
    const auto notes = elsewhere.getChildFile ("notes.txt");
    const auto library = writePreset (elsewhere.getChildFile ("Library.Tarmelpr"), 2.0f);
    ASSERT_TRUE (notes.replaceWithText ("my notes"));
    ASSERT_TRUE (userFolder().createDirectory());
    ASSERT_TRUE (notes.createSymbolicLink (userFolder().getChildFile ("Pad.Tarmelpr"), true));
    ASSERT_TRUE (library.createSymbolicLink (userFolder().getChildFile ("Lib.Tarmelpr"), true));
    ASSERT_TRUE (userFolder().getChildFile ("Plain.Tarmelpr").replaceWithText ("a plain file"));

    P processor;
    RecordingPresetListener listener;
    processor.presets().addPresetChangeListener (&listener);
    // Only the link to a preset is listed; then that preset is replaced by a plain file.
    EXPECT_EQ (names (processor.presets()), juce::StringArray ({ "Default", "Lib" }));
    const auto libId = processor.presets().findPreset ("User Presets", "Lib").id;
    ASSERT_TRUE (library.replaceWithText ("the library moved"));
    processor.set (P::level, 0.9f);

    const auto pathOf = [this] (const char* name) { return userFolder().getChildFile (juce::String (name) + ".Tarmelpr").getFullPathName(); };
    const struct { const char* name; std::function<void()> save; juce::File file; juce::String text, reason; } rows[] = {
        { "Pad", [&] { processor.presets().savePreset ("Pad"); }, notes, "my notes", "it is a link to a file that is not a preset" },
        { "Lib", [&] { processor.presets().overwritePreset (libId); }, library, "the library moved", "it is a link to a file that is not a preset" },
        { "Plain", [&] { processor.presets().savePreset ("Plain"); }, userFolder().getChildFile ("Plain.Tarmelpr"), "a plain file", "the file is not a preset" },
    };

    for (const auto& row : rows)
    {
        try
        {
            row.save();
            ADD_FAILURE() << row.name << ": no exception";
        }
        catch (const PresetException& e)
        {
            EXPECT_EQ (e.getMessage(), "Couldn't write to file '" + pathOf (row.name) + "': " + row.reason);
        }

        EXPECT_EQ (row.file.loadFileAsString(), row.text) << row.name;
    }

    EXPECT_TRUE (userFolder().getChildFile ("Pad.Tarmelpr").isSymbolicLink());
    EXPECT_TRUE (userFolder().getChildFile ("Lib.Tarmelpr").isSymbolicLink());
    EXPECT_EQ (countEntries (elsewhere), 2) << "no temporary file is left";
    EXPECT_EQ (countEntries (userFolder()), 3);
    EXPECT_EQ (processor.presets().getCurrentPreset().id, 1);
    EXPECT_TRUE (listener.changed.empty());
    processor.presets().removePresetChangeListener (&listener);
}
