// The host tests run in a process of their own, with JUCE compiled for plug-in hosting.

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    char pattern[] = "/tmp/lumidra-host-home-XXXXXX";
    std::string home;
    if (auto* dir = mkdtemp (pattern))
    {
        home = dir;
        setenv ("HOME", dir, 1);
        setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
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
