#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

namespace lumidra::test
{
/** Whether a window manager runs on the display and has told the work area: it set the root's
    _NET_SUPPORTING_WM_CHECK and _NET_WORKAREA. */
bool xWindowManagerReady (const std::string& display);

/** The work area the window manager tells (_NET_WORKAREA of the first desktop); empty without one. */
juce::Rectangle<int> getXWorkArea (const std::string& display);

/** Asks the window manager to add or remove states of the window (_NET_WM_STATE_MAXIMIZED_VERT,
    _NET_WM_STATE_FULLSCREEN, ...), as `wmctrl -b add,...` does: a client message to the root. */
bool setXWindowState (const std::string& display, unsigned long window, bool add, const std::vector<std::string>& states);

/** Whether the window's _NET_WM_STATE holds every one of the states. */
bool xWindowHasStates (const std::string& display, unsigned long window, const std::vector<std::string>& states);

/** What the X server told of the window while it was watched. */
struct XWindowEventCount
{
    int configures = 0;       // ConfigureNotify
    int sizeHintWrites = 0;   // PropertyNotify of WM_NORMAL_HINTS
};

/** Counts the window's ConfigureNotify events and writes of its size hints over `ms`
    milliseconds (as `xev -id <window> -event structure` shows them). */
XWindowEventCount countXWindowEvents (const std::string& display, unsigned long window, int ms);
}
