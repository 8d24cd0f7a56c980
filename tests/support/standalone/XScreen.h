#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace lumidra::test
{
/** A screenshot of the X server's root window (opaque RGB), or a null image when the display
    cannot be opened. Kept apart from the tests: Xlib's macros clash with GoogleTest. */
juce::Image grabXScreen (const std::string& display, int width, int height);
}
