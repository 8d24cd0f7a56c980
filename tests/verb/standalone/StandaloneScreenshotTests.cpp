// Lumidra Verb's Standalone application, started as a user would start it on a fresh account (a
// temporary home) on an X server of its own: a screenshot of the screen must hold the whole
// editor (found by the hidden pixel in its background's corner, then compared with the editor
// drawn in this process), and the application writes nothing to its error output.

#include "framework/EmbeddedResources.h"
#include "framework/SettingsFile.h"
#include "ui/GraphicsResource.h"
#include "ui/ResizableEditor.h"
#include "ui/SpriteTable.h"
#include "verb/CorvanePluginProcessor.h"

#include "support/TestSupport.h"

#include "../../../tools/imagegen/DensityMark.h"

#include <VerbBinaryData.h>
#include <VerbBinaryDataSpriteTable.h>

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

/** An X server of the test's own, so that no other test's window covers the application. */
struct PrivateXServer
{
    PrivateXServer()
    {
        int fds[2];
        if (pipe (fds) != 0)
            return;

        pid = fork();

        if (pid == 0)
        {
            close (fds[0]);
            // Xvfb reports the displays it found taken on its error output.
            const int quiet = open ("/dev/null", O_WRONLY);
            dup2 (quiet, 2);
            const auto fd = std::to_string (fds[1]);
            const auto screen = std::to_string (screenWidth) + "x" + std::to_string (screenHeight) + "x24";
            execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", screen.c_str(), (char*) nullptr);
            _exit (127);
        }

        close (fds[1]);
        char c = 0;
        std::string number;

        while (pid > 0 && read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;

        close (fds[0]);

        if (! number.empty())
            display = ":" + number;
    }

    ~PrivateXServer()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }

    pid_t pid = -1;
    std::string display;
};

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

/** Whether the region at (x, y) holds exactly the reference's pixels. */
bool matchesAt (const juce::Image& screen, int x0, int y0, const juce::Image& reference)
{
    for (int y = 0; y < reference.getHeight(); ++y)
        for (int x = 0; x < reference.getWidth(); ++x)
            if ((screen.getPixelAt (x0 + x, y0 + y).getARGB() & 0xFFFFFFu) != (reference.getPixelAt (x, y).getARGB() & 0xFFFFFFu))
                return false;

    return true;
}

/** The reverb editor as this process draws it, as a fresh user first sees it. */
juce::Image referenceEditor()
{
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
    lumidra::setSpriteTable (VerbBinaryData::spriteTable);
    GraphicsResource::deleteInstance();
    SettingsFile::getInstance()->removeValue ("FirstRun");
    SettingsFile::getInstance()->removeValue ("uiScale");

    juce::Image image;

    {
        CorvanePluginProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }

    GraphicsResource::deleteInstance();
    lumidra::setEmbeddedResources ({});
    lumidra::setSpriteTable (nullptr);
    return image;
}
} // namespace

TEST (VerbStandalone, StartsOnAFreshAccountShowingTheWholeEditorWithACleanErrorOutput)
{
    const juce::File executable (LUMIDRA_VERB_STANDALONE);
    ASSERT_TRUE (executable.existsAsFile()) << executable.getFullPathName();

    PrivateXServer server;
    ASSERT_FALSE (server.display.empty()) << "Xvfb did not start";

    const juce::TemporaryFile homeFile ("standalone-home");
    const auto home = homeFile.getFile();
    ASSERT_TRUE (home.createDirectory());
    const auto out = home.getSiblingFile (home.getFileName() + "-stdout.txt");
    const auto err = home.getSiblingFile (home.getFileName() + "-stderr.txt");

    const auto reference = referenceEditor();
    ASSERT_EQ (reference.getWidth(), 1094);

    juce::Image screen;
    juce::Point<int> found { -1, -1 };
    const auto mark = lumidra::images::densityMark[0] & 0xFFFFFFu;
    const auto corner = reference.getClippedImage ({ 0, 0, 64, 64 }).createCopy();

    {
        Application application (executable, home, server.display, out, err);

        // The editor's corner: the hidden pixel, then the header beside and below it as drawn here.
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while (juce::Time::getMillisecondCounter() < deadline && found.x < 0 && application.isRunning())
        {
            usleep (250000);
            screen = lumidra::test::grabXScreen (server.display, screenWidth, screenHeight);

            if (! screen.isValid())
                continue;

            for (int y = 0; y + reference.getHeight() <= screenHeight && found.x < 0; ++y)
                for (int x = 0; x + 64 <= screenWidth && found.x < 0; ++x)
                    if ((screen.getPixelAt (x, y).getARGB() & 0xFFFFFFu) == mark
                        && matchesAt (screen, x, y, corner))
                        found = { x, y };
        }

        ASSERT_TRUE (application.isRunning()) << err.loadFileAsString();
        // Let it settle, then take the picture that is kept.
        usleep (500000);
        screen = lumidra::test::grabXScreen (server.display, screenWidth, screenHeight);
    }


    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("editor-snapshots").getChildFile ("verb");
    folder.createDirectory();
    const auto picture = folder.getChildFile ("standalone-screenshot.png");
    picture.deleteFile();
    {
        juce::FileOutputStream stream (picture);
        juce::PNGImageFormat().writeImageToStream (screen, stream);
    }

    ASSERT_GE (found.x, 0) << "no editor on the screen; see " << picture.getFullPathName();
    EXPECT_LE (found.x + 1094, screenWidth);
    EXPECT_LE (found.y + 425, screenHeight);

    // The whole editor, as drawn here (meters, value texts and hover states may differ a little).
    EXPECT_LT (differingFraction (screen, found.x, found.y, reference), 0.02) << picture.getFullPathName();

    const auto errors = err.loadFileAsString().trim();
    EXPECT_TRUE (errors.isEmpty()) << errors;
    out.deleteFile();
    err.deleteFile();
}
