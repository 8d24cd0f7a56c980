// Draws every editor image listed in resources/images.txt, at density 1 and at exactly twice the
// size ("@2x"), from code and the committed Poppins files only, so two runs write the same bytes.
// A sheet of more than one frame is also written frame by frame (".frames", see ui/FramePack.h):
// the form the plug-ins embed, so that an editor decodes only the frames it draws.
// Also writes contact-sheet.png (every density-1 image with its name, and both editors put
// together, also alone as preview-verb.png and preview-delay.png) and prints the bytes each
// plug-in embeds.
//
//   lumidra_imagegen <images.txt> <fonts folder> <output folder>

#include "DensityMark.h"
#include "ImageTable.h"
#include "Skin.h"
#include "ui/FramePack.h"

#include <juce_graphics/juce_graphics.h>

#include <iostream>
#include <map>
#include <stdexcept>

using namespace lumidra::images;

namespace
{

// Makes the typeface from the font file's bytes held in memory, so the drawing depends only on the
// given files and not on installed fonts. A missing or empty file throws, and main reports the
// error.
juce::Typeface::Ptr loadTypeface (const juce::File& folder, const juce::String& fileName)
{
    juce::MemoryBlock data;

    if (! folder.getChildFile (fileName).loadFileAsData (data) || data.getSize() == 0)
        throw std::runtime_error ("cannot read font " + folder.getChildFile (fileName).getFullPathName().toStdString());

    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

juce::String fileNameFor (const juce::String& name, int scale)
{
    if (scale == 1)
        return name + ".png";

    // A base name ending in "-1" keeps that ending after the density suffix.
    if (name.endsWith ("-1"))
        return name.dropLastCharacters (2) + "@2x-1.png";

    return name + "@2x.png";
}

// Backgrounds and credit screens go into an RGB image with no alpha channel. Every other sheet
// stays ARGB, so its cleared pixels stay transparent.
bool isOpaque (const ImageSpec& spec)
{
    return spec.name.startsWith ("background-") || spec.name.endsWith ("-credit-screen");
}

// Lays the spec's columns by rows frames out in one image enlarged by scale and paints each
// through paintFrame. For example, a 3x2 sheet of 40x30 frames at scale 2 comes out 240x120
// pixels. A name that paintFrame does not handle throws.
juce::Image drawSheet (const ImageSpec& spec, int scale, const Fonts& fonts)
{
    juce::Image sheet (isOpaque (spec) ? juce::Image::RGB : juce::Image::ARGB,
                       spec.columns * spec.frameWidth * scale, spec.rows * spec.frameHeight * scale, true,
                       juce::SoftwareImageType());

    for (int row = 0; row < spec.rows; ++row)
    {
        for (int column = 0; column < spec.columns; ++column)
        {
            // A fresh context for each frame, so one frame's transform and clip never carry into
            // the next.
            juce::Graphics g (sheet);
            // The translation is in frame units and is scaled with the drawing, so the painter
            // always draws in 0..frameWidth. Column 2 of 40-pixel frames at scale 2 starts at
            // pixel (80 + 0) * 2 = 160.
            g.addTransform (juce::AffineTransform::translation ((float) (column * spec.frameWidth), (float) (row * spec.frameHeight))
                                .scaled ((float) scale));
            // The clip is given after the transform, in the frame's own coordinates, so anything
            // drawn past the frame's edge is cut off instead of spilling into its neighbour.
            g.reduceClipRegion (0, 0, spec.frameWidth, spec.frameHeight);

            if (! paintFrame (g, spec, column, row, fonts))
                throw std::runtime_error ("no painter for " + spec.name.toStdString());
        }
    }

    // Pixel (0, 0) of every background carries densityMark[scale - 1], which a reader checks to
    // tell which density was drawn. The index needs scale to be 1 or 2.
    if (spec.name.startsWith ("background-"))
        sheet.setPixelAt (0, 0, juce::Colour (densityMark[scale - 1]));

    return sheet;
}

// Encodes to PNG in memory, so the caller can both write the bytes and count them. A failed
// encoding throws.
juce::MemoryBlock encode (const juce::Image& image)
{
    juce::MemoryOutputStream out;

    if (! juce::PNGImageFormat().writeImageToStream (image, out))
        throw std::runtime_error ("PNG encoding failed");

    return out.getMemoryBlock();
}

/** One frame of a drawn image placed in an editor preview. */
struct Placement
{
    // name looks the sheet up by its spec name, x and y place the frame's top-left corner in the
    // preview, and column and row choose which frame of the sheet is copied.
    const char* name;
    int x, y, column, row;
};

// Both editors put together from their images at the layouts' positions, so a person can judge
// the skin as a whole. Knobs show assorted positions; values are not drawn.
const Placement verbPreview[] = {
    { "background-verb", 0, 0, 0, 0 }, { "vek-reverb-glow", 470, 110, 0, 0 }, { "verb-plugin-logo", 17, 17, 0, 0 },
    { "undo-button", 250, 18, 0, 0 }, { "redo-button", 290, 18, 0, 3 }, { "prev-preset-button", 608, 17, 0, 0 },
    { "next-preset-button", 650, 17, 0, 1 }, { "save-button", 702, 18, 0, 1 }, { "tooltip-button", 936, 18, 0, 0 },
    { "bypass-button", 988, 18, 0, 3 }, { "vek-prev-mode", 487, 138, 0, 0 }, { "vek-next-mode", 599, 138, 0, 0 },
    { "mode-icon-01", 519, 120, 0, 1 }, { "hamburger-icon", 458, 180, 0, 0 }, { "big-knob", 41, 119, 20, 2 },
    { "mid-knob", 239, 200, 8, 1 }, { "vek-tweak-knob-bipolar", 902, 146, 10, 2 }, { "vek-tweak-knob", 811, 146, 16, 0 },
    { "pre-delay-sync-button", 849, 221, 0, 3 }, { "vek-tweak-knob-bipolar", 993, 146, 20, 1 }, { "sm-knob", 504, 229, 30, 2 },
    { "mix-lock-button", 555, 337, 0, 0 }, { "duck-shape", 999, 300, 0, 12 }, { "overload-reset-button", 443, 366, 0, 0 },
    { "footer-knob", 2, 377, 0, 64 }, { "footer-knob", 1043, 377, 0, 90 }, { "meter", 115, 396, 0, 80 },
    { "meter", 115, 405, 0, 72 }, { "meter", 772, 396, 0, 60 }, { "meter", 772, 405, 0, 66 },
    { "vek-reverb-glare", 38, 117, 0, 0 }, { "tooltip-verb-reverb-time", 204, 155, 0, 0 },
};

const Placement delayPreview[] = {
    { "background-delay", 0, 0, 0, 0 }, { "vek-delay-glow", 469, 110, 0, 0 }, { "delay-plugin-logo", 17, 17, 0, 0 },
    { "undo-button", 250, 18, 0, 0 }, { "redo-button", 290, 18, 0, 0 }, { "prev-preset-button", 608, 17, 0, 0 },
    { "next-preset-button", 650, 17, 0, 0 }, { "save-button", 702, 18, 0, 0 }, { "tooltip-button", 936, 18, 0, 3 },
    { "bypass-button", 988, 18, 0, 3 }, { "vek-prev-mode", 487, 138, 0, 1 }, { "vek-next-mode", 599, 138, 0, 0 },
    { "mode-icon-05", 519, 120, 0, 1 }, { "hamburger-icon", 458, 180, 0, 0 }, { "sm-knob", 504, 229, 12, 3 },
    { "mix-lock-button", 555, 337, 0, 3 }, { "mid-knob", 239, 200, 5, 2 }, { "big-knob", 41, 119, 24, 1 },
    { "pong-button", 91, 236, 0, 3 }, { "sync-bpm", 70, 338, 0, 1 }, { "sync-sync", 106, 338, 0, 0 },
    { "sync-ms", 149, 338, 0, 1 }, { "tap-tempo-button", 227, 146, 0, 0 }, { "duck-shape", 993, 288, 1, 20 },
    { "filter-slider-handle", 840, 168, 0, 0 }, { "filter-slider-handle", 960, 168, 0, 0 },
    { "value-editor-large", 787, 208, 0, 0 }, { "footer-knob", 2, 377, 0, 70 }, { "footer-knob", 1043, 377, 1, 50 },
    { "meter", 115, 396, 0, 90 }, { "meter", 115, 405, 0, 85 }, { "meter", 772, 396, 0, 40 }, { "meter", 772, 405, 0, 44 },
    { "vek-delay-glare", 39, 117, 0, 0 },
};

// Composes a 1094x425 editor from density-1 sheets in array order, so later placements draw over
// earlier ones and the background must come first.
template <size_t n>
juce::Image preview (const Placement (&placements)[n], const std::map<juce::String, std::pair<ImageSpec, juce::Image>>& drawn)
{
    juce::Image editor (juce::Image::RGB, 1094, 425, true, juce::SoftwareImageType());
    juce::Graphics g (editor);

    for (const auto& p : placements)
    {
        const auto it = drawn.find (p.name);

        // A name missing from the table stops the whole run rather than leaving a hole in the
        // preview.
        if (it == drawn.end())
            throw std::runtime_error (std::string ("preview names an image the table lacks: ") + p.name);

        const auto& [spec, image] = it->second;
        // The frame's rectangle in sheet pixels: column 0, row 3 of 30-pixel-tall frames is the
        // band from y 90 to y 120.
        const juce::Rectangle<int> frame (p.column * spec.frameWidth, p.row * spec.frameHeight, spec.frameWidth, spec.frameHeight);
        g.drawImageAt (image.getClippedImage (frame), p.x, p.y);
    }

    return editor;
}

/** Every density-1 image on a grey ground, shelf by shelf, long strips shrunk to fit. */
juce::Image contactSheet (juce::Array<ImageSpec> specs, juce::Array<juce::Image> images, const Fonts& fonts)
{
    // Pairs each name with its spec and density-1 image by index, which relies on specs and images
    // being in the same order.
    std::map<juce::String, std::pair<ImageSpec, juce::Image>> drawn;

    for (int i = 0; i < specs.size(); ++i)
        drawn[specs[i].name] = { specs[i], images[i] };

    ImageSpec verbSpec, delaySpec;
    verbSpec.name = "preview: Lumidra Verb";
    delaySpec.name = "preview: Lumidra Delay";
    // Each insert goes to index 0, so after these four lines the verb preview comes first and the
    // delay preview second, ahead of every image.
    specs.insert (0, delaySpec);
    images.insert (0, preview (delayPreview, drawn));
    specs.insert (0, verbSpec);
    images.insert (0, preview (verbPreview, drawn));

    // Sheet pixels: images are shrunk to fit within 1160x620 and laid on shelves 2400 wide, each
    // with a 16-pixel label beneath.
    constexpr int sheetWidth = 2400, maxWidth = 1160, maxHeight = 620, gap = 16, labelHeight = 16;

    struct Cell { juce::Rectangle<int> bounds; float scale; };
    juce::Array<Cell> placements;
    // Layout starts below the 40-pixel title. shelf holds the tallest image height on the current
    // row.
    int x = gap, y = gap + 40, shelf = 0;

    for (const auto& image : images)
    {
        // Only shrinks and never enlarges. A 1094x425 preview keeps scale 1, while a 2320x100
        // strip gets 0.5 and is drawn 1160x50.
        const auto scale = juce::jmin (1.0f, (float) maxWidth / (float) image.getWidth(), (float) maxHeight / (float) image.getHeight());
        const auto w = juce::roundToInt ((float) image.getWidth() * scale);
        const auto h = juce::roundToInt ((float) image.getHeight() * scale);
        // Every cell is at least 150 wide, so a narrow image still leaves room for its label.
        const auto cellWidth = juce::jmax (w, 150);

        // Wraps when this cell would overrun the right edge. The next shelf starts below the
        // tallest image of the current one plus its label and a gap.
        if (x + cellWidth + gap > sheetWidth)
        {
            x = gap;
            y += shelf + labelHeight + gap;
            shelf = 0;
        }

        placements.add ({ { x, y, w, h }, scale });
        x += cellWidth + gap;
        shelf = juce::jmax (shelf, h);
    }

    // The height is known only after layout: the last shelf's top plus its tallest image, a label
    // and a gap.
    juce::Image sheet (juce::Image::RGB, sheetWidth, y + shelf + labelHeight + gap, true, juce::SoftwareImageType());
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xFF3A3F47));
    g.setColour (juce::Colours::white);
    g.setFont (fonts.get (4, 20.0f));
    g.drawText ("Lumidra editor images (density 1): " + juce::String ((int) drawn.size()) + ", and both editors put together", 16, 10, 1200, 26, juce::Justification::centredLeft);

    for (int i = 0; i < images.size(); ++i)
    {
        const auto& p = placements.getReference (i);
        const auto& spec = specs.getReference (i);
        g.setColour (juce::Colour (0xFF2A2E35));
        g.fillRect (p.bounds);
        g.drawImage (images[i], p.bounds.toFloat(), juce::RectanglePlacement::stretchToFit);
        g.setColour (juce::Colour (0xFFE0E4EA));
        g.setFont (fonts.get (2, 11.0f));
        // Only images used by a single plug-in get a tag. Images used by both, or by neither, get
        // none.
        const auto where = spec.verb && spec.delay ? "" : spec.verb ? " (verb)" : spec.delay ? " (delay)" : "";
        // A grid such as " 3x2" is added only when frameWidth is positive.
        const auto grid = spec.frameWidth > 0 ? " " + juce::String (spec.columns) + "x" + juce::String (spec.rows) : juce::String();
        g.drawText (spec.name + grid + where,
                    p.bounds.getX(), p.bounds.getBottom() + 1, juce::jmax (p.bounds.getWidth(), 150), labelHeight,
                    juce::Justification::centredLeft, true);
    }

    return sheet;
}

// Draws every spec at both densities and writes each PNG, plus a frame pack for sheets of more
// than one frame. It then writes the two previews and the contact sheet from the density-1 images
// and prints the totals. Wrong usage returns 2, and every other failure throws.
int run (const juce::StringArray& args)
{
    if (args.size() != 3)
    {
        std::cerr << "usage: lumidra_imagegen <images.txt> <fonts folder> <output folder>\n";
        return 2;
    }

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto specs = readImageTable (juce::File (args[0]));
    const juce::File fontFolder (args[1]), output (args[2]);

    Fonts fonts;
    fonts.light = loadTypeface (fontFolder, "Poppins-Light.ttf");
    fonts.regular = loadTypeface (fontFolder, "Poppins-Regular.ttf");
    fonts.medium = loadTypeface (fontFolder, "Poppins-Medium.ttf");
    fonts.semiBold = loadTypeface (fontFolder, "Poppins-SemiBold.ttf");

    // createDirectory also succeeds when the folder already exists, so reruns into the same output
    // folder work.
    if (! output.createDirectory())
        throw std::runtime_error ("cannot create " + output.getFullPathName().toStdString());

    juce::int64 verbBytes = 0, delayBytes = 0, allBytes = 0;
    int verbFiles = 0, delayFiles = 0;
    juce::Array<juce::Image> normalImages;

    for (const auto& spec : specs)
    {
        // Scale 1 comes first, so normalImages gets exactly one image per spec in table order.
        // That keeps the index pairing with specs[i] below correct.
        for (int scale : { 1, 2 })
        {
            const auto image = drawSheet (spec, scale, fonts);
            const auto png = encode (image);
            const auto file = output.getChildFile (fileNameFor (spec.name, scale));

            if (! file.replaceWithData (png.getData(), png.getSize()))
                throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());

            auto bytes = (juce::int64) png.getSize();

            // A sheet of more than one frame also gets a frame pack beside its PNG. The pack's
            // size replaces the PNG's in the totals, since the pack is the form the plug-ins
            // embed.
            if (spec.columns * spec.rows > 1)
            {
                const auto pack = lumidra::framepack::write (image, spec.columns, spec.rows);
                const auto packFile = file.withFileExtension (lumidra::framepack::fileExtension);

                if (! packFile.replaceWithData (pack.getData(), pack.getSize()))
                    throw std::runtime_error ("cannot write " + packFile.getFullPathName().toStdString());

                bytes = (juce::int64) pack.getSize();
            }

            allBytes += bytes;
            // An image used by both plug-ins counts in both totals, so the verb and delay figures
            // together can exceed allBytes.
            if (spec.verb)  { verbBytes += bytes; ++verbFiles; }
            if (spec.delay) { delayBytes += bytes; ++delayFiles; }

            if (scale == 1)
                normalImages.add (image);
        }
    }

    std::map<juce::String, std::pair<ImageSpec, juce::Image>> drawn;

    for (int i = 0; i < specs.size(); ++i)
        drawn[specs[i].name] = { specs[i], normalImages[i] };

    // These standalone previews are drawn from the same map that contactSheet builds again for
    // itself.
    for (const auto& [fileName, image] : { std::pair { "preview-verb.png", preview (verbPreview, drawn) },
                                           std::pair { "preview-delay.png", preview (delayPreview, drawn) } })
    {
        const auto png = encode (image);
        output.getChildFile (fileName).replaceWithData (png.getData(), png.getSize());
    }

    const auto contact = contactSheet (specs, normalImages, fonts);
    const auto contactPng = encode (contact);
    output.getChildFile ("contact-sheet.png").replaceWithData (contactPng.getData(), contactPng.getSize());

    // Decimal megabytes with two places, so 1234567 bytes prints as "1.23 MB".
    const auto mb = [] (juce::int64 b) { return juce::String ((double) b / 1.0e6, 2) + " MB"; };
    std::cout << "Editor images: " << specs.size() << " images, " << specs.size() * 2 << " PNG files (sheets also frame by frame), "
              << allBytes << " bytes embedded (" << mb (allBytes) << ")\n"
              << "  Lumidra Verb:  " << verbFiles << " files, " << verbBytes << " bytes (" << mb (verbBytes) << ")\n"
              << "  Lumidra Delay: " << delayFiles << " files, " << delayBytes << " bytes (" << mb (delayBytes) << ")\n"
              << "  contact sheet: " << contact.getWidth() << " x " << contact.getHeight() << ", "
              << contactPng.getSize() << " bytes, " << output.getChildFile ("contact-sheet.png").getFullPathName() << "\n"
              << "  drawn in " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start) << " ms\n";
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Starts at 1, so an exception thrown from run leaves a failing exit status.
    int result = 1;

    try
    {
        result = run (args);
    }
    catch (const std::exception& e)
    {
        std::cerr << "lumidra_imagegen: " << e.what() << "\n";
    }

    // Runs whether run returned or threw, so JUCE's shutdown-deleted singletons are destroyed
    // before the process exits.
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
