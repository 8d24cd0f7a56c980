/*
 * Runs a built Standalone application on a private Xvfb screen with a fresh temporary home, finds
 * its editor in screenshots and drives its window through the X server. The application, and
 * openbox when asked, is forked with HOME, XDG_CONFIG_HOME and DISPLAY set to that home and
 * screen. The application's output goes to files beside the home. The editor is found by a marker
 * pixel, then by an exact match of the reference's top-left 64 x 64 corner. After each resize,
 * drag or state change the code polls until the window's bounds equal the application's own
 * placement. runStandalone does one whole run, while StandaloneSession keeps the processes across
 * calls until stop().
 */
#include "StandaloneHarness.h"

#include "PrivateXServer.h"
#include "XPointer.h"
#include "XScreen.h"
#include "XWindowManager.h"

#include "framework/input/SettingsFile.h"
#include "ui/ResizableEditor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// The screen runStandalone creates; the one-shot checks measure room against it. For example, a
// request of 2000 x 1500 leaves room of only 1280 x 1024.
constexpr int screenWidth = 1280, screenHeight = 1024;

/** How long the harness waits for the application at most (to start, to answer a request, to
    paint): far beyond any answer on a loaded machine, so that only an answer that never comes
    reaches it. */
constexpr juce::uint32 giveUpMs = 60000;

/** The application with its own home and display; stdout and stderr go to files. */
struct Application
{
    Application (const juce::File& executable, const juce::File& home, const std::string& display,
                 const juce::File& out, const juce::File& err)
    {
        // fork returns 0 in the child, the child's pid in the parent, and -1 on failure. On
        // failure pid stays negative, so isRunning is false and the destructor does nothing.
        pid = fork();

        if (pid == 0)
        {
            // The child's HOME and config folder are the fresh home, where Running writes settings
            // before the start, so each run begins from only those settings.
            setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
            setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
            // The window opens on the private server, not on whatever display the test process
            // has.
            setenv ("DISPLAY", display.c_str(), 1);
            // stdout and stderr are truncated on each start, so errorsIn reads only this run's
            // output; if open fails, dup2 gets -1, fails, and the inherited stream stays.
            const int o = open (out.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open (err.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (o, 1);
            dup2 (e, 2);
            // The path is passed again as argv[0], with no other arguments; execl returns only
            // when it could not run the file.
            execl (executable.getFullPathName().toRawUTF8(), executable.getFullPathName().toRawUTF8(), (char*) nullptr);
            // _exit, not exit, so the forked copy of the test process runs none of its atexit
            // handlers and does not flush its buffered output a second time. Exit status 127 then
            // makes isRunning false and ends findEditor's wait.
            _exit (127);
        }
    }

    // Ends the child politely, then by force: SIGTERM, up to 100 polls 20 ms apart (2 s), then
    // SIGKILL and a blocking waitpid that reaps it.
    ~Application()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);

            // The loop leaves as soon as waitpid returns anything but 0, that is once the child
            // has been reaped or no longer exists as a child.
            for (int i = 0; i < 100 && waitpid (pid, nullptr, WNOHANG) == 0; ++i)
                usleep (20000);

            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    // waitpid with WNOHANG returns 0 only while the child is alive. The first call after it ends
    // returns the pid and reaps it, and later calls return -1, so the answer stays false from then
    // on.
    bool isRunning() const   { return pid > 0 && waitpid (pid, nullptr, WNOHANG) == 0; }

    pid_t pid = -1;
};

/** openbox on the display, started with the session's home, until it is ready (it has told
    the work area); pid -1 when it could not start. */
struct WindowManager
{
    // Up to 3 attempts; start leaves pid at -1 both when fork fails and when openbox ended or
    // never got ready, so only those cases retry.
    WindowManager (const juce::File& home, const std::string& display)
    {
        // Seen once in a while: openbox could not open the display it was given, at once.
        for (int attempt = 0; attempt < 3 && pid <= 0; ++attempt)
            start (home, display);
    }

    void start (const juce::File& home, const std::string& display)
    {
        // Same fork pattern as Application: the child sets its environment and runs openbox, and
        // the parent goes on to wait for readiness.
        pid = fork();

        if (pid == 0)
        {
            setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
            setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
            // The cache folder is also placed in the fresh home, so openbox writes nothing outside
            // it.
            setenv ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
            setenv ("DISPLAY", display.c_str(), 1);
            // One log for both streams, read back into problem when openbox does not get ready.
            const int log = open (home.getChildFile ("openbox.log").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (log, 1);
            dup2 (log, 2);
            // execlp searches PATH for openbox, which must be installed on the machine; on failure
            // the child exits with 127, which the readiness loop notices.
            execlp ("openbox", "openbox", "--sm-disable", (char*) nullptr);
            _exit (127);
        }

        if (pid < 0)
            return;

        // Readiness is polled every 20 ms until xWindowManagerReady answers, openbox exits, or
        // giveUpMs (60 s) has passed.
        const auto deadline = juce::Time::getMillisecondCounter() + giveUpMs;
        bool ended = false;

        while (! lumidra::test::xWindowManagerReady (display) && juce::Time::getMillisecondCounter() < deadline)
        {
            // waitpid returns the pid once openbox has ended, which also reaps it; there is then
            // nothing left to wait for.
            if (waitpid (pid, nullptr, WNOHANG) == pid)
            {
                ended = true;
                break;
            }

            usleep (20000);
        }

        // Readiness is asked once more after the loop, so openbox becoming ready just as the
        // deadline passes still counts as a start.
        if (ended || ! lumidra::test::xWindowManagerReady (display))
        {
            problem = home.getChildFile ("openbox.log").loadFileAsString();

            // An ended openbox is already reaped, so only pid is cleared; a live but unready one
            // is killed by stop, which also sets pid to -1.
            if (ended)
                pid = -1;
            else
                stop();
        }
    }

    ~WindowManager()    { stop(); }

    /** What openbox wrote where it did not start. */
    juce::String problem;

    // Same TERM, wait 2 s, KILL order as Application's destructor. Setting pid to -1 makes a
    // second call, from the destructor after start's failure path, do nothing.
    void stop()
    {
        if (pid <= 0)
            return;

        kill (pid, SIGTERM);

        for (int i = 0; i < 100 && waitpid (pid, nullptr, WNOHANG) == 0; ++i)
            usleep (20000);

        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
    }

    pid_t pid = -1;
};

/** Pixels of the region at (x, y) whose colour differs from the reference's by more than 24 in
    any channel, as a fraction of the reference's pixels. */
double differingFraction (const juce::Image& screen, int x0, int y0, const juce::Image& reference)
{
    // Alpha is ignored, and each channel may differ by up to 24. For a 800 x 600 reference, the 2%
    // limit in expectWholeEditorShown allows 9600 differing pixels.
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

/** Whether the region at (x, y) holds exactly the reference's pixels. */
bool matchesAt (const juce::Image& screen, int x0, int y0, const juce::Image& reference)
{
    // Masking with 0xFFFFFF drops alpha, so only RGB must match exactly; the first mismatch ends
    // the check.
    for (int y = 0; y < reference.getHeight(); ++y)
        for (int x = 0; x < reference.getWidth(); ++x)
            if ((screen.getPixelAt (x0 + x, y0 + y).getARGB() & 0xFFFFFFu) != (reference.getPixelAt (x, y).getARGB() & 0xFFFFFFu))
                return false;

    return true;
}

/** Looks (while the application runs, up to giveUpMs) for the reference's top-left 64 x 64
    corner: a pixel of the marker colour (the background's hidden density pixel), then the header
    beside and below it as drawn here. Leaves the last screenshot in `screen`. */
juce::Point<int> findEditor (const std::string& display, juce::Point<int> screenSize, const juce::Image& reference,
                             juce::uint32 markerRgb, const std::function<bool()>& running, juce::Image& screen)
{
    // Only RGB of the marker is compared, the same mask matchesAt uses.
    const auto mark = markerRgb & 0xFFFFFFu;
    // Only the 64 x 64 corner is matched, not the whole reference, so each candidate costs at most
    // 4096 pixel comparisons.
    const auto corner = reference.getClippedImage ({ 0, 0, 64, 64 }).createCopy();
    const auto deadline = juce::Time::getMillisecondCounter() + giveUpMs;

    // running() stops the search as soon as the application has ended, instead of waiting the full
    // 60 s.
    while (juce::Time::getMillisecondCounter() < deadline && running())
    {
        // 250 ms between screenshots gives the application time to map and paint before each grab.
        usleep (250000);
        screen = lumidra::test::grabXScreen (display, screenSize.x, screenSize.y);

        // A failed grab is simply retried on the next round.
        if (! screen.isValid())
            continue;

        // y leaves room for the reference's full height below the match; x leaves room only for
        // the 64-pixel corner. With a 600-high reference on a 1024 screen, rows 0 to 424 are
        // scanned, and the first match in row order wins.
        for (int y = 0; y + reference.getHeight() <= screenSize.y; ++y)
            for (int x = 0; x + 64 <= screenSize.x; ++x)
                if ((screen.getPixelAt (x, y).getARGB() & 0xFFFFFFu) == mark && matchesAt (screen, x, y, corner))
                    return { x, y };
    }

    // Callers treat x < 0 as "not found".
    return { -1, -1 };
}

/** Waits for the application to answer a request made of its window: until the X server holds
    the window where the application itself last placed it (its size hints) and, for a drag, at
    another size than before. Between a size asked from outside and the answer, the window is at
    the size asked, where the application did not place it (unless that size is its answer too).
    Returns the window then, or empty when no answer came. */
juce::Rectangle<int> waitForPlacement (const std::string& display, unsigned long window,
                                       std::optional<juce::Rectangle<int>> changedFrom)
{
    using namespace lumidra::test;
    // The window is polled every 20 ms for at most giveUpMs.
    const auto deadline = juce::Time::getMillisecondCounter() + giveUpMs;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        const auto now = getXWindowBounds (display, window);
        // With changedFrom, only a different width or height counts. A move alone does not count,
        // so a drag waits past the unchanged window it started from.
        const auto changed = ! changedFrom || now.getWidth() != changedFrom->getWidth() || now.getHeight() != changedFrom->getHeight();

        // An empty rectangle, such as a window that is gone, never counts, even when the placement
        // reads as empty too.
        if (! now.isEmpty() && changed && now == getXWindowPlacement (display, window))
            return now;

        usleep (20000);
    }

    // An empty rectangle means no answer; the checks report it as "the application never
    // answered".
    return {};
}

/** Asks the window holding the editor for each size in turn (through the X server, as
    `xdotool windowsize` does; there is no window manager) and records the window once the
    application has answered each. */
void askForSizes (const std::string& display, lumidra::test::StandaloneRun& run, const std::vector<juce::Point<int>>& sizes)
{
    using namespace lumidra::test;
    // The window under the point where the editor was found; 0 means none, and then nothing is
    // recorded, which the checks turn into a failure.
    const auto window = findXWindowAt (display, run.found);

    if (window == 0)
        return;

    // The settled window before any request; expectWindowFitsEverySizeAsked derives from it what
    // the window adds around the editor.
    run.windowBeforeResize = waitForPlacement (display, window, std::nullopt);

    // Each size is asked only after the previous one was answered. No changedFrom is passed, so an
    // answer equal to the previous size is accepted; a timeout pushes an empty rectangle.
    for (const auto& size : sizes)
    {
        resizeXWindow (display, window, size.x, size.y);
        run.windowAfterResize.push_back (waitForPlacement (display, window, std::nullopt));
    }
}

/** The application's error output less the plug-ins' own diagnostics, which go there too. */
juce::String errorsIn (const juce::File& err)
{
    juce::StringArray errorLines;

    // Lines with this prefix are dropped wherever they occur; every other line is kept in order.
    for (const auto& line : juce::StringArray::fromLines (err.loadFileAsString()))
        if (! line.startsWith ("Preparing IR took "))
            errorLines.add (line);

    // trim keeps trailing newlines from making an otherwise empty output count as an error. A
    // missing file reads as empty, so it gives no errors.
    return errorLines.joinIntoString ("\n").trim();
}

/** The files of a fresh home: the home folder and where the application's output goes. */
struct FreshHome
{
    FreshHome()
    {
        // The temporary file's path is unique, and is used as a folder.
        home.createDirectory();
    }

    // out and err lie beside the home folder, not in it, so they are removed here explicitly.
    ~FreshHome()
    {
        out.deleteFile();
        err.deleteFile();
    }

    // Members are initialised in declaration order, and each of the next three uses the one
    // before. out becomes e.g. "<home name>-stdout.txt" next to the home folder.
    const juce::TemporaryFile homeFile { "standalone-home" };
    const juce::File home = homeFile.getFile();
    const juce::File out = home.getSiblingFile (home.getFileName() + "-stdout.txt");
    const juce::File err = home.getSiblingFile (home.getFileName() + "-stderr.txt");
};
} // namespace

namespace lumidra::test
{
StandaloneRun runStandalone (const juce::File& executable, const juce::Image& reference,
                             juce::uint32 markerRgb, const juce::String& folderName,
                             const std::vector<juce::Point<int>>& sizesToAsk)
{
    // Each field keeps its default until the step that fills it, so an early return shows how far
    // the run got.
    StandaloneRun run;
    run.screenArea = { 0, 0, screenWidth, screenHeight };
    PrivateXServer server (screenWidth, screenHeight);
    run.serverStarted = ! server.display.empty();

    // Without a server or a reference there is nothing to search for, and the run returns with
    // found unset and no picture.
    if (! run.serverStarted || ! reference.isValid())
        return run;

    const FreshHome home;

    {
        // The application lives only inside this block. It is killed and reaped at the closing
        // brace, so its stderr is complete when errorsIn reads it below.
        Application application (executable, home.home, server.display, home.out, home.err);
        // findEditor leaves its last screenshot in run.screen, so a failed search still keeps a
        // picture.
        run.found = findEditor (server.display, { screenWidth, screenHeight }, reference, markerRgb,
                                [&] { return application.isRunning(); }, run.screen);
        // Sampled after the search: an application that crashed makes findEditor return early with
        // found at -1.
        run.stillRunning = application.isRunning();

        // The picture that is kept, once the window is where the application placed it.
        if (run.stillRunning && run.found.x >= 0)
        {
            // The answer is not kept; waiting only lets the window settle where the application
            // placed it before the picture is taken again.
            if (const auto window = findXWindowAt (server.display, run.found))
                waitForPlacement (server.display, window, std::nullopt);

            run.screen = grabXScreen (server.display, screenWidth, screenHeight);
        }

        // Only a running application with a found editor is asked for sizes; otherwise the size
        // lists stay empty, and the fit check's size assertion fails.
        if (run.stillRunning && run.found.x >= 0 && ! sizesToAsk.empty())
            askForSizes (server.display, run, sizesToAsk);
    }

    // Built the same way keepPicture names its file, so failure messages can point at the saved
    // screenshot.
    run.picture = juce::File::getCurrentWorkingDirectory().getChildFile ("editor-snapshots").getChildFile (folderName)
                      .getChildFile ("standalone-screenshot.png");
    // An invalid screen leaves no file at all, because keepPicture deletes the old one first.
    keepPicture (run.screen, folderName, run.picture.getFileName());
    run.errors = errorsIn (home.err);
    return run;
}

void expectWholeEditorShown (const StandaloneRun& run, const juce::Image& reference)
{
    // The ASSERTs stop the check at the first failed precondition, so later lines never measure a
    // run without a server, application or editor.
    ASSERT_TRUE (run.serverStarted) << "Xvfb did not start";
    ASSERT_TRUE (run.stillRunning) << run.errors;
    ASSERT_GE (run.found.x, 0) << "no editor on the screen; see " << run.picture.getFullPathName();
    // The whole reference rectangle must lie on the screen, which differingFraction needs to read
    // its pixels.
    EXPECT_LE (run.found.x + reference.getWidth(), screenWidth);
    EXPECT_LE (run.found.y + reference.getHeight(), screenHeight);
    // Less than 2% of pixels may differ by more than 24 in a channel, which allows small rendering
    // differences but not a missing part.
    EXPECT_LT (differingFraction (run.screen, run.found.x, run.found.y, reference), 0.02) << run.picture.getFullPathName();
    EXPECT_TRUE (run.errors.isEmpty()) << run.errors;
}

void expectWindowFitsEverySizeAsked (const StandaloneRun& run, const std::vector<juce::Point<int>>& sizesAsked,
                                     juce::Point<int> editorSize)
{
    ASSERT_TRUE (run.stillRunning) << run.errors;
    ASSERT_FALSE (run.windowBeforeResize.isEmpty()) << "no window found at the editor";
    // There is one answer per size asked, even a failed one, so the indices below line up.
    ASSERT_EQ (run.windowAfterResize.size(), sizesAsked.size());
    // What the window adds around the editor, while the editor has its design size.
    const auto around = run.windowBeforeResize.withZeroOrigin().getBottomRight() - editorSize;

    for (size_t i = 0; i < sizesAsked.size(); ++i)
    {
        const auto asked = sizesAsked[i];
        const auto window = run.windowAfterResize[i];
        SCOPED_TRACE (juce::String (asked.x) + " x " + juce::String (asked.y) + " asked, the window took " + window.toString());
        ASSERT_FALSE (window.isEmpty()) << "the application never answered";

        // The room is the size asked, capped by the screen: 2000 x 1500 on 1280 x 1024 gives 1280
        // x 1024.
        const auto room = juce::Point<int> (juce::jmin (asked.x, run.screenArea.getWidth()), juce::jmin (asked.y, run.screenArea.getHeight()));
        EXPECT_LE (window.getWidth(), room.x);
        EXPECT_LE (window.getHeight(), room.y);
        // With the aspect kept, the window can reach the room in only one direction, so it must
        // touch it in at least one.
        EXPECT_TRUE (window.getWidth() == room.x || window.getHeight() == room.y) << "it fills the room in one direction";
        EXPECT_TRUE (run.screenArea.contains (window)) << "the whole window stays on the screen";

        const auto editor = window.withZeroOrigin().getBottomRight() - around;
        const auto aspect = (double) editorSize.x / (double) editorSize.y;
        // The tolerance of one aspect unit allows for height being whole pixels. At 4:3 an editor
        // 600 high may be 800 ± 1.33 wide.
        EXPECT_NEAR ((double) editor.x, (double) editor.y * aspect, aspect) << editor.toString();
    }
}

void expectWindowFitsSizesOfOtherAspects (const juce::File& executable, const juce::Image& reference,
                                          juce::uint32 markerRgb, const juce::String& folder)
{
    // On the 1280 x 1024 screen. Taller than the editor: 1200 x 900, whose height alone would
    // make the window about 2200 wide; wider: 1280 x 400; and more than the screen.
    const std::vector<juce::Point<int>> sizes { { 1200, 900 }, { 1280, 400 }, { 2000, 1500 }, { 900, 700 } };
    // runStandalone here runs the whole session, including askForSizes for every size.
    const auto run = runStandalone (executable, reference, markerRgb, folder, sizes);
    ASSERT_TRUE (run.serverStarted) << "Xvfb did not start";
    // Checked here as well as in the helper so the picture's path shows when no editor was found.
    ASSERT_GE (run.found.x, 0) << "no editor on the screen; see " << run.picture.getFullPathName();
    expectWindowFitsEverySizeAsked (run, sizes, { reference.getWidth(), reference.getHeight() });
    EXPECT_TRUE (run.errors.isEmpty()) << run.errors;
}

void keepPicture (const juce::Image& picture, const juce::String& folderName, const juce::String& name)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("editor-snapshots").getChildFile (folderName);
    // The per-test folder under editor-snapshots in the working directory is created when absent.
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    // Deleted first because juce::FileOutputStream appends to an existing file. Without this, a
    // stale picture would also remain whenever the new one is invalid.
    file.deleteFile();

    if (picture.isValid())
    {
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat().writeImageToStream (picture, stream);
    }
}

//==============================================================================
struct StandaloneSession::Running
{
    Running (const juce::File& executable, juce::Point<int> screenSize, const Options& options)
        : server (screenSize.x, screenSize.y)
    {
        // Without a display nothing else is started, and application stays null; the session
        // constructor checks the display before using it.
        if (server.display.empty())
            return;

        // The plug-ins' settings, and JUCE's Standalone's own (where it puts its window).
        if (options.settings.size() > 0)
        {
            // The plug-ins' settings file is placed under the fresh home's .config using
            // SettingsFile's own folder, name and suffix, so the application finds the values
            // written here.
            auto settingsOptions = SettingsFile::getOptions();
            const auto file = home.home.getChildFile (".config").getChildFile (settingsOptions.folderName)
                                  .getChildFile (settingsOptions.applicationName + settingsOptions.filenameSuffix);
            file.getParentDirectory().createDirectory();
            juce::PropertiesFile settings (file, settingsOptions);

            // Every key of options.settings is copied as given; saveIfNeeded then writes the file
            // before the application starts.
            for (const auto& key : options.settings.getAllKeys())
                settings.setValue (key, options.settings[key]);

            settings.saveIfNeeded();
        }

        if (options.windowPosition)
        {
            juce::PropertiesFile::Options standaloneOptions;
            // The file is named after the executable with ".settings", under the home's .config,
            // with default PropertiesFile options.
            const auto file = home.home.getChildFile (".config").getChildFile (executable.getFileName() + ".settings");
            juce::PropertiesFile settings (file, standaloneOptions);
            settings.setValue ("windowX", options.windowPosition->x);
            settings.setValue ("windowY", options.windowPosition->y);
            settings.saveIfNeeded();
        }

        // openbox starts before the application, and WindowManager's constructor waits until it
        // tells the work area, so the application's window is managed from the start.
        if (options.windowManager)
            windowManager = std::make_unique<WindowManager> (home.home, server.display);

        // Started last, once every settings file is on disk.
        application = std::make_unique<Application> (executable, home.home, server.display, home.out, home.err);
    }

    PrivateXServer server;
    FreshHome home;
    std::unique_ptr<WindowManager> windowManager;
    std::unique_ptr<Application> application;
};

StandaloneSession::StandaloneSession (const juce::File& executable, const juce::Image& referenceToUse,
                                      juce::uint32 markerRgb, const Options& optionsToUse)
    : options (optionsToUse), reference (referenceToUse)
{
    // Running starts the server, optional openbox and the application; the checks below decide
    // whether the session is usable.
    running = std::make_unique<Running> (executable, options.screenSize, options);

    if (running->server.display.empty())
    {
        startProblem = "Xvfb did not start";
        return;
    }

    // windowManager is non-null here: with a display, Running always creates it when
    // options.windowManager is set.
    if (options.windowManager && running->windowManager->pid <= 0)
    {
        startProblem = "openbox did not start (tools/setup.sh installs it): " + running->windowManager->problem;
        return;
    }

    const auto& display = running->server.display;
    juce::Image screen;
    // The last screenshot of the search stays in screen, so it can be saved when nothing was
    // found.
    found = findEditor (display, options.screenSize, reference, markerRgb,
                        [this] { return running->application->isRunning(); }, screen);

    if (found.x < 0)
    {
        // stop() ends the application, and its error output is appended to the problem message.
        keepPicture (screen, "standalone-session", "not-found.png");
        startProblem = "no editor on the screen (editor-snapshots/standalone-session/not-found.png): " + stop();
        return;
    }

    window = findXWindowAt (display, found);
    // Without a window there is no wait. An empty result means either no window or no placement
    // within 60 s.
    const auto bounds = window != 0 ? waitForPlacement (display, window, std::nullopt) : juce::Rectangle<int>();

    if (bounds.isEmpty())
    {
        startProblem = "the editor's window was not found or never placed";
        return;
    }

    // For example, a window at (252, 259) with the editor found at (252, 289) gives editorOffset
    // (0, 30).
    editorOffset = found - bounds.getPosition();
    // What the window adds to the design size, used by getEditorIn and the answer checks to
    // recover the editor's size from any window size.
    around = bounds.withZeroOrigin().getBottomRight() - getDesignSize();
}

StandaloneSession::~StandaloneSession()
{
    stop();
}

// A start problem is reported first. After stop() running is null, so every call guarded by
// problem() does nothing from then on.
juce::String StandaloneSession::problem() const
{
    if (startProblem.isNotEmpty())
        return startProblem;

    if (running == nullptr || running->application == nullptr || ! running->application->isRunning())
        return "the application has ended";

    return {};
}

juce::Rectangle<int> StandaloneSession::getWindow() const
{
    return running != nullptr && window != 0 ? getXWindowBounds (running->server.display, window) : juce::Rectangle<int>();
}

// The editor is taken to fill the window less around. A window at (252, 259), 1020 x 800, with
// offset (0, 30) and around (20, 40) gives the editor (252, 289), 1000 x 760.
juce::Rectangle<int> StandaloneSession::getEditorIn (juce::Rectangle<int> windowBounds) const
{
    return { windowBounds.getX() + editorOffset.x, windowBounds.getY() + editorOffset.y,
             windowBounds.getWidth() - around.x, windowBounds.getHeight() - around.y };
}

juce::Rectangle<int> StandaloneSession::askSize (juce::Point<int> size)
{
    if (problem().isNotEmpty())
        return {};

    resizeXWindow (running->server.display, window, size.x, size.y);
    // No changedFrom here: asking the size the window already has must accept the unchanged window
    // as the answer.
    return waitForPlacement (running->server.display, window, std::nullopt);
}

juce::Rectangle<int> StandaloneSession::drag (juce::Point<int> from, juce::Point<int> to)
{
    if (problem().isNotEmpty())
        return {};

    // The size before the drag; the wait below needs a different size, or the old placement would
    // count at once.
    const auto before = getWindow();
    dragXPointer (running->server.display, from, to);
    return waitForPlacement (running->server.display, window, before);
}

void StandaloneSession::movePointer (juce::Point<int> to)
{
    // Only the server is needed, so the pointer can still be moved after the application has
    // ended.
    if (running != nullptr && ! running->server.display.empty())
        moveXPointer (running->server.display, to);
}

juce::Image StandaloneSession::screenshot() const
{
    // An empty image when there is no server; editorPaintedAt rejects it.
    return running != nullptr && ! running->server.display.empty()
               ? grabXScreen (running->server.display, options.screenSize.x, options.screenSize.y)
               : juce::Image();
}

juce::Rectangle<int> StandaloneSession::getEditorCentredIn (juce::Rectangle<int> windowBounds) const
{
    // The editor's largest size of its aspect inside what the window leaves it, as the editor
    // fits itself (ResizableEditorBase::Constrainer::fitInside), in the middle of that room.
    const juce::Point<int> room (windowBounds.getWidth() - around.x, windowBounds.getHeight() - around.y);
    // For a 4:3 reference and room 1260 x 984: width 1260 gives height 945, which fits, so the
    // editor sits (984 − 945) / 2 = 19 pixels below the room's top.
    const auto aspect = (double) reference.getWidth() / (double) reference.getHeight();
    int width = room.x, height = juce::roundToInt ((double) width / aspect);

    // When full width is too tall, height takes the room's height and width follows from the
    // aspect.
    if (height > room.y)
    {
        height = room.y;
        width = juce::roundToInt ((double) height * aspect);
    }

    return { windowBounds.getX() + editorOffset.x + (room.x - width) / 2,
             windowBounds.getY() + editorOffset.y + (room.y - height) / 2, width, height };
}

juce::Rectangle<int> StandaloneSession::getWorkArea() const
{
    return running != nullptr ? getXWorkArea (running->server.display) : juce::Rectangle<int>();
}

bool StandaloneSession::setWindowState (bool add, const std::vector<std::string>& states)
{
    // problem() is checked first, so running and window are valid before they are used.
    return problem().isEmpty() && setXWindowState (running->server.display, window, add, states);
}

bool StandaloneSession::hasWindowStates (const std::vector<std::string>& states) const
{
    // Only running is checked, not the application, so states can be read even after the
    // application has ended.
    return running != nullptr && xWindowHasStates (running->server.display, window, states);
}

juce::Rectangle<int> StandaloneSession::waitForWindow (const std::function<bool (juce::Rectangle<int>)>& condition) const
{
    // Live bounds are polled every 20 ms. An empty result means a timeout or that the session has
    // a problem.
    const auto deadline = juce::Time::getMillisecondCounter() + giveUpMs;

    while (problem().isEmpty() && juce::Time::getMillisecondCounter() < deadline)
    {
        if (const auto now = getWindow(); condition (now))
            return now;

        usleep (20000);
    }

    return {};
}

XWindowEventCount StandaloneSession::countWindowEvents (int ms) const
{
    // A default count when the session has a problem; callers compare its fields with limits.
    return problem().isEmpty() ? countXWindowEvents (running->server.display, window, ms) : XWindowEventCount {};
}

juce::int64 StandaloneSession::peakMemory() const
{
    // Zero when the application is gone or never started; a reaped process also has no status
    // file, which gives zero below.
    if (running == nullptr || running->application == nullptr)
        return 0;

    // The most the process has held in memory (VmHWM, kB), shared image memory included.
    const auto status = juce::File ("/proc/" + juce::String (running->application->pid) + "/status").loadFileAsString();

    // A line such as "VmHWM:  123456 kB" gives 123456, converted to 126418944 bytes; without the
    // line the result is 0.
    for (const auto& line : juce::StringArray::fromLines (status))
        if (line.startsWith ("VmHWM:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;

    return 0;
}

bool StandaloneSession::editorPaintedIn (const juce::Image& screen, juce::Rectangle<int> windowBounds) const
{
    return editorPaintedAt (screen, getEditorIn (windowBounds));
}

bool StandaloneSession::editorPaintedAt (const juce::Image& screen, juce::Rectangle<int> editor) const
{

    // The editor rectangle must lie inside the screenshot, so no pixel is read outside it.
    if (! screen.isValid() || editor.isEmpty() || ! screen.getBounds().contains (editor))
        return false;

    // The reference is rescaled to the editor's current size, so any size the window takes can be
    // compared.
    const auto scaled = reference.rescaled (editor.getWidth(), editor.getHeight(), juce::Graphics::highResamplingQuality);
    // Average colours over 16 x 16 blocks are compared, so resampling and antialiasing differences
    // even out. A whole block still missing or wrongly painted shows up.
    constexpr int block = 16, tolerance = 85;

    // Only whole blocks are checked. For an editor 1000 wide, 62 blocks cover 992 columns, and the
    // last 8 are not compared.
    for (int y0 = 0; y0 + block <= editor.getHeight(); y0 += block)
        for (int x0 = 0; x0 + block <= editor.getWidth(); x0 += block)
        {
            int sums[2][3] = {};

            for (int y = y0; y < y0 + block; ++y)
                for (int x = x0; x < x0 + block; ++x)
                {
                    const auto shown = screen.getPixelAt (editor.getX() + x, editor.getY() + y);
                    const auto drawn = scaled.getPixelAt (x, y);
                    sums[0][0] += shown.getRed();   sums[0][1] += shown.getGreen();   sums[0][2] += shown.getBlue();
                    sums[1][0] += drawn.getRed();   sums[1][1] += drawn.getGreen();   sums[1][2] += drawn.getBlue();
                }

            for (int c = 0; c < 3; ++c)
                if (std::abs (sums[0][c] - sums[1][c]) > tolerance * block * block)
                    return false;
        }

    return true;
}

juce::Image StandaloneSession::waitForTheEditorPainted (juce::Rectangle<int> windowBounds) const
{
    return waitForTheEditorPaintedAt (getEditorIn (windowBounds));
}

juce::Image StandaloneSession::waitForTheEditorPaintedAt (juce::Rectangle<int> editor) const
{
    juce::Image screen;
    const auto deadline = juce::Time::getMillisecondCounter() + giveUpMs;

    // do-while takes at least one screenshot even if the deadline has already passed.
    do
    {
        screen = screenshot();

        if (editorPaintedAt (screen, editor))
            break;

        usleep (100000);
    }
    while (juce::Time::getMillisecondCounter() < deadline);

    // The last screenshot is returned whether painted or not; callers check it again and save it.
    return screen;
}

juce::String StandaloneSession::stop()
{
    if (running == nullptr)
        return {};

    // The application is reset first, so it is killed and reaped and its stderr is complete before
    // it is read.
    running->application.reset();
    const auto errors = errorsIn (running->home.err);
    // Destroys openbox, the home (deleting the output files) and the server; errors were read
    // before that.
    running.reset();
    return errors;
}

//==============================================================================
namespace
{
juce::String describe (juce::Rectangle<int> r)
{
    return r.isEmpty() ? juce::String ("no answer") : r.toString();
}

/** The checks of one answered size: the editor (the window less what it adds) keeps the
    design's aspect, is not below its smallest, fits the size asked and the screen and fills one
    direction of them (or is at its smallest where the size asked is below it), and the whole
    window lies on the screen. */
void expectAnswerTo (const StandaloneSession& session, juce::Point<int> asked, juce::Rectangle<int> window)
{
    SCOPED_TRACE (juce::String (asked.x) + " x " + juce::String (asked.y) + " asked, the window took " + describe (window));
    // An ASSERT in a helper ends only this helper, so the caller's loop goes on to the next
    // request.
    ASSERT_FALSE (window.isEmpty()) << "the application never answered";

    const auto screen = session.getScreenArea();
    const auto around = session.getAround();
    const auto design = session.getDesignSize();
    const auto editor = window.withZeroOrigin().getBottomRight() - around;
    // The smallest editor is the design size times ResizableEditorBase::minimumFreeScale, rounded
    // to whole pixels.
    const juce::Point<int> smallest (juce::roundToInt ((float) design.x * ResizableEditorBase::minimumFreeScale),
                                     juce::roundToInt ((float) design.y * ResizableEditorBase::minimumFreeScale));
    const auto aspect = (double) design.x / (double) design.y;

    // Checked before the early return, so the window lies on the screen even at the editor's
    // smallest size.
    EXPECT_TRUE (screen.contains (window)) << "the whole window, its title bar and corner, lies on the screen";
    EXPECT_NEAR ((double) editor.x, (double) editor.y * aspect, aspect) << "the editor keeps its aspect: " << editor.toString();
    EXPECT_GE (editor.x, smallest.x) << editor.toString();
    EXPECT_GE (editor.y, smallest.y) << editor.toString();

    const juce::Point<int> room (juce::jmin (asked.x, screen.getWidth()), juce::jmin (asked.y, screen.getHeight()));

    // When the room less around cannot hold the smallest editor, the window is larger than the
    // room, so the fit checks are skipped. The editor must then be exactly the smallest size.
    if (room.x - around.x < smallest.x || room.y - around.y < smallest.y)
    {
        EXPECT_EQ (editor, smallest) << "below its smallest size, the editor takes that";
        return;
    }

    EXPECT_LE (window.getWidth(), room.x);
    EXPECT_LE (window.getHeight(), room.y);
    EXPECT_TRUE (window.getWidth() == room.x || window.getHeight() == room.y) << "it fills the room in one direction";
}
} // namespace

void expectEverySizeAskedAnsweredOnTheScreen (const juce::File& executable, const juce::Image& reference,
                                              juce::uint32 markerRgb, const juce::String& folder)
{
    StandaloneSession session (executable, reference, markerRgb, {});
    ASSERT_TRUE (session.problem().isEmpty()) << session.problem();

    // Each size asked, and the earlier request whose answer it must get again (-1: none). From
    // the centre of the screen: the screen's size (the window must move to stay on it); larger
    // ones whose answer is the window's size already; a size asked twice; below the smallest.
    const struct { juce::Point<int> size; int sameAnswerAs; } requests[] = {
        { { 1600, 1000 }, -1 },
        { { 3000, 1000 }, 0 },
        { { 10000, 10000 }, 0 },
        { { 1600, 1000 }, 0 },
        { { 1400, 900 }, -1 },
        { { 1400, 900 }, 4 },
        { { 300, 150 }, -1 },
        { { 300, 150 }, 6 },
        { { 1500, 500 }, -1 },
        { { 3000, 500 }, 8 },
    };

    // Every answer is kept, empty ones too, so sameAnswerAs indices refer to the table.
    std::vector<juce::Rectangle<int>> answers;

    for (const auto& request : requests)
    {
        const auto answer = session.askSize (request.size);
        answers.push_back (answer);
        expectAnswerTo (session, request.size, answer);

        if (request.sameAnswerAs >= 0)
        {
            // Only sizes are compared: the same size asked again may come back at another
            // position.
            const auto earlier = answers[(size_t) request.sameAnswerAs];
            EXPECT_TRUE (answer.withZeroOrigin() == earlier.withZeroOrigin())
                << request.size.x << " x " << request.size.y << " asked: " << describe (answer) << " against "
                << describe (earlier) << " before";
        }
    }

    keepPicture (session.screenshot(), folder, "standalone-answered.png");
    const auto errors = session.stop();
    EXPECT_TRUE (errors.isEmpty()) << errors;
}

void expectAGrownWindowPaintedWhole (const juce::File& executable, const juce::Image& reference,
                                     juce::uint32 markerRgb, const juce::String& folder)
{
    StandaloneSession session (executable, reference, markerRgb, {});
    ASSERT_TRUE (session.problem().isEmpty()) << session.problem();

    // An impossible size, so the application must answer with the largest window the screen
    // allows.
    const auto window = session.askSize ({ 10000, 10000 });
    expectAnswerTo (session, { 10000, 10000 }, window);
    ASSERT_FALSE (window.isEmpty());

    // Waits until the grown editor matches the reference block by block, or 60 s, then keeps that
    // screenshot.
    const auto screen = session.waitForTheEditorPainted (window);
    keepPicture (screen, folder, "standalone-grown.png");
    EXPECT_TRUE (session.editorPaintedIn (screen, window))
        << "a part of the editor never showed; see editor-snapshots/" << folder << "/standalone-grown.png";

    const auto errors = session.stop();
    EXPECT_TRUE (errors.isEmpty()) << errors;
}

void expectTheEditorsCornerStaysOnTheScreen (const juce::File& executable, const juce::Image& reference,
                                             juce::uint32 markerRgb, const juce::String& folder)
{
    StandaloneSession::Options options;
    // uiScale and the window position are written into the fresh home before the start, so the
    // window opens at a known size and place.
    options.settings.set ("uiScale", "0");
    options.windowPosition = juce::Point<int> (252, 259);
    StandaloneSession session (executable, reference, markerRgb, options);
    ASSERT_TRUE (session.problem().isEmpty()) << session.problem();

    const auto screen = session.getScreenArea();
    const auto start = session.getWindow();
    // Confirms the position was taken from the settings, which the drags below rely on.
    ASSERT_EQ (start.getPosition(), juce::Point<int> (252, 259));

    // The corner: the bottom-right of the editor, grabbed a few pixels inside.
    const auto grab = [&session] (juce::Rectangle<int> window) { return session.getEditorIn (window).getBottomRight() - juce::Point<int> (5, 5); };

    // The corner is dragged far to the lower right; the answer must keep the window on the screen.
    const auto grown = session.drag (grab (start), { 1500, 950 });
    SCOPED_TRACE ("dragged from " + describe (start) + " to 1500, 950: " + describe (grown));
    ASSERT_FALSE (grown.isEmpty()) << "the application never answered the drag";
    EXPECT_GT (grown.getWidth(), start.getWidth());
    EXPECT_TRUE (screen.contains (grown)) << "the window and its corner stay on the screen";
    EXPECT_TRUE (screen.contains (grab (grown)));
    EXPECT_EQ (grown.getPosition(), start.getPosition()) << "the corner is dragged, the window stays where it is";

    const auto aspect = (double) session.getDesignSize().x / (double) session.getDesignSize().y;
    const auto editor = session.getEditorIn (grown);
    EXPECT_NEAR ((double) editor.getWidth(), (double) editor.getHeight() * aspect, aspect) << editor.toString();
    keepPicture (session.screenshot(), folder, "standalone-corner-dragged.png");

    // Taken again where it ended, the corner shrinks the window.
    const auto shrunk = session.drag (grab (grown), grab (grown) - juce::Point<int> (400, 150));
    ASSERT_FALSE (shrunk.isEmpty()) << "the application never answered the second drag";
    EXPECT_LT (shrunk.getWidth(), grown.getWidth());
    EXPECT_TRUE (screen.contains (shrunk));

    const auto errors = session.stop();
    EXPECT_TRUE (errors.isEmpty()) << errors;
}

void expectAWindowManagersSizeHeldAndRestored (const juce::File& executable, const juce::Image& reference,
                                               juce::uint32 markerRgb, const juce::String& folder)
{
    StandaloneSession::Options options;
    options.windowManager = true;
    StandaloneSession session (executable, reference, markerRgb, options);
    ASSERT_TRUE (session.problem().isEmpty()) << session.problem();

    const auto before = session.getWindow();
    const auto workArea = session.getWorkArea();
    // openbox must tell a work area, because the maximised case expects the window to hold exactly
    // that.
    ASSERT_FALSE (workArea.isEmpty()) << "openbox tells no work area";

    const struct { const char* name; std::vector<std::string> states; juce::Rectangle<int> held; } cases[] = {
        { "maximised", { "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ" }, workArea },
        { "full-screen", { "_NET_WM_STATE_FULLSCREEN" }, session.getScreenArea() },
    };

    // The pointer in a corner, where the window shows its background: no tooltip over the editor.
    session.movePointer ({ 0, session.getScreenArea().getBottom() - 1 });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + ", from " + describe (before));
        // Each case adds its states through the X server, waits for the held size, and then
        // removes them again, so cases start from the same window.
        ASSERT_TRUE (session.setWindowState (true, c.states));

        // The window manager's size, once it has given it (it gives it again to any other).
        const auto held = session.waitForWindow ([&] (juce::Rectangle<int> window)
                                                 { return window == c.held && session.hasWindowStates (c.states); });
        ASSERT_EQ (held, c.held) << "the window never took the size the window manager holds";

        // A few events while the window lays itself out, not one answer after another.
        const auto count = session.countWindowEvents (2000);
        EXPECT_LE (count.configures, 6) << "ConfigureNotify in 2 s while " << c.name;
        EXPECT_LE (count.sizeHintWrites, 6) << "size hints written in 2 s while " << c.name;
        EXPECT_EQ (session.getWindow(), c.held) << "the window keeps the size held";

        // A held size rarely has the editor's aspect, so the editor is expected centred in the
        // room the window leaves.
        const auto editor = session.getEditorCentredIn (c.held);
        const auto screen = session.waitForTheEditorPaintedAt (editor);
        keepPicture (screen, folder, juce::String ("standalone-") + c.name + ".png");
        EXPECT_TRUE (session.editorPaintedAt (screen, editor))
            << "the whole editor at " << editor.toString() << ", in the middle; see editor-snapshots/" << folder
            << "/standalone-" << c.name << ".png";

        ASSERT_TRUE (session.setWindowState (false, c.states));
        // Restored means the original bounds again, position included, with the states gone.
        const auto restored = session.waitForWindow ([&] (juce::Rectangle<int> window)
                                                     { return window == before && ! session.hasWindowStates (c.states); });
        EXPECT_EQ (restored, before) << "restored, the window is back where it was, at its size: "
                                     << describe (session.getWindow());
    }

    const auto errors = session.stop();
    EXPECT_TRUE (errors.isEmpty()) << errors;
}

void expectAnEdgeDraggedPastTheScreenStaysOnIt (const juce::File& executable, const juce::Image& reference,
                                                juce::uint32 markerRgb, const juce::String& folder)
{
    StandaloneSession::Options options;
    options.settings.set ("uiScale", "0");
    options.windowPosition = juce::Point<int> (252, 259);
    StandaloneSession session (executable, reference, markerRgb, options);
    ASSERT_TRUE (session.problem().isEmpty()) << session.problem();

    const auto screen = session.getScreenArea();
    const auto start = session.getWindow();
    ASSERT_EQ (start.getPosition(), juce::Point<int> (252, 259));

    // The window's own border, a couple of pixels inside its bottom edge, dragged to the bottom
    // of the screen: the height asked would make the editor wider than the room to the right.
    const juce::Point<int> grab (start.getCentreX(), start.getBottom() - 2);
    // The pointer goes to the last row of the screen, asking a height taller than the aspect lets
    // the editor take to the right.
    const auto grown = session.drag (grab, { grab.x, screen.getBottom() - 1 });
    SCOPED_TRACE ("bottom edge dragged from " + describe (start) + " to the screen's bottom: " + describe (grown));
    ASSERT_FALSE (grown.isEmpty()) << "the application never answered the drag";
    EXPECT_GT (grown.getHeight(), start.getHeight());
    EXPECT_TRUE (screen.contains (grown)) << "the window stays on the screen";
    EXPECT_EQ (grown.getPosition(), start.getPosition()) << "its top-left corner stays where it was";
    EXPECT_TRUE (grown.getRight() == screen.getRight() || grown.getBottom() == screen.getBottom())
        << "it grows as far as there is room, to the screen's right or bottom edge";

    const auto aspect = (double) session.getDesignSize().x / (double) session.getDesignSize().y;
    const auto editor = session.getEditorIn (grown);
    EXPECT_NEAR ((double) editor.getWidth(), (double) editor.getHeight() * aspect, aspect) << editor.toString();

    const auto shown = session.waitForTheEditorPainted (grown);
    keepPicture (shown, folder, "standalone-edge-dragged.png");
    EXPECT_TRUE (session.editorPaintedIn (shown, grown)) << "see editor-snapshots/" << folder << "/standalone-edge-dragged.png";

    const auto errors = session.stop();
    EXPECT_TRUE (errors.isEmpty()) << errors;
}

void expectAHugeSizeAnsweredWithoutAHugePaint (const juce::File& executable, const juce::Image& reference,
                                               juce::uint32 markerRgb, const juce::String& folder)
{
    StandaloneSession session (executable, reference, markerRgb, {});
    ASSERT_TRUE (session.problem().isEmpty()) << session.problem();

    // An image of 20000 x 20000 pixels alone holds 1.6 GB; the window's largest on this screen, 6 MB.
    constexpr juce::int64 mostMemory = 1024 * 1024 * 1024;

    for (const juce::Point<int> size : { juce::Point<int> (20000, 20000), juce::Point<int> (32767, 32767) })
    {
        const auto window = session.askSize (size);
        // On failure, stop()'s error output is added to the message, since the ASSERT ends the
        // test here.
        ASSERT_TRUE (session.problem().isEmpty()) << size.toString() << " asked: " << session.problem() << "\n" << session.stop();
        expectAnswerTo (session, size, window);
        // Peak memory since the start, so a huge paint at any point during either answer is
        // caught.
        EXPECT_LT (session.peakMemory(), mostMemory) << size.toString() << " asked";
    }

    // The last answer's window, read again so the painted check uses what the server holds now.
    const auto window = session.getWindow();
    const auto screen = session.waitForTheEditorPainted (window);
    keepPicture (screen, folder, "standalone-huge-size-asked.png");
    EXPECT_TRUE (session.editorPaintedIn (screen, window));

    const auto errors = session.stop();
    EXPECT_TRUE (errors.isEmpty()) << errors;
}
} // namespace lumidra::test
