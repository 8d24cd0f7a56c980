/*
 * Drives the pointer of a named X display through its test extension. Each call opens its own
 * connection, fakes the events, waits with XSync until the server has handled them, then closes
 * the connection. It returns false when the display cannot be opened or has no test extension.
 */
#include "XPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace lumidra::test
{
bool dragXPointer (const std::string& displayName, juce::Point<int> from, juce::Point<int> to)
{
    Display* display = XOpenDisplay (displayName.c_str());

    if (display == nullptr)
        return false;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool available = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) != 0;

    if (available)
    {
        // One move while pressed: the application answers it with one resize.
        XTestFakeMotionEvent (display, -1, from.x, from.y, CurrentTime);
        // The first motion puts the pointer at `from` before button 1 is pressed there; -1 as the
        // screen means the pointer's current one.
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeMotionEvent (display, -1, to.x, to.y, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XSync (display, False);
    }

    XCloseDisplay (display);
    return available;
}
} // namespace lumidra::test

namespace lumidra::test
{
bool moveXPointer (const std::string& displayName, juce::Point<int> to)
{
    Display* display = XOpenDisplay (displayName.c_str());

    if (display == nullptr)
        return false;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool available = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) != 0;

    if (available)
    {
        XTestFakeMotionEvent (display, -1, to.x, to.y, CurrentTime);
        XSync (display, False);
    }

    XCloseDisplay (display);
    return available;
}
} // namespace lumidra::test
