#pragma once

// A plug-in's Standalone application started as a user would start it on a fresh account (a
// temporary home) on an X server of its own, and the screenshot that shows where its editor is.

#include <juce_graphics/juce_graphics.h>

namespace lumidra::test
{
/** What the screen showed: the last screenshot (also written as
    editor-snapshots/<folder>/standalone-screenshot.png under the working folder), where the
    editor's top-left corner was found ({ -1, -1 } if never), and the application's error output. */
struct StandaloneRun
{
    bool serverStarted = false;
    bool stillRunning = false;
    juce::Image screen;
    juce::Point<int> found { -1, -1 };
    juce::String errors;
    juce::File picture;
};

/** Starts the executable and waits up to 20 s for the reference's top-left 64 x 64 corner, found
    at a pixel of the marker colour (the background's hidden density pixel), then takes the
    screenshot that is kept. Message thread only (it does not touch JUCE's windows). */
StandaloneRun runStandalone (const juce::File& executable, const juce::Image& reference,
                             juce::uint32 markerRgb, const juce::String& folder);

/** The checks every plug-in's Standalone test makes: it ran, the whole reference editor is on the
    screen (meters, value texts and hover states may differ on under 2 % of its pixels), and the
    error output is empty. GoogleTest failures. */
void expectWholeEditorShown (const StandaloneRun& run, const juce::Image& reference);
} // namespace lumidra::test
