// First paint of Lumidra Verb's editor on a normal and on a double-density display, each figure
// from fresh processes (median of several starts), for the sheets embedded frame by frame (as the
// plug-in embeds them) beside the same sheets embedded as whole PNG files (as they were before):
//
// - images: the background and 9 knobs drawn at their layout positions through the resource
//   index: time of the first and of a second paint, the pixels decoded, resident growth;
// - editor: the whole editor as the host gets it: construction, first and second paint (the
//   editor drawn into an image at the display's density), pixels decoded, resident growth over
//   the processor alone and the process's resident total.
//
// Run it on an X server (xvfb-run -a): the processor opens a display connection. Each child
// process gets a fresh temporary home.

#include "framework/embedded/EmbeddedResources.h"
#include "ui/GraphicsResource.h"
#include "ui/ResizableEditor.h"
#include "ui/SpriteTable.h"
#include "verb/processor/CorvanePluginProcessor.h"

#include <VerbBinaryData.h>
#include <VerbBinaryDataSpriteTable.h>

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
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

double residentMB()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * 4096.0 / 1.0e6;
}

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

//==============================================================================
/** The Verb's resource table with every sheet embedded as whole PNG files, read from the build's
    drawn images: the form the plug-in embedded before its sheets were stored frame by frame. */
class WholeSheetTable
{
public:
    WholeSheetTable()
    {
        const auto verb = LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData);
        const juce::File imageDir (LUMIDRA_IMAGE_DIR);

        for (int i = 0; i < verb.count; ++i)
        {
            juce::String file (verb.originalFilenames[i]);
            int size = 0;
            const auto* data = verb.getNamedResource (verb.names[i], size);

            if (file.endsWith (".frames"))
            {
                file = file.replace (".frames", ".png");
                juce::MemoryBlock png;

                if (! imageDir.getChildFile (file).loadFileAsData (png))
                    continue;

                add (file, std::move (png));
            }
            else
            {
                add (file, juce::MemoryBlock (data, (size_t) size));
            }
        }
    }

    lumidra::EmbeddedResources table() const
    {
        names.clear();
        files.clear();

        for (const auto& [file, bytes] : entries())
        {
            names.push_back (file.c_str());
            files.push_back (file.c_str());
        }

        return { names.data(), files.data(), (int) names.size(), lookup };
    }

private:
    static std::map<std::string, juce::MemoryBlock>& entries()
    {
        static std::map<std::string, juce::MemoryBlock> e;
        return e;
    }

    static void add (const juce::String& file, juce::MemoryBlock bytes)
    {
        entries()[file.toStdString()] = std::move (bytes);
    }

    static const char* lookup (const char* name, int& size)
    {
        const auto it = entries().find (name);

        if (it == entries().end())
        {
            size = 0;
            return nullptr;
        }

        size = (int) it->second.getSize();
        return static_cast<const char*> (it->second.getData());
    }

    mutable std::vector<const char*> names, files;
};

//==============================================================================
/** One measurement in this (fresh) process; prints its figures on one line. */
int measureOnce (const juce::String& what, bool wholeSheets, float scale)
{
    juce::ScopedJuceInitialiser_GUI juce;
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
    lumidra::setSpriteTable (VerbBinaryData::spriteTable);
    WholeSheetTable whole;
    const int scaleIndex = scale > 1.0f ? 1 : 0;
    double constructMs = 0, firstMs = 0, secondMs = 0, growthMB = 0, decodedMB = 0, totalMB = 0;

    if (what == "images")
    {
        if (wholeSheets)
            lumidra::setEmbeddedResources (whole.table());

        juce::Image target (juce::Image::ARGB, juce::roundToInt (1094 * scale), juce::roundToInt (425 * scale), true);
        const auto before = residentMB();
        GraphicsResource resources (lumidra::getEmbeddedResources(), lumidra::getSpriteTable());

        const auto paint = [&]
        {
            const auto start = now();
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

            return now() - start;
        };

        firstMs = paint();
        secondMs = paint();
        decodedMB = (double) resources.getDecodedBytes (scaleIndex) / 1.0e6;
        growthMB = residentMB() - before;
    }
    else
    {
        auto processor = std::make_unique<CorvanePluginProcessor>();

        if (wholeSheets)
        {
            lumidra::setEmbeddedResources (whole.table());
            GraphicsResource::deleteInstance();
        }

        const auto before = residentMB();
        auto start = now();
        std::unique_ptr<juce::AudioProcessorEditor> wrapper (processor->createEditor());
        auto& editor = *dynamic_cast<ResizableEditorBase&> (*wrapper).editor;
        constructMs = now() - start;

        start = now();
        auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
        firstMs = now() - start;

        start = now();
        image = editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
        secondMs = now() - start;

        decodedMB = (double) GraphicsResource::getInstance()->getDecodedBytes (scaleIndex) / 1.0e6;
        growthMB = residentMB() - before;
        totalMB = residentMB();
        wrapper.reset();
        processor.reset();
    }

    std::printf ("%.3f %.3f %.3f %.3f %.3f %.3f\n", constructMs, firstMs, secondMs, decodedMB, growthMB, totalMB);
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}

//==============================================================================
struct Figures
{
    double constructMs = 0, firstMs = 0, secondMs = 0, decodedMB = 0, growthMB = 0, totalMB = 0;
};

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

/** The median of `starts` fresh processes, each with a home of its own. */
Figures measure (const juce::String& self, const juce::String& what, bool wholeSheets, float scale, int starts)
{
    std::vector<double> columns[6];

    for (int i = 0; i < starts; ++i)
    {
        juce::TemporaryFile home;
        home.getFile().createDirectory();
        juce::ChildProcess child;
        const auto homePath = home.getFile().getFullPathName();

        if (! child.start (juce::StringArray { "/usr/bin/env", "HOME=" + homePath, "XDG_CONFIG_HOME=" + homePath + "/.config",
                                               self, "--measure", what, wholeSheets ? "whole" : "frames",
                                               juce::String (scale) },
                           juce::ChildProcess::wantStdOut))
            continue;

        const auto out = juce::StringArray::fromTokens (child.readAllProcessOutput().trim(), " ", "");
        home.getFile().deleteRecursively();

        if (out.size() != 6)
        {
            std::fprintf (stderr, "measurement failed: %s\n", out.joinIntoString (" ").toRawUTF8());
            continue;
        }

        for (int c = 0; c < 6; ++c)
            columns[c].push_back (out[c].getDoubleValue());
    }

    return { median (columns[0]), median (columns[1]), median (columns[2]),
             median (columns[3]), median (columns[4]), median (columns[5]) };
}

} // namespace

int main (int argc, char** argv)
{
    if (argc == 5 && juce::String (argv[1]) == "--measure")
        return measureOnce (argv[2], juce::String (argv[3]) == "whole", juce::String (argv[4]).getFloatValue());

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    constexpr int starts = 5;

    std::printf ("Lumidra Verb editor, first paint on fresh starts (median of %d), sheets embedded frame by frame\n"
                 "beside the same sheets embedded as whole PNG files (before)\n\n", starts);

    for (const char* what : { "images", "editor" })
    {
        if (juce::String (what) == "images")
            std::printf ("images: background and 9 knobs through the resource index\n");
        else
            std::printf ("editor: the whole editor, constructed and drawn (growth over the processor alone)\n");

        std::printf ("%-8s %-7s %12s %10s %10s %11s %11s %11s\n", "sheets", "density", "construct ms", "first ms",
                     "second ms", "decoded MB", "growth MB", "resident MB");

        std::map<std::pair<bool, int>, Figures> all;

        for (bool wholeSheets : { true, false })
        {
            for (float scale : { 1.0f, 2.0f })
            {
                const auto f = measure (self, what, wholeSheets, scale, starts);
                all[{ wholeSheets, (int) scale }] = f;
                std::printf ("%-8s %-7s %12.1f %10.1f %10.2f %11.1f %11.1f %11.1f\n", wholeSheets ? "whole" : "frames",
                             scale > 1.0f ? "@2x" : "1x", f.constructMs, f.firstMs, f.secondMs, f.decodedMB, f.growthMB, f.totalMB);
            }
        }

        for (bool wholeSheets : { true, false })
        {
            const auto& one = all[{ wholeSheets, 1 }];
            const auto& two = all[{ wholeSheets, 2 }];
            std::printf ("%-6s @2x / 1x: first paint %.2f, decoded %.2f, growth %.2f%s\n", wholeSheets ? "whole" : "frames",
                         two.firstMs / one.firstMs, two.decodedMB / juce::jmax (1.0e-9, one.decodedMB),
                         two.growthMB / juce::jmax (1.0e-9, one.growthMB),
                         juce::String (what) == "editor" ? juce::String::formatted (", resident %.2f", two.totalMB / one.totalMB).toRawUTF8() : "");
        }

        for (int scale : { 1, 2 })
            std::printf ("frames / whole at %s: first paint %.2f, decoded %.2f\n", scale == 2 ? "@2x" : "1x",
                         all[{ false, scale }].firstMs / all[{ true, scale }].firstMs,
                         all[{ false, scale }].decodedMB / juce::jmax (1.0e-9, all[{ true, scale }].decodedMB));

        std::printf ("\n");
    }

    return 0;
}
