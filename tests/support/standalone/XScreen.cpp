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
} // namespace lumidra::test
