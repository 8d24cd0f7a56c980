#pragma once

#include <string>
#include <sys/types.h>

namespace lumidra::test
{
/** An Xvfb of the test's own, on a free display other than ":0" (where JUCE sends any process
    without DISPLAY), so that no other program's window covers ours, moves our pointer or is
    counted among ours. It ends with this object, or with the test program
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
