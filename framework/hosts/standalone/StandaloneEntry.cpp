// Compiled into each plug-in's Standalone build, with the plug-in's name and version: the
// application JUCE's Standalone entry starts (JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP).

#include "framework/hosts/standalone/StandaloneApplication.h"

juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new lumidra::StandaloneApplication (JucePlugin_Name, JucePlugin_VersionString);
}
