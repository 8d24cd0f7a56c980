/*
 * Talks to a window manager on a named X display through EWMH properties and messages.
 * readProperty is the shared reader of 32-bit properties, and the readiness check, the work area
 * and the state check are built on it. setXWindowState sends a _NET_WM_STATE request to the root
 * for the window manager to act on. countXWindowEvents listens to one window for a fixed time.
 */
#include "XWindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

#include <unistd.h>

namespace lumidra::test
{
namespace
{
/** A property of 32-bit items (longs in Xlib's copy), or none. */
std::vector<long> readProperty (Display* display, Window window, const char* name, Atom type)
{
    std::vector<long> items;
    // True only looks the atom up, so a property nobody has named yet reads as empty instead of
    // creating the atom.
    const Atom property = XInternAtom (display, name, True);

    if (property == None)
        return items;

    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;

    // Reads at most 1024 items from the start, only of the asked type; anything beyond is left
    // unread.
    if (XGetWindowProperty (display, window, property, 0, 1024, False, type, &actualType, &format, &count, &left, &data) == Success
        && data != nullptr)
    {
        // Xlib returns format-32 data as an array of long, so the cast matches it; another type or
        // format gives no items.
        if (format == 32 && actualType == type)
            items.assign (reinterpret_cast<long*> (data), reinterpret_cast<long*> (data) + count);

        XFree (data);
    }

    return items;
}
} // namespace

bool xWindowManagerReady (const std::string& displayName)
{
    Display* display = XOpenDisplay (displayName.c_str());

    if (display == nullptr)
        return false;

    const auto root = DefaultRootWindow (display);
    // Ready means the window manager has published its check window and at least one desktop's
    // work area (four cardinals: x, y, width, height).
    const bool ready = ! readProperty (display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty()
                    && readProperty (display, root, "_NET_WORKAREA", XA_CARDINAL).size() >= 4;
    XCloseDisplay (display);
    return ready;
}

juce::Rectangle<int> getXWorkArea (const std::string& displayName)
{
    Display* display = XOpenDisplay (displayName.c_str());

    if (display == nullptr)
        return {};

    const auto area = readProperty (display, DefaultRootWindow (display), "_NET_WORKAREA", XA_CARDINAL);
    XCloseDisplay (display);

    return area.size() >= 4 ? juce::Rectangle<int> ((int) area[0], (int) area[1], (int) area[2], (int) area[3])
                            : juce::Rectangle<int>();
}

bool setXWindowState (const std::string& displayName, unsigned long window, bool add, const std::vector<std::string>& states)
{
    Display* display = XOpenDisplay (displayName.c_str());

    // The message carries at most two state atoms (data.l[1] and l[2]), so an empty list or more
    // than two is refused.
    if (display == nullptr || states.empty() || states.size() > 2)
    {
        if (display != nullptr)
            XCloseDisplay (display);

        return false;
    }

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) window;
    event.xclient.message_type = XInternAtom (display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = add ? 1 : 0;
    event.xclient.data.l[1] = (long) XInternAtom (display, states[0].c_str(), False);
    event.xclient.data.l[2] = states.size() > 1 ? (long) XInternAtom (display, states[1].c_str(), False) : 0;
    event.xclient.data.l[3] = 1;   // from an application

    // Sent to the root with the substructure masks, where a window manager receives such requests;
    // the window's state changes only once it acts on it.
    XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync (display, False);
    XCloseDisplay (display);
    return true;
}

bool xWindowHasStates (const std::string& displayName, unsigned long window, const std::vector<std::string>& states)
{
    Display* display = XOpenDisplay (displayName.c_str());

    if (display == nullptr)
        return false;

    const auto held = readProperty (display, (Window) window, "_NET_WM_STATE", XA_ATOM);
    bool all = true;

    for (const auto& state : states)
    {
        // False creates an unknown state's atom, which the window then cannot hold; an empty list
        // counts as all held.
        const auto atom = (long) XInternAtom (display, state.c_str(), False);
        all = all && std::find (held.begin(), held.end(), atom) != held.end();
    }

    XCloseDisplay (display);
    return all;
}

XWindowEventCount countXWindowEvents (const std::string& displayName, unsigned long window, int ms)
{
    XWindowEventCount count;
    Display* display = XOpenDisplay (displayName.c_str());

    if (display == nullptr)
        return count;

    const auto hints = XInternAtom (display, "WM_NORMAL_HINTS", False);
    XSelectInput (display, (Window) window, StructureNotifyMask | PropertyChangeMask);
    // The sync makes the selection take effect before the clock starts, so no event of the period
    // is missed.
    XSync (display, False);

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);

            if (event.type == ConfigureNotify && event.xconfigure.window == (Window) window)
                ++count.configures;
            else if (event.type == PropertyNotify && event.xproperty.atom == hints)
                ++count.sizeHintWrites;
        }

        // Polls every 5 ms; events still queued when the time runs out are not counted.
        usleep (5000);
    }

    XCloseDisplay (display);
    return count;
}
} // namespace lumidra::test
