#pragma once

// A plug-in's Standalone application started as a user would start it on a fresh account (a
// temporary home) on an X server of its own, and the screenshot that shows where its editor is.

#include "XWindowManager.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

#include <memory>
#include <optional>
#include <string>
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

/** A plug-in's Standalone application running on an X server of its own (with no window
    manager unless asked for one) with a fresh home, driven as a user or a window manager drives it: sizes asked of its window,
    the pointer dragged, screenshots. Each request waits for the application's answer: for its
    window to be where the application itself last placed it (its size hints), which it is not
    between the request and the answer; that is the condition, not the time it takes (given up
    after a minute). Message thread only (it does not touch JUCE's windows). */
class StandaloneSession
{
public:
    struct Options
    {
        juce::Point<int> screenSize { 1600, 1000 };
        /** The plug-ins' own settings (such as "uiScale") written before the start. */
        juce::StringPairArray settings;
        /** Where JUCE's Standalone puts its window on start (its own settings, "windowX" and
            "windowY"); unset, it is centred. */
        std::optional<juce::Point<int>> windowPosition;
        /** Runs openbox on the server (started before the application), as most desktops run a
            window manager. */
        bool windowManager = false;
    };

    /** Starts the executable and waits for the reference's top-left 64 x 64 corner (found at a
        pixel of the marker colour, as runStandalone does) and for the window holding it. */
    StandaloneSession (const juce::File& executable, const juce::Image& reference, juce::uint32 markerRgb,
                       const Options& options);
    ~StandaloneSession();

    /** Empty when the server started, the application runs and its editor and window were found;
        otherwise what went wrong. */
    juce::String problem() const;

    juce::Rectangle<int> getScreenArea() const           { return { 0, 0, options.screenSize.x, options.screenSize.y }; }
    juce::Rectangle<int> getWindow() const;
    /** The editor inside the window: where it was found at the start, relative to the window, and
        the window's size less what lies around the editor. */
    juce::Rectangle<int> getEditorIn (juce::Rectangle<int> window) const;
    /** What the window adds around the editor (its width and height less the design size's). */
    juce::Point<int> getAround() const                   { return around; }
    juce::Point<int> getDesignSize() const               { return { reference.getWidth(), reference.getHeight() }; }

    /** Asks the window for a size through the X server (`xdotool windowsize`) and returns the
        window once the application has answered; empty when it never did. */
    juce::Rectangle<int> askSize (juce::Point<int> size);

    /** Drags the pointer with the first button held and returns the window once the application
        has answered the drag with a size of its window; empty when it never did. */
    juce::Rectangle<int> drag (juce::Point<int> from, juce::Point<int> to);

    /** Moves the pointer there, no button held. */
    void movePointer (juce::Point<int> to);

    /** The screen now. */
    juce::Image screenshot() const;

    /** Waits (up to a minute) for the window's whole editor to show the reference editor scaled to
        its size, as a person would see it (block by block); returns the last screenshot. */
    juce::Image waitForTheEditorPainted (juce::Rectangle<int> window) const;

    /** Whether the editor in the window, on the screenshot, looks like the reference scaled to its
        size: no 16 x 16 block of it differs from the reference's by more than a third of the
        scale in any colour (an unpainted part, black or grey, does). */
    bool editorPaintedIn (const juce::Image& screen, juce::Rectangle<int> window) const;
    /** The same for the editor at the given place on the screen. */
    bool editorPaintedAt (const juce::Image& screen, juce::Rectangle<int> editor) const;
    /** waitForTheEditorPainted for the editor at the given place on the screen. */
    juce::Image waitForTheEditorPaintedAt (juce::Rectangle<int> editor) const;

    /** Where the editor lies in a window whose size it does not decide: the largest of its aspect
        inside what the window leaves it, in the middle. */
    juce::Rectangle<int> getEditorCentredIn (juce::Rectangle<int> window) const;

    /** The work area the window manager tells; empty without one. */
    juce::Rectangle<int> getWorkArea() const;
    /** Asks the window manager to add or remove states of the window ("_NET_WM_STATE_FULLSCREEN"),
        as `wmctrl -b add,...` does. */
    bool setWindowState (bool add, const std::vector<std::string>& states);
    /** Whether the window has all these states. */
    bool hasWindowStates (const std::vector<std::string>& states) const;
    /** Waits (up to a minute) for the window to satisfy the condition and returns it then; empty
        when it never did or the application ended. */
    juce::Rectangle<int> waitForWindow (const std::function<bool (juce::Rectangle<int>)>& condition) const;
    /** The window's ConfigureNotify events and size hint writes over `ms` milliseconds. */
    XWindowEventCount countWindowEvents (int ms) const;
    /** The most memory the application has held so far, in bytes. */
    juce::int64 peakMemory() const;

    /** Ends the application and returns its error output (less the plug-ins' own diagnostics). */
    juce::String stop();

private:
    juce::Rectangle<int> waitForAnAnswer (juce::Rectangle<int> before, bool sizeAsked) const;

    struct Running;
    Options options;
    juce::Image reference;
    std::unique_ptr<Running> running;
    unsigned long window = 0;
    juce::Point<int> found { -1, -1 };
    juce::Point<int> editorOffset, around;
    juce::String startProblem;
};

/** A picture for a person to look at, under editor-snapshots/<folder>/<name> of the working
    folder. */
void keepPicture (const juce::Image& picture, const juce::String& folder, const juce::String& name);

/** On a 1600 x 1000 screen, every size asked of the window is answered, the same as the last
    answer included (a size asked twice, a size larger than the screen once the window fills it):
    the editor keeps its aspect, fits the size asked and the screen and fills one direction of
    them, never goes below its smallest size (a quarter of the design), and the whole window lies
    on the screen. GoogleTest failures. */
void expectEverySizeAskedAnsweredOnTheScreen (const juce::File& executable, const juce::Image& reference,
                                              juce::uint32 markerRgb, const juce::String& folder);

/** The window asked for far more than the screen from a fresh start is answered with the largest
    size on the screen, and every part of the editor in it shows (no black or grey part). */
void expectAGrownWindowPaintedWhole (const juce::File& executable, const juce::Image& reference,
                                     juce::uint32 markerRgb, const juce::String& folder);

/** With free resizing ("uiScale" 0) and the window off the screen's centre, the editor's own
    corner dragged far toward the screen's lower right grows the window no further than the screen:
    the corner stays on it, and dragged again it shrinks the window. */
void expectTheEditorsCornerStaysOnTheScreen (const juce::File& executable, const juce::Image& reference,
                                             juce::uint32 markerRgb, const juce::String& folder);

/** Under a window manager (openbox), the window maximised, then full screen: the window takes
    the size the window manager holds and asks for no other (a handful of ConfigureNotify and
    size hint writes over 2 s, not hundreds), with the whole editor in its middle; restored, it is
    back at the size and place it had before. */
void expectAWindowManagersSizeHeldAndRestored (const juce::File& executable, const juce::Image& reference,
                                               juce::uint32 markerRgb, const juce::String& folder);

/** With free resizing ("uiScale" 0) and no window manager, the window's own bottom edge dragged
    far down grows the window no further than the room from where it is: it stays on the screen,
    its top-left corner in place. */
void expectAnEdgeDraggedPastTheScreenStaysOnIt (const juce::File& executable, const juce::Image& reference,
                                                juce::uint32 markerRgb, const juce::String& folder);

/** Sizes far beyond the screen given to the window (20000 x 20000, then 32767 x 32767, the most X
    allows) are answered on the screen, without a crash and without the application ever
    holding an image of that size (its peak memory stays far below a gigabyte). */
void expectAHugeSizeAnsweredWithoutAHugePaint (const juce::File& executable, const juce::Image& reference,
                                               juce::uint32 markerRgb, const juce::String& folder);
} // namespace lumidra::test
