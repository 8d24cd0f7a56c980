#pragma once

#include <string>

namespace lumidra::test
{
/** How many windows the X server's root holds (each JUCE connection keeps a hidden one there),
    -1 when the display cannot be opened. Xlib kept to its own file: its macros clash with
    GoogleTest. */
int countRootChildren (const std::string& display);
} // namespace lumidra::test
