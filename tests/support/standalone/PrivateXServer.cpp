#include "PrivateXServer.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumidra::test
{
namespace
{
/** Starts Xvfb on display :number and waits until it reports itself ready. Returns its process,
    or -1 when it ended first (another server holds that display). */
pid_t startOn (int number, int width, int height)
{
    int fds[2];
    if (pipe (fds) != 0)
        return -1;

    const auto parent = getpid();
    const auto pid = fork();

    if (pid == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit (0);

        close (fds[0]);
        // Xvfb reports a display it found taken on its error output.
        const int quiet = open ("/dev/null", O_WRONLY);
        dup2 (quiet, 2);
        const auto display = ":" + std::to_string (number);
        const auto fd = std::to_string (fds[1]);
        const auto screen = std::to_string (width) + "x" + std::to_string (height) + "x24";
        execlp ("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-nolisten", "tcp",
                "-screen", "0", screen.c_str(), (char*) nullptr);
        _exit (127);
    }

    close (fds[1]);
    char c = 0;
    std::string reported;

    while (pid > 0 && read (fds[0], &c, 1) == 1 && c != '\n')
        reported += c;

    close (fds[0]);

    if (pid > 0 && reported == std::to_string (number))
        return pid;

    if (pid > 0)
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }

    return -1;
}
} // namespace

PrivateXServer::PrivateXServer (int width, int height)
{
    // Never ":0": JUCE connects any process without DISPLAY there, so a server there could be
    // drawn on (and counted) by any plug-in instantiated headless on this machine. Xvfb's own
    // choice (-displayfd alone) starts at 0; each program starts at a place of its own above it
    // so that test programs running in parallel seldom try the same number twice.
    constexpr int first = 10, span = 4000, tries = 200;
    const int start = static_cast<int> (getpid() % span);

    for (int i = 0; i < tries; ++i)
    {
        const int number = first + (start + i * 7) % span;

        if (const auto started = startOn (number, width, height); started > 0)
        {
            pid = started;
            display = ":" + std::to_string (number);
            return;
        }
    }
}

PrivateXServer::~PrivateXServer()
{
    if (pid <= 0)
        return;

    // Bounded: a server that ignores the request must not keep a finished test alive.
    kill (pid, SIGTERM);

    for (int waitedMs = 0; waitpid (pid, nullptr, WNOHANG) == 0; waitedMs += 10)
    {
        if (waitedMs >= 3000)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
            break;
        }

        usleep (10000);
    }
}
} // namespace lumidra::test
