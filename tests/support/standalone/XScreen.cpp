/*
 * Reads and changes windows of a named X display, each function opening its own connection and
 * closing it before returning. grabXScreen copies the root's pixels into a JUCE image.
 * findXWindowAt picks the topmost viewable top-level window at a point and steps from a window
 * manager's frame down to the application's window. The bounds and placement readers let a caller
 * compare where the server holds a window with where the application last said it put it.
 */
#include "XScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumidra::test
{
juce::Image grabXScreen (const std::string& displayName, int width, int height)
{
    Display* display = XOpenDisplay (displayName.c_str());

    if (display == nullptr)
        return {};

    juce::Image image;

    // Grabs the whole requested area of the root in all planes as a ZPixmap; a failed grab leaves
    // the image null.
    if (XImage* shot = XGetImage (display, DefaultRootWindow (display), 0, 0, (unsigned) width, (unsigned) height,
                                  AllPlanes, ZPixmap))
    {
        image = juce::Image (juce::Image::RGB, width, height, false);
        juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                data.setPixelColour (x, y, juce::Colour ((juce::uint32) (XGetPixel (shot, x, y) | 0xFF000000ul)));

        XDestroyImage (shot);
    }

    XCloseDisplay (display);
    return image;
}

namespace
{
/** The window itself, or the first below it, that a window manager manages (WM_STATE): under a
    window manager, a top-level window is its frame, with the application's window inside. */
Window clientWindowIn (Display* display, Window window)
{
    // True only looks the atom up: when no client has ever created WM_STATE, no window can hold
    // it.
    const Atom state = XInternAtom (display, "WM_STATE", True);

    if (state == None)
        return 0;

    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;

    // A zero-length read only learns the type; None means this window has no WM_STATE, so its
    // children are searched depth first and the first hit wins.
    if (XGetWindowProperty (display, window, state, 0, 0, False, AnyPropertyType, &type, &format, &count, &left, &data) == Success)
    {
        if (data != nullptr)
            XFree (data);

        if (type != None)
            return window;
    }

    Window root = 0, parent = 0, *children = nullptr;
    unsigned int number = 0;
    Window found = 0;

    if (XQueryTree (display, window, &root, &parent, &children, &number) != 0)
    {
        for (unsigned int i = 0; i < number && found == 0; ++i)
            found = clientWindowIn (display, children[i]);

        XFree (children);
    }

    return found;
}
} // namespace

unsigned long findXWindowAt (const std::string& displayName, juce::Point<int> point)
{
    Display* display = XOpenDisplay (displayName.c_str());

    if (display == nullptr)
        return 0;

    Window found = 0, root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
    {
        // Bottom to top: the last that holds the point is the one seen.
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes;

            // Windows that are not viewable are skipped, so a hidden window over the point never
            // wins.
            if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                && juce::Rectangle<int> (attributes.x, attributes.y, attributes.width, attributes.height).contains (point))
                found = children[i];
        }

        XFree (children);
    }

    // Under a window manager the top-level match is its frame; when nothing below it has WM_STATE,
    // the frame itself is kept.
    if (found != 0)
        if (const auto client = clientWindowIn (display, found); client != 0)
            found = client;

    XCloseDisplay (display);
    return found;
}

bool resizeXWindow (const std::string& displayName, unsigned long window, int width, int height)
{
    Display* display = XOpenDisplay (displayName.c_str());

    if (display == nullptr)
        return false;

    XResizeWindow (display, (Window) window, (unsigned) width, (unsigned) height);
    // XSync returns only once the server has handled the resize, so with no window manager
    // intercepting it a following read of the bounds already sees the new size.
    XSync (display, False);
    XCloseDisplay (display);
    return true;
}

juce::Rectangle<int> getXWindowBounds (const std::string& displayName, unsigned long window)
{
    Display* display = XOpenDisplay (displayName.c_str());

    if (display == nullptr)
        return {};

    juce::Rectangle<int> bounds;
    XWindowAttributes attributes;

    Window child = 0;
    int x = 0, y = 0;

    // On the screen: a window manager's frame holds the window at its own origin.
    if (XGetWindowAttributes (display, (Window) window, &attributes) != 0
        && XTranslateCoordinates (display, (Window) window, attributes.root, 0, 0, &x, &y, &child) != 0)
        bounds = { x, y, attributes.width, attributes.height };

    XCloseDisplay (display);
    return bounds;
}

juce::Rectangle<int> getXWindowPlacement (const std::string& displayName, unsigned long window)
{
    Display* display = XOpenDisplay (displayName.c_str());

    if (display == nullptr)
        return {};

    juce::Rectangle<int> placement;
    XSizeHints hints {};
    long supplied = 0;

    // Both user-specified flags must be set; hints with only a program-specified position or size,
    // or none at all, give an empty rectangle.
    if (XGetWMNormalHints (display, (Window) window, &hints, &supplied) != 0
        && (hints.flags & (USPosition | USSize)) == (USPosition | USSize))
        placement = { hints.x, hints.y, hints.width, hints.height };

    XCloseDisplay (display);
    return placement;
}
} // namespace lumidra::test
