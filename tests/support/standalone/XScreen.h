#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace lumidra::test
{
/** A screenshot of the X server's root window (opaque RGB), or a null image when the display
    cannot be opened. Kept apart from the tests: Xlib's macros clash with GoogleTest. */
juce::Image grabXScreen (const std::string& display, int width, int height);

/** The mapped top-level window (a child of the root) that holds the point, topmost first, or
    under a window manager the application's window in that frame; 0 for none. */
unsigned long findXWindowAt (const std::string& display, juce::Point<int> point);

/** Asks the X server to give the window that size, as `xdotool windowsize` does (XResizeWindow;
    there is no window manager on the tests' servers, so it takes the size at once and the
    application hears of it afterwards). */
bool resizeXWindow (const std::string& display, unsigned long window, int width, int height);

/** Where the window is on the screen (in the root's coordinates, inside a window manager's frame
    too) and its size; empty when it cannot be read. */
juce::Rectangle<int> getXWindowBounds (const std::string& display, unsigned long window);

/** Where the application itself last placed its window: the position and size it states in its
    size hints (WM_NORMAL_HINTS, "user-specified" position and size), which JUCE writes on every
    placement of a window; empty when it states none. A window the X server holds elsewhere has
    been moved or resized by someone else since, and the application has not answered that yet. */
juce::Rectangle<int> getXWindowPlacement (const std::string& display, unsigned long window);
}
