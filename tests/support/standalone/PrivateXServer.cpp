#include "PrivateXServer.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumidra::test
{
PrivateXServer::PrivateXServer (int width, int height)
{
    int fds[2];
    if (pipe (fds) != 0)
        return;

    const auto parent = getpid();
    pid = fork();

    if (pid == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit (0);

        close (fds[0]);
        // Xvfb reports the displays it found taken on its error output.
        const int quiet = open ("/dev/null", O_WRONLY);
        dup2 (quiet, 2);
        const auto fd = std::to_string (fds[1]);
        const auto screen = std::to_string (width) + "x" + std::to_string (height) + "x24";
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
