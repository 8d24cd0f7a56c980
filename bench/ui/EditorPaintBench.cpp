// First full paint of Lumidra Verb's background and knobs, as its editor draws them at the
// design size (1094 x 425) on a normal and on a double-density display: time to decode, cut and
// draw everything once (median of fresh starts), the memory the decoded sheets hold, and the
// time of a second paint from the cache.

#include "framework/EmbeddedResources.h"
#include "ui/GraphicsResource.h"
#include "ui/SpriteTable.h"

#include <VerbBinaryData.h>
#include <VerbBinaryDataSpriteTable.h>

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace
{

struct Placed
{
    const char* image;
    int x, y;
};

// The reverb editor's background and knobs at their layout positions.
const Placed reverbLayout[] = {
    { "background-verb", 0, 0 },
    { "big-knob", 41, 119 },            // decay
    { "mid-knob", 239, 200 },           // depth
    { "vek-tweak-knob-bipolar", 902, 146 },
    { "vek-tweak-knob", 811, 146 },
    { "vek-tweak-knob-bipolar", 993, 146 },
    { "sm-knob", 504, 229 },            // mix
    { "duck-shape", 999, 300 },
    { "footer-knob", 2, 377 },
    { "footer-knob", 1043, 377 },
};

long residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

size_t decodedBytes (const juce::Image& image)
{
    if (! image.isValid())
        return 0;

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    return (size_t) data.lineStride * (size_t) image.getHeight();
}

/** Paints the layout once into target through the resource index; returns milliseconds. */
double paint (GraphicsResource& resources, juce::Image& target, float scale)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::Graphics g (target);
    g.addTransform (juce::AffineTransform::scale (scale));

    for (const auto& item : reverbLayout)
    {
        const auto frame = resources.getSpriteFrameBounds (item.image).withPosition (item.x, item.y);
        auto* sheet = resources.getSprite (GraphicsResource::getScaleIndex (g), item.image);
        // A mid-range position of the first state block.
        const auto& image = sheet->getFrame (0, sheet->columns > sheet->rows ? 2 : sheet->rows / 2);
        g.drawImage (image, frame.toFloat());
    }

    return juce::Time::getMillisecondCounterHiRes() - start;
}

struct Figures
{
    double firstMs = 0, secondMs = 0;
    double decodedMB = 0, residentMB = 0;
};

Figures measure (float scale, int trials)
{
    std::vector<double> firsts, seconds;
    Figures f;

    for (int t = 0; t < trials; ++t)
    {
        juce::ImageCache::releaseUnusedImages();
        juce::Image target (juce::Image::ARGB, juce::roundToInt (1094 * scale), juce::roundToInt (425 * scale), true);
        const auto before = residentBytes();

        {
            GraphicsResource resources (lumidra::getEmbeddedResources(), lumidra::getSpriteTable());
            firsts.push_back (paint (resources, target, scale));
            seconds.push_back (paint (resources, target, scale));

            if (t == 0)
            {
                size_t bytes = 0;
                const auto s = scale > 1.0f ? 1 : 0;

                for (juce::HashMap<juce::String, GraphicsResource::Entry*>::Iterator i (resources.entries); i.next();)
                    bytes += decodedBytes (i.getValue()->image[s]);

                f.decodedMB = (double) bytes / 1.0e6;
                f.residentMB = (double) (residentBytes() - before) / 1.0e6;
            }
        }

        juce::ImageCache::releaseUnusedImages();
    }

    std::sort (firsts.begin(), firsts.end());
    std::sort (seconds.begin(), seconds.end());
    f.firstMs = firsts[firsts.size() / 2];
    f.secondMs = seconds[seconds.size() / 2];
    return f;
}

} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
    lumidra::setSpriteTable (VerbBinaryData::spriteTable);

    constexpr int trials = 7;
    std::printf ("Lumidra Verb editor, first paint of the background and 9 knobs (median of %d fresh starts)\n", trials);
    std::printf ("%-8s %14s %15s %18s %18s\n", "density", "first paint ms", "second paint ms", "decoded sheets MB", "resident growth MB");

    Figures normal;

    for (float scale : { 1.0f, 2.0f })
    {
        const auto f = measure (scale, trials);
        std::printf ("%-8s %14.1f %15.2f %18.1f %18.1f\n", scale > 1.0f ? "@2x" : "1x", f.firstMs, f.secondMs, f.decodedMB, f.residentMB);

        if (scale > 1.0f)
            std::printf ("@2x / 1x: first paint %.2f, decoded memory %.2f\n", f.firstMs / normal.firstMs, f.decodedMB / normal.decodedMB);
        else
            normal = f;
    }

    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
