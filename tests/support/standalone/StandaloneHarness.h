#pragma once

// A plug-in's Standalone application started as a user would start it on a fresh account (a
// temporary home) on an X server of its own, and the screenshot that shows where its editor is.

#include <juce_graphics/juce_graphics.h>

#include <vector>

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
    /** The screen's size. */
    juce::Rectangle<int> screenArea;
    /** The editor's window (the top-level X window holding the editor) before any resize, at the
        editor's design size. */
    juce::Rectangle<int> windowBeforeResize;
    /** Where the window was once it had settled at each size asked of it (empty where it never
        settled). */
    std::vector<juce::Rectangle<int>> windowAfterResize;
};

/** Starts the executable and waits up to 20 s for the reference's top-left 64 x 64 corner, found
    at a pixel of the marker colour (the background's hidden density pixel), then takes the
    screenshot that is kept. Then, if sizes are given, asks the editor's window for each in turn
    through the X server (as `xdotool windowsize` does) and waits up to 10 s each for it to settle.
    Message thread only (it does not touch JUCE's windows). */
StandaloneRun runStandalone (const juce::File& executable, const juce::Image& reference,
                             juce::uint32 markerRgb, const juce::String& folder,
                             const std::vector<juce::Point<int>>& sizesToAsk = {});

/** The checks of a window asked for sizes of other aspects than the editor's: at each it kept the
    aspect of the editor's size before the resizes (the window less what it adds around it),
    fits inside both the size asked and the screen, and fills the size asked in
    one direction (or the screen where the size asked is larger). GoogleTest failures. */
void expectWindowFitsEverySizeAsked (const StandaloneRun& run, const std::vector<juce::Point<int>>& sizesAsked,
                                     juce::Point<int> editorSize);

/** Runs the application (pictures under `folder`) and asks its window for sizes of other aspects
    than the editor's, taller, wider and larger than the screen, then
    expectWindowFitsEverySizeAsked and a clean error output. */
void expectWindowFitsSizesOfOtherAspects (const juce::File& executable, const juce::Image& reference,
                                          juce::uint32 markerRgb, const juce::String& folder);

/** The checks every plug-in's Standalone test makes: it ran, the whole reference editor is on the
    screen (meters, value texts and hover states may differ on under 2 % of its pixels), and the
    error output is empty. GoogleTest failures. */
void expectWholeEditorShown (const StandaloneRun& run, const juce::Image& reference);
} // namespace lumidra::test
