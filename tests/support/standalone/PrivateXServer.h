#pragma once

#include <string>
#include <sys/types.h>

namespace lumidra::test
{
/** An Xvfb of the test's own (it picks a free display and reports it), so that no other test's
    window covers ours or moves our pointer. It ends with this object, or with the test program
    however that ends. display is empty when it could not start. POSIX only: the host tests,
    which link none of our libraries, use it too. */
struct PrivateXServer
{
    PrivateXServer (int width, int height);
    ~PrivateXServer();

    PrivateXServer (const PrivateXServer&) = delete;
    PrivateXServer& operator= (const PrivateXServer&) = delete;

    pid_t pid = -1;
    std::string display;
};
} // namespace lumidra::test
