#include "StandaloneHarness.h"

#include "PrivateXServer.h"
#include "XScreen.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr int screenWidth = 1280, screenHeight = 1024;

/** The application with its own home and display; stdout and stderr go to files. */
struct Application
{
    Application (const juce::File& executable, const juce::File& home, const std::string& display,
                 const juce::File& out, const juce::File& err)
    {
        pid = fork();

        if (pid == 0)
        {
            setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
            setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
            setenv ("DISPLAY", display.c_str(), 1);
            const int o = open (out.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open (err.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (o, 1);
            dup2 (e, 2);
            execl (executable.getFullPathName().toRawUTF8(), executable.getFullPathName().toRawUTF8(), (char*) nullptr);
            _exit (127);
        }
    }

    ~Application()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);

            for (int i = 0; i < 100 && waitpid (pid, nullptr, WNOHANG) == 0; ++i)
                usleep (20000);

            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    bool isRunning() const   { return pid > 0 && waitpid (pid, nullptr, WNOHANG) == 0; }

    pid_t pid = -1;
};

/** Pixels of the region at (x, y) whose colour differs from the reference's by more than 24 in
    any channel, as a fraction of the reference's pixels. */
double differingFraction (const juce::Image& screen, int x0, int y0, const juce::Image& reference)
{
    int differing = 0;

    for (int y = 0; y < reference.getHeight(); ++y)
        for (int x = 0; x < reference.getWidth(); ++x)
        {
            const auto a = screen.getPixelAt (x0 + x, y0 + y), b = reference.getPixelAt (x, y);

            if (std::abs (a.getRed() - b.getRed()) > 24 || std::abs (a.getGreen() - b.getGreen()) > 24
                || std::abs (a.getBlue() - b.getBlue()) > 24)
                ++differing;
        }

    return (double) differing / (double) (reference.getWidth() * reference.getHeight());
}

/** Asks the window holding the editor for each size in turn. Without a window manager the
    window takes the size asked at once; it has settled once three looks 100 ms apart find it at
    one size other than that (the application answers a size of another aspect with one of the
    editor's). */
void askForSizes (const std::string& display, lumidra::test::StandaloneRun& run, const std::vector<juce::Point<int>>& sizes)
{
    using namespace lumidra::test;
    const auto window = findXWindowAt (display, run.found);

    if (window == 0)
        return;

    run.windowBeforeResize = getXWindowBounds (display, window);

    for (const auto& size : sizes)
    {
        const auto sizeBefore = getXWindowBounds (display, window).withZeroOrigin().getBottomRight();
        resizeXWindow (display, window, size.x, size.y);
        juce::Rectangle<int> settled, last;
        int same = 0, looks = 0;
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;

        while (juce::Time::getMillisecondCounter() < deadline && settled.isEmpty())
        {
            usleep (100000);
            const auto now = getXWindowBounds (display, window);
            same = now == last ? same + 1 : 0;
            last = now;

            // Every size asked is answered with another size than the one before it, so a window
            // at either size has not answered yet.
            const auto nowSize = now.withZeroOrigin().getBottomRight();
            const auto unanswered = nowSize == size || nowSize == sizeBefore;

            if (same >= 2 && ! unanswered)
                settled = now;

            // A request was seen to go unanswered now and then on a loaded machine (JUCE's X11
            // window): the window left as asked, or found still at its size before. Asked again,
            // as a window manager asks on every step of a drag; what is checked is the size the
            // application answers with. (A size one pixel off first: a request for the size the
            // window has may change nothing.)
            if (++looks % 20 == 0 && settled.isEmpty() && unanswered)
            {
                resizeXWindow (display, window, size.x, size.y - 1);
                resizeXWindow (display, window, size.x, size.y);
            }
        }

        run.windowAfterResize.push_back (settled);
        usleep (1000000);
    }
}

/** Whether the region at (x, y) holds exactly the reference's pixels. */
bool matchesAt (const juce::Image& screen, int x0, int y0, const juce::Image& reference)
{
    for (int y = 0; y < reference.getHeight(); ++y)
        for (int x = 0; x < reference.getWidth(); ++x)
            if ((screen.getPixelAt (x0 + x, y0 + y).getARGB() & 0xFFFFFFu) != (reference.getPixelAt (x, y).getARGB() & 0xFFFFFFu))
                return false;

    return true;
}
} // namespace

namespace lumidra::test
{
StandaloneRun runStandalone (const juce::File& executable, const juce::Image& reference,
                             juce::uint32 markerRgb, const juce::String& folderName,
                             const std::vector<juce::Point<int>>& sizesToAsk)
{
    StandaloneRun run;
    run.screenArea = { 0, 0, screenWidth, screenHeight };
    PrivateXServer server (screenWidth, screenHeight);
    run.serverStarted = ! server.display.empty();

    if (! run.serverStarted || ! reference.isValid())
        return run;

    const juce::TemporaryFile homeFile ("standalone-home");
    const auto home = homeFile.getFile();
    home.createDirectory();
    const auto out = home.getSiblingFile (home.getFileName() + "-stdout.txt");
    const auto err = home.getSiblingFile (home.getFileName() + "-stderr.txt");

    const auto mark = markerRgb & 0xFFFFFFu;
    const auto corner = reference.getClippedImage ({ 0, 0, 64, 64 }).createCopy();

    {
        Application application (executable, home, server.display, out, err);

        // The editor's corner: the hidden pixel, then the header beside and below it as drawn here.
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while (juce::Time::getMillisecondCounter() < deadline && run.found.x < 0 && application.isRunning())
        {
            usleep (250000);
            run.screen = grabXScreen (server.display, screenWidth, screenHeight);

            if (! run.screen.isValid())
                continue;

            for (int y = 0; y + reference.getHeight() <= screenHeight && run.found.x < 0; ++y)
                for (int x = 0; x + 64 <= screenWidth && run.found.x < 0; ++x)
                    if ((run.screen.getPixelAt (x, y).getARGB() & 0xFFFFFFu) == mark
                        && matchesAt (run.screen, x, y, corner))
                        run.found = { x, y };
        }

        run.stillRunning = application.isRunning();

        // Let it settle, then take the picture that is kept.
        if (run.stillRunning)
        {
            usleep (500000);
            run.screen = grabXScreen (server.display, screenWidth, screenHeight);
        }

        if (run.stillRunning && run.found.x >= 0 && ! sizesToAsk.empty())
            askForSizes (server.display, run, sizesToAsk);
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("editor-snapshots").getChildFile (folderName);
    folder.createDirectory();
    run.picture = folder.getChildFile ("standalone-screenshot.png");
    run.picture.deleteFile();

    if (run.screen.isValid())
    {
        juce::FileOutputStream stream (run.picture);
        juce::PNGImageFormat().writeImageToStream (run.screen, stream);
    }

    // The plug-ins' own diagnostics go to the error stream too; what is left is an error.
    juce::StringArray errorLines;
    for (const auto& line : juce::StringArray::fromLines (err.loadFileAsString()))
        if (! line.startsWith ("Preparing IR took "))
            errorLines.add (line);
    run.errors = errorLines.joinIntoString ("\n").trim();
    out.deleteFile();
    err.deleteFile();
    return run;
}

void expectWholeEditorShown (const StandaloneRun& run, const juce::Image& reference)
{
    ASSERT_TRUE (run.serverStarted) << "Xvfb did not start";
    ASSERT_TRUE (run.stillRunning) << run.errors;
    ASSERT_GE (run.found.x, 0) << "no editor on the screen; see " << run.picture.getFullPathName();
    EXPECT_LE (run.found.x + reference.getWidth(), screenWidth);
    EXPECT_LE (run.found.y + reference.getHeight(), screenHeight);
    EXPECT_LT (differingFraction (run.screen, run.found.x, run.found.y, reference), 0.02) << run.picture.getFullPathName();
    EXPECT_TRUE (run.errors.isEmpty()) << run.errors;
}

void expectWindowFitsEverySizeAsked (const StandaloneRun& run, const std::vector<juce::Point<int>>& sizesAsked,
                                     juce::Point<int> editorSize)
{
    ASSERT_TRUE (run.stillRunning) << run.errors;
    ASSERT_FALSE (run.windowBeforeResize.isEmpty()) << "no window found at the editor";
    ASSERT_EQ (run.windowAfterResize.size(), sizesAsked.size());
    // What the window adds around the editor, while the editor has its design size.
    const auto around = run.windowBeforeResize.withZeroOrigin().getBottomRight() - editorSize;

    for (size_t i = 0; i < sizesAsked.size(); ++i)
    {
        const auto asked = sizesAsked[i];
        const auto window = run.windowAfterResize[i];
        SCOPED_TRACE (juce::String (asked.x) + " x " + juce::String (asked.y) + " asked, the window took " + window.toString());
        ASSERT_FALSE (window.isEmpty()) << "it never settled at a size other than the one asked and the one before";

        const auto room = juce::Point<int> (juce::jmin (asked.x, run.screenArea.getWidth()), juce::jmin (asked.y, run.screenArea.getHeight()));
        EXPECT_LE (window.getWidth(), room.x);
        EXPECT_LE (window.getHeight(), room.y);
        EXPECT_TRUE (window.getWidth() == room.x || window.getHeight() == room.y) << "it fills the room in one direction";

        const auto editor = window.withZeroOrigin().getBottomRight() - around;
        const auto aspect = (double) editorSize.x / (double) editorSize.y;
        EXPECT_NEAR ((double) editor.x, (double) editor.y * aspect, aspect) << editor.toString();
    }
}

void expectWindowFitsSizesOfOtherAspects (const juce::File& executable, const juce::Image& reference,
                                          juce::uint32 markerRgb, const juce::String& folder)
{
    // On the 1280 x 1024 screen. Taller than the editor: 1200 x 900, whose height alone would
    // make the window about 2200 wide; wider: 1280 x 400; and more than the screen.
    const std::vector<juce::Point<int>> sizes { { 1200, 900 }, { 1280, 400 }, { 2000, 1500 }, { 900, 700 } };
    const auto run = runStandalone (executable, reference, markerRgb, folder, sizes);
    ASSERT_TRUE (run.serverStarted) << "Xvfb did not start";
    ASSERT_GE (run.found.x, 0) << "no editor on the screen; see " << run.picture.getFullPathName();
    expectWindowFitsEverySizeAsked (run, sizes, { reference.getWidth(), reference.getHeight() });
    EXPECT_TRUE (run.errors.isEmpty()) << run.errors;
}
} // namespace lumidra::test
