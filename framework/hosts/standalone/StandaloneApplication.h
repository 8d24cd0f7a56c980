#pragma once

#include "framework/hosts/standalone/StandaloneWindow.h"

#include <memory>

namespace lumidra
{
/** The plug-ins' Standalone application: what JUCE's own does (the same settings file, audio
    set-up and state, the state saved on quit), with a StandaloneWindow of ours. Each plug-in's
    Standalone build creates it with its name and version (StandaloneEntry.cpp). Message thread. */
class StandaloneApplication : public juce::JUCEApplication
{
public:
    StandaloneApplication (juce::String name, juce::String version);

    const juce::String getApplicationName() override        { return name; }
    const juce::String getApplicationVersion() override     { return version; }
    bool moreThanOneInstanceAllowed() override              { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    const juce::String name, version;
    juce::ApplicationProperties properties;
    std::unique_ptr<StandaloneWindow> window;
};
} // namespace lumidra
