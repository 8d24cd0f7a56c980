/*
 * Opens a separate Xlib connection to the named display and counts the default root window's
 * children, freeing Xlib's list and closing the connection before returning; failure gives -1.
 */
#include "XClientWindows.h"

#include <X11/Xlib.h>

namespace lumidra::test
{
int countRootChildren (const std::string& display)
{
    auto* connection = XOpenDisplay (display.c_str());
    if (connection == nullptr)
        return -1;

    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    const auto ok = XQueryTree (connection, DefaultRootWindow (connection), &root, &parent, &children, &count);

    if (children != nullptr)
        XFree (children);

    XCloseDisplay (connection);
    return ok != 0 ? (int) count : -1;
}
} // namespace lumidra::test
