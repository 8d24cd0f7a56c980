// Draws every editor image listed in resources/images.txt, at density 1 and at exactly twice the
// size ("@2x"), from code and the committed Poppins files only, so two runs write the same bytes.
// Also writes contact-sheet.png (every density-1 image with its name) and prints the bytes each
// plug-in embeds.
//
//   lumidra_imagegen <images.txt> <fonts folder> <output folder>

#include "DensityMark.h"
#include "ImageTable.h"
#include "Skin.h"

#include <juce_graphics/juce_graphics.h>

#include <iostream>
#include <stdexcept>

using namespace lumidra::images;

namespace
{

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

bool isOpaque (const ImageSpec& spec)
{
    return spec.name.startsWith ("background-") || spec.name.endsWith ("-credit-screen");
}

juce::Image drawSheet (const ImageSpec& spec, int scale, const Fonts& fonts)
{
    juce::Image sheet (isOpaque (spec) ? juce::Image::RGB : juce::Image::ARGB,
                       spec.columns * spec.frameWidth * scale, spec.rows * spec.frameHeight * scale, true,
                       juce::SoftwareImageType());

    for (int row = 0; row < spec.rows; ++row)
    {
        for (int column = 0; column < spec.columns; ++column)
        {
            juce::Graphics g (sheet);
            g.addTransform (juce::AffineTransform::translation ((float) (column * spec.frameWidth), (float) (row * spec.frameHeight))
                                .scaled ((float) scale));
            g.reduceClipRegion (0, 0, spec.frameWidth, spec.frameHeight);

            if (! paintFrame (g, spec, column, row, fonts))
                throw std::runtime_error ("no painter for " + spec.name.toStdString());
        }
    }

    if (spec.name.startsWith ("background-"))
        sheet.setPixelAt (0, 0, juce::Colour (densityMark[scale - 1]));

    return sheet;
}

juce::MemoryBlock encode (const juce::Image& image)
{
    juce::MemoryOutputStream out;

    if (! juce::PNGImageFormat().writeImageToStream (image, out))
        throw std::runtime_error ("PNG encoding failed");

    return out.getMemoryBlock();
}

/** Every density-1 image on a grey ground, shelf by shelf, long strips shrunk to fit. */
juce::Image contactSheet (const juce::Array<ImageSpec>& specs, const juce::Array<juce::Image>& images, const Fonts& fonts)
{
    constexpr int sheetWidth = 2400, maxWidth = 1160, maxHeight = 620, gap = 16, labelHeight = 16;

    struct Placement { juce::Rectangle<int> bounds; float scale; };
    juce::Array<Placement> placements;
    int x = gap, y = gap + 40, shelf = 0;

    for (const auto& image : images)
    {
        const auto scale = juce::jmin (1.0f, (float) maxWidth / (float) image.getWidth(), (float) maxHeight / (float) image.getHeight());
        const auto w = juce::roundToInt ((float) image.getWidth() * scale);
        const auto h = juce::roundToInt ((float) image.getHeight() * scale);
        const auto cellWidth = juce::jmax (w, 150);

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

    juce::Image sheet (juce::Image::RGB, sheetWidth, y + shelf + labelHeight + gap, true, juce::SoftwareImageType());
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xFF3A3F47));
    g.setColour (juce::Colours::white);
    g.setFont (fonts.get (4, 20.0f));
    g.drawText ("Lumidra editor images (density 1): " + juce::String (specs.size()), 16, 10, 1200, 26, juce::Justification::centredLeft);

    for (int i = 0; i < images.size(); ++i)
    {
        const auto& p = placements.getReference (i);
        const auto& spec = specs.getReference (i);
        g.setColour (juce::Colour (0xFF2A2E35));
        g.fillRect (p.bounds);
        g.drawImage (images[i], p.bounds.toFloat(), juce::RectanglePlacement::stretchToFit);
        g.setColour (juce::Colour (0xFFE0E4EA));
        g.setFont (fonts.get (2, 11.0f));
        const auto where = spec.verb && spec.delay ? "" : spec.verb ? " (verb)" : " (delay)";
        g.drawText (spec.name + " " + juce::String (spec.columns) + "x" + juce::String (spec.rows) + where,
                    p.bounds.getX(), p.bounds.getBottom() + 1, juce::jmax (p.bounds.getWidth(), 150), labelHeight,
                    juce::Justification::centredLeft, true);
    }

    return sheet;
}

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

    if (! output.createDirectory())
        throw std::runtime_error ("cannot create " + output.getFullPathName().toStdString());

    juce::int64 verbBytes = 0, delayBytes = 0, allBytes = 0;
    int verbFiles = 0, delayFiles = 0;
    juce::Array<juce::Image> normalImages;

    for (const auto& spec : specs)
    {
        for (int scale : { 1, 2 })
        {
            const auto image = drawSheet (spec, scale, fonts);
            const auto png = encode (image);
            const auto file = output.getChildFile (fileNameFor (spec.name, scale));

            if (! file.replaceWithData (png.getData(), png.getSize()))
                throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());

            const auto bytes = (juce::int64) png.getSize();
            allBytes += bytes;
            if (spec.verb)  { verbBytes += bytes; ++verbFiles; }
            if (spec.delay) { delayBytes += bytes; ++delayFiles; }

            if (scale == 1)
                normalImages.add (image);
        }
    }

    const auto contact = contactSheet (specs, normalImages, fonts);
    const auto contactPng = encode (contact);
    output.getChildFile ("contact-sheet.png").replaceWithData (contactPng.getData(), contactPng.getSize());

    const auto mb = [] (juce::int64 b) { return juce::String ((double) b / 1.0e6, 2) + " MB"; };
    std::cout << "Editor images: " << specs.size() << " images, " << specs.size() * 2 << " PNG files, "
              << allBytes << " bytes (" << mb (allBytes) << ")\n"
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

    int result = 1;

    try
    {
        result = run (args);
    }
    catch (const std::exception& e)
    {
        std::cerr << "lumidra_imagegen: " << e.what() << "\n";
    }

    juce::DeletedAtShutdown::deleteAll();
    return result;
}
