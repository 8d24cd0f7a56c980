// A save that cannot write all of the file (a full disk; here a file-size limit, the same error
// a step earlier) leaves the file as it was and reports the failure. It used to put the part
// written in place of the good file and report success: the next read took the first values of
// the part, without the plug-ins' own.

#include "framework/input/SettingsFile.h"
#include "SettingsFileTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumidra::test::settings;

namespace
{
/** What the child's save did. */
struct SaveOutcome
{
    bool exited = false;      // it ran to its end, rather than dying of a signal
    bool saved = false;       // save() reported success
    bool pending = false;     // the change made through setValue was still to be saved
};

/** Sets uiScale to `scale` and saves, in a child process whose files may grow to `limit` bytes
    at most (none when negative). The child ignores SIGXFSZ, so a write past the limit fails with
    EFBIG as on a full disk, rather than killing it. */
SaveOutcome saveInChildWithSizeLimit (rlim_t limit, bool limited, int scale)
{
    auto* settings = SettingsFile::getInstance();

    if (settings == nullptr)
        return {};

    const auto child = fork();

    if (child == 0)
    {
        std::signal (SIGXFSZ, SIG_IGN);
        rlimit fileSize {};
        getrlimit (RLIMIT_FSIZE, &fileSize);

        if (limited)
        {
            fileSize.rlim_cur = limit;
            setrlimit (RLIMIT_FSIZE, &fileSize);
        }

        settings->setValue ("uiScale", scale);
        const auto pending = settings->needsToBeSaved();
        const auto saved = settings->save();
        _exit ((pending ? 1 : 0) | (saved ? 2 : 0));
    }

    int status = 0;

    if (child < 0 || waitpid (child, &status, 0) != child || ! WIFEXITED (status))
        return {};

    return { true, (WEXITSTATUS (status) & 2) != 0, (WEXITSTATUS (status) & 1) != 0 };
}

/** The names in the settings folder. */
juce::StringArray namesBeside (const juce::File& file)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (file.getParentDirectory(), false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    return names;
}
} // namespace

TEST (SettingsFileWrite, AWriteThatFailsLeavesTheFileAsItWasAndReportsIt)
{
    // 200 values of another program's beside ours, some 26 kB compressed (text that does not
    // compress much), ours last.
    const auto file = SettingsFile::getDefaultLocation();
    auto* settings = recreateSettings();
    ASSERT_NE (settings, nullptr);
    settings->getAllProperties().clear();
    juce::Random random (72);

    for (int i = 0; i < 200; ++i)
    {
        juce::String value;

        for (int j = 0; j < 160; ++j)
            value += juce::String::charToString ((juce::juce_wchar) (33 + random.nextInt (94)));

        settings->getAllProperties().set ("key" + juce::String (i), value);
    }

    settings->getAllProperties().set ("FirstRun", "0");
    settings->getAllProperties().set ("uiScale", "150");
    ASSERT_TRUE (settings->save());

    juce::MemoryBlock before;
    ASSERT_TRUE (file.loadFileAsData (before));
    ASSERT_GT (before.getSize(), 20000u);
    const auto held = rawValues (settings->getAllProperties());
    const auto namesBefore = namesBeside (file);

    // What the save writes once uiScale changes, written without a limit, and the file put back.
    const auto unlimited = saveInChildWithSizeLimit (0, false, 120);
    ASSERT_TRUE (unlimited.exited && unlimited.saved);
    const auto newSize = (rlim_t) file.getSize();
    ASSERT_TRUE (file.replaceWithData (before.getData(), before.getSize()));

    struct Case
    {
        const char* name;
        rlim_t limit;
        bool saved;
    };

    const Case cases[] = {
        { "nothing may be written", 0, false },
        { "only the format's mark", 4, false },
        { "8 kB (ulimit -f 8)", 8 * 1024, false },
        { "all but the last byte", newSize - 1, false },
        { "exactly the file", newSize, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (file.replaceWithData (before.getData(), before.getSize()));
        ASSERT_NE (recreateSettings(), nullptr);

        const auto outcome = saveInChildWithSizeLimit (c.limit, true, 120);
        ASSERT_TRUE (outcome.exited) << "the child died";
        EXPECT_EQ (outcome.saved, c.saved) << "save() reports what happened";
        EXPECT_EQ (outcome.pending, ! c.saved) << "a change not written is still to be saved";
        EXPECT_EQ (namesBeside (file), namesBefore) << "no part-written file left beside it";

        bool takenWhole = false;
        const auto read = rawValues (readBack (takenWhole));
        EXPECT_TRUE (takenWhole);
        EXPECT_EQ (read.size(), held.size()) << "every value read back";

        if (c.saved)
        {
            const std::pair<std::string, std::string> changed { "uiScale", "120" };
            EXPECT_TRUE (! read.empty() && read.back() == changed) << describe (read);
        }
        else
        {
            juce::MemoryBlock after;
            ASSERT_TRUE (file.loadFileAsData (after));
            EXPECT_TRUE (after == before) << "the file is as it was";
            EXPECT_TRUE (read == held) << describe (read) << "; held " << describe (held);
        }
    }

    recreateSettings()->getAllProperties().clear();
    SettingsFile::getInstance()->setValue ("uiScale", 100);
}
