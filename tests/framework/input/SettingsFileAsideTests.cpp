// A refused settings file is renamed aside; what earlier refusals left beside it (a folder with
// anything in it, names that are no UTF-8 among them) is never walked, read or deleted. Deleting
// such a folder through JUCE overran a heap buffer and threw away a whole kept folder tree.

#include "framework/input/SettingsFile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
/** The type of what is at `path` (0 when nothing), looked at without following a link. */
mode_t typeAt (const std::string& path)
{
    struct stat info;
    return lstat (path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

void writeFile (const std::string& path, const std::string& content)
{
    const int descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE (descriptor, 0) << path;
    ASSERT_EQ (::write (descriptor, content.data(), content.size()), (ssize_t) content.size());
    ::close (descriptor);
}

std::string readFile (const std::string& path)
{
    std::string content;
    const int descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (descriptor < 0)
        return "(absent)";

    char buffer[256];

    for (ssize_t count; (count = ::read (descriptor, buffer, sizeof (buffer))) > 0;)
        content.append (buffer, (size_t) count);

    ::close (descriptor);
    return content;
}

/** Removes what the test made, through POSIX calls only: the names need not be UTF-8, and the
    test run's home folder is later deleted through JUCE's iterator. */
void removeTree (const std::string& path)
{
    if (typeAt (path) != S_IFDIR)
    {
        ::unlink (path.c_str());
        return;
    }

    std::vector<std::string> children;

    if (auto* folder = opendir (path.c_str()))
    {
        while (auto* entry = readdir (folder))
            if (std::string (entry->d_name) != "." && std::string (entry->d_name) != "..")
                children.push_back (path + "/" + entry->d_name);

        closedir (folder);
    }

    for (const auto& child : children)
        removeTree (child);

    ::rmdir (path.c_str());
}
} // namespace

TEST (SettingsFileAside, RefusedFilesGoAsideWithoutTouchingWhatEarlierRefusalsKept)
{
    const auto file = SettingsFile::getDefaultLocation();
    const std::string path = file.getFullPathName().toStdString();
    const auto asideName = [&] (int n) { return path + ".refused" + (n > 1 ? "-" + std::to_string (n) : std::string()); };

    struct Cleanup
    {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup { [&]
    {
        removeTree (path);

        for (int n = 1; n <= SettingsFile::asideNames + 1; ++n)
            removeTree (asideName (n));
    } };
    cleanup.run();

    delete SettingsFile::getInstance();
    file.getParentDirectory().createDirectory();

    // An earlier refusal kept a folder, holding a name JUCE's iterator overran its buffer on.
    const auto kept = asideName (1);
    const auto hostile = kept + "/a\x80" + std::string (64, 'B');
    ASSERT_EQ (::mkdir (kept.c_str(), 0700), 0);
    ASSERT_EQ (::mkdir ((kept + "/nested").c_str(), 0700), 0);
    writeFile (hostile, "hostile");
    writeFile (kept + "/nested/notes", "notes");

    const auto oversized = [&] (char fill) { return [&, fill] { writeFile (path, std::string ((size_t) SettingsFile::maximumBytes + 1, fill)); }; };

    struct Case
    {
        const char* name;
        std::function<void()> make;
        int asideAs;        // the name it is expected under
        mode_t type;
        char firstByte;     // of a plain file set aside
    };

    // Each refusal meets what the ones before it left.
    const Case cases[] = {
        { "too large, with a folder at .refused", oversized ('a'), 2, S_IFREG, 'a' },
        { "too large, replacing the plain file at .refused-2", oversized ('b'), 2, S_IFREG, 'b' },
        { "a FIFO, replacing the plain file at .refused-2", [&] { ASSERT_EQ (mkfifo (path.c_str(), 0600), 0); }, 2, S_IFIFO, 0 },
        { "a folder, with a FIFO at .refused-2", [&] { ASSERT_EQ (::mkdir (path.c_str(), 0700), 0); writeFile (path + "/x", "x"); }, 3, S_IFDIR, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.make();

        testing::internal::CaptureStderr();
        auto* settings = SettingsFile::getInstance();
        const auto errors = juce::String (testing::internal::GetCapturedStderr());
        ASSERT_NE (settings, nullptr);

        EXPECT_EQ (settings->getIntValue ("uiScale", 100), 100) << "defaults";
        EXPECT_TRUE (errors.contains ("kept as '" + juce::String (asideName (c.asideAs)) + "'")) << errors;
        EXPECT_EQ (typeAt (path), 0) << "moved out of the way";
        EXPECT_EQ (typeAt (asideName (c.asideAs)), c.type);

        if (c.type == S_IFREG)
        {
            EXPECT_EQ (readFile (asideName (c.asideAs)).front(), c.firstByte);
        }

        // The folder an earlier refusal kept is as it was.
        EXPECT_EQ (typeAt (kept), S_IFDIR);
        EXPECT_EQ (readFile (hostile), "hostile");
        EXPECT_EQ (readFile (kept + "/nested/notes"), "notes");

        delete settings;
    }

    EXPECT_EQ (readFile (asideName (3) + "/x"), "x") << "a refused folder keeps its content";

    // With every name taken by something that is no plain file, the refused file stays where it is
    // and is not read.
    for (int n = 4; n <= SettingsFile::asideNames; ++n)
        ASSERT_EQ (::mkdir (asideName (n).c_str(), 0700), 0);

    ASSERT_EQ (mkfifo (path.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE (SettingsFile::screenFile (file));
    const auto errors = juce::String (testing::internal::GetCapturedStderr());
    EXPECT_TRUE (errors.contains ("could not be moved aside")) << errors;
    EXPECT_EQ (typeAt (path), S_IFIFO);
    EXPECT_EQ (typeAt (asideName (SettingsFile::asideNames + 1)), 0) << "no more names than that";
    EXPECT_EQ (readFile (hostile), "hostile");
}
