// The host tests run in a process of their own, with JUCE compiled for plug-in hosting.

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include "HostHarness.h"
#include "support/standalone/PrivateXServer.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
// Only the tests that open editors get an X server (one of their own): the rest stay headless.
bool opensEditors (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg (argv[i]);
        if (arg.rfind ("--gtest_list_tests", 0) == 0 || arg == "--render-alone")
            return false;
        if (arg.rfind ("--gtest_filter=", 0) == 0)
            return arg.find (lumidra::host::editorTestSuite) != std::string::npos;
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    std::unique_ptr<lumidra::test::PrivateXServer> xServer;
    if (opensEditors (argc, argv))
    {
        xServer = std::make_unique<lumidra::test::PrivateXServer> (lumidra::host::screenWidth, lumidra::host::screenHeight);
        if (! xServer->display.empty())
        {
            setenv ("DISPLAY", xServer->display.c_str(), 1);
            // JUCE installs its X error handler only for applications; without it a window on a
            // bare X server ends the program ("BadAtom"). Xlib's handler serves the plug-ins too.
            juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        }
    }

    // Without DISPLAY, JUCE connects to ":0.0", which may be the X server another test program
    // started for itself and stops when it ends, taking this one down with it. A display that
    // does not exist keeps programs that need none headless.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        setenv ("DISPLAY", ":65000", 1);

    char pattern[] = "/tmp/lumidra-host-home-XXXXXX";
    std::string home;
    if (auto* dir = mkdtemp (pattern))
    {
        home = dir;
        setenv ("HOME", dir, 1);
        setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    }

    // JUCE opens ":0" when DISPLAY is unset, which may be the Xvfb of another test program that
    // ends while this one runs (Xlib then ends this process too). The host tests open no window:
    // without a display of their own they run headless.
    if (const auto* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        setenv ("DISPLAY", ":none", 1);

    if (argc == 5 && std::string (argv[1]) == "--render-alone")
    {
        int result = 1;
        {
            juce::ScopedJuceInitialiser_GUI juce;
            result = lumidra::host::renderAlone (argv[2], argv[3], juce::File (juce::String (argv[4])));
            juce::DeletedAtShutdown::deleteAll();
        }
        if (! home.empty())
            juce::File (home).deleteRecursively();
        return result;
    }

    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }

    if (! home.empty())
        juce::File (home).deleteRecursively();

    return result;
}
