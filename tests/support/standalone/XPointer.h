#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace lumidra::test
{
/** A drag with the first mouse button through the X server's test extension, as a user's (and
    `xdotool mousedown`, `mousemove`, `mouseup`): pressed at `from`, moved to `to` in one step,
    released. False when the server has no test extension. Kept apart from the tests: Xlib's
    macros clash with GoogleTest. */
bool dragXPointer (const std::string& display, juce::Point<int> from, juce::Point<int> to);

/** Moves the pointer without a button held, as a user's (and `xdotool mousemove`). */
bool moveXPointer (const std::string& display, juce::Point<int> to);
}
