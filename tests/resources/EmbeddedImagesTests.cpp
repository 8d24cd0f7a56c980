/*
 * Checks the plug-ins' generated images against the editors' layouts and against what each plug-in
 * embeds. A hand-written list of every image, with its plug-ins and sprite grid, is matched name
 * by name against the image table read from disk. The table's frame sizes are then checked against
 * layout positions. Each plug-in's embedded resources and null-terminated sprite table are indexed
 * through GraphicsResource and checked image by image at both densities. Further tests load a
 * background through a 1x and a 2x Graphics transform, read fonts through FontCache after swapping
 * the global embedded resources, and rerun the image generator to compare its output byte for byte
 * with the built images.
 */
#include "tools/imagegen/DensityMark.h"
#include "tools/imagegen/ImageTable.h"
#include "ui/FontCache.h"
#include "ui/GraphicsResource.h"

#include <DelayBinaryData.h>
#include <DelayBinaryDataSpriteTable.h>
#include <VerbBinaryData.h>
#include <VerbBinaryDataSpriteTable.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{

using lumidra::images::ImageSpec;

/** The editors' sprite grids, as the two editors' layouts ask for them. */
struct Group
{
    // Compared with the table entry's verb and delay flags: "both" only when both are set.
    const char* plugins;   // "verb", "delay" or "both"
    int columns, rows;
    // Raw pointers; for the tooltip groups they point into editorGrids' static storage, so they
    // stay valid after it returns.
    std::vector<const char*> names;
};

std::vector<Group> editorGrids()
{
    // The nine tooltip suffixes both editors have; each gets a verb and a delay name.
    const char* tips[] = { "history", "preset", "save-new", "toggle", "bypass", "ducking", "global-mix", "input", "output" };
    std::vector<const char*> verbTips, delayTips;
    // Static and filled once, so the c_str pointers handed out stay valid across calls; pointers
    // are taken only after all push_backs, so reallocation during filling cannot strand them.
    static std::vector<std::string> storage;

    if (storage.empty())
    {
        for (auto* t : tips)
        {
            storage.push_back (std::string ("tooltip-verb-") + t);
            storage.push_back (std::string ("tooltip-delay-") + t);
        }

        for (auto* t : { "reverb-mode", "reverb-time", "low-color", "pre", "color", "reverb-depth" })
            storage.push_back (std::string ("tooltip-verb-") + t);

        for (auto* t : { "delay-mode", "delay-rate", "delay-feedback", "sync", "delay-filters", "tap-tempo" })
            storage.push_back (std::string ("tooltip-delay-") + t);
    }

    // Splits the stored names by prefix: 9 shared plus 6 own suffixes give 15 tooltips for each
    // plug-in.
    for (const auto& s : storage)
        (s.rfind ("tooltip-verb-", 0) == 0 ? verbTips : delayTips).push_back (s.c_str());

    // Counting the groups gives 35 "both" names, 30 verb-only (6 + 15 + 4 + 1 + 2 + 2) and 32
    // delay-only (7 + 15 + 5 + 3 + 2), the totals checked below.
    return {
        { "both", 1, 1, { "value-editor", "illegal-character-error", "overwrite-tooltip" } },
        { "verb", 1, 1, { "background-verb", "vek-verb-credit-screen", "vek-reverb-glow", "vek-verb-bypass-overlay",
                          "vek-reverb-glare", "value-editor-large-top" } },
        { "delay", 1, 1, { "background-delay", "vek-delay-credit-screen", "vek-delay-glow", "vek-delay-bypass-overlay",
                           "vek-delay-glare", "value-editor-large", "filter-slider-handle" } },
        { "verb", 1, 1, verbTips },
        { "delay", 1, 1, delayTips },
        { "verb", 1, 2, { "mode-icon-01", "mode-icon-02", "mode-icon-03", "mode-icon-04" } },
        { "delay", 1, 2, { "mode-icon-05", "mode-icon-06", "mode-icon-07", "mode-icon-08", "tap-tempo-button" } },
        { "both", 1, 3, { "prev-preset-button", "next-preset-button", "vek-prev-mode", "vek-next-mode", "vek-pdf-button",
                          "vek-update-button", "vek-support-button", "gui-size-xs", "gui-size-s", "gui-size-default",
                          "gui-size-l", "gui-size-xl", "close-button", "delete-button", "cancel-button", "trash-button" } },
        { "verb", 1, 3, { "overload-reset-button" } },
        { "both", 1, 4, { "undo-button", "redo-button", "save-button", "hamburger-icon", "save-new-button", "overwrite-button" } },
        { "delay", 1, 4, { "sync-bpm", "sync-sync", "sync-ms" } },
        { "both", 1, 6, { "tooltip-button", "bypass-button", "mix-lock-button", "preset-collapse" } },
        { "verb", 1, 6, { "verb-plugin-logo", "pre-delay-sync-button" } },
        { "delay", 1, 6, { "delay-plugin-logo", "pong-button" } },
        { "both", 32, 4, { "big-knob", "mid-knob", "sm-knob" } },
        { "verb", 32, 8, { "vek-tweak-knob-bipolar", "vek-tweak-knob" } },
        { "both", 3, 31, { "duck-shape" } },
        { "both", 2, 128, { "footer-knob" } },
        { "both", 1, 128, { "meter" } },
    };
}

// Reads the table file anew on each call, in the table's own order, which the sprite-table check
// relies on.
juce::Array<ImageSpec> imageTable()
{
    return lumidra::images::readImageTable (juce::File (LUMIDRA_IMAGE_TABLE));
}

TEST (ImageTable, HoldsTheEditorsImagesAndGrids)
{
    std::map<std::string, std::tuple<std::string, int, int>> expected;

    for (const auto& group : editorGrids())
        for (auto* name : group.names)
            EXPECT_TRUE (expected.emplace (name, std::make_tuple (std::string (group.plugins), group.columns, group.rows)).second) << name;

    const auto table = imageTable();
    // 97 is both the table's row count and the hand list's count, so together with the per-name
    // lookup below the two sets are equal.
    ASSERT_EQ (table.size(), 97);
    EXPECT_EQ (expected.size(), 97u);

    int shared = 0, verbOnly = 0, delayOnly = 0;

    for (const auto& image : table)
    {
        SCOPED_TRACE (image.name);
        const auto it = expected.find (image.name.toStdString());
        ASSERT_NE (it, expected.end());
        // An image with neither flag set falls through to "delay".
        const auto plugins = image.verb && image.delay ? "both" : image.verb ? "verb" : "delay";
        EXPECT_EQ (std::get<0> (it->second), plugins);
        EXPECT_EQ (std::get<1> (it->second), image.columns);
        EXPECT_EQ (std::get<2> (it->second), image.rows);
        (image.verb && image.delay ? shared : image.verb ? verbOnly : delayOnly)++;
    }

    EXPECT_EQ (shared, 35);
    EXPECT_EQ (verbOnly, 30);
    EXPECT_EQ (delayOnly, 32);
}

TEST (ImageTable, FrameSizesFitTheLayouts)
{
    std::map<juce::String, ImageSpec> imagesByName;

    for (const auto& image : imageTable())
        imagesByName[image.name] = image;

    // Frame size only, at the origin; callers move it with withPosition to a layout position.
    const auto frame = [&] (const char* name) { return juce::Rectangle<int> (imagesByName[name].frameWidth, imagesByName[name].frameHeight); };

    EXPECT_EQ (frame ("big-knob"), juce::Rectangle<int> (154, 154));
    EXPECT_EQ (frame ("meter"), juce::Rectangle<int> (200, 5));
    EXPECT_EQ (frame ("filter-slider-handle"), juce::Rectangle<int> (52, 36));

    for (auto* name : { "background-verb", "background-delay", "vek-verb-credit-screen", "vek-delay-credit-screen" })
        EXPECT_EQ (frame (name), juce::Rectangle<int> (1094, 425)) << name;

    // The bypass overlays (at 36, 115) cover the main knob (41, 119) and the depth or feedback
    // knob (239, 200) of their editor.
    for (auto* name : { "vek-verb-bypass-overlay", "vek-delay-bypass-overlay" })
    {
        // Places the overlay at its layout position so the containment checks below use editor
        // coordinates.
        const auto overlay = frame (name).withPosition (36, 115);
        EXPECT_GE (overlay.getWidth(), 303);
        EXPECT_GE (overlay.getHeight(), 185);
        EXPECT_TRUE (overlay.contains (frame ("big-knob").withPosition (41, 119))) << name;
        EXPECT_TRUE (overlay.contains (frame ("mid-knob").withPosition (239, 200))) << name;
    }

    // Images the layouts place near the right and bottom edges stay inside the editor.
    const std::pair<const char*, juce::Point<int>> edges[] = {
        { "footer-knob", { 1043, 377 } }, { "bypass-button", { 988, 18 } }, { "duck-shape", { 999, 300 } },
        { "vek-tweak-knob-bipolar", { 993, 146 } }, { "value-editor-large", { 999, 208 } },
        { "tooltip-verb-bypass", { 858, 59 } }, { "tooltip-delay-output", { 828, 307 } },
    };

    // Each frame is placed at its layout position and must lie inside the 1094 x 425 editor; e.g.
    // footer-knob at x 1043 may be at most 51 wide.
    for (const auto& [name, position] : edges)
        EXPECT_TRUE (juce::Rectangle<int> (1094, 425).contains (frame (name).withPosition (position))) << name;
}

//==============================================================================
struct PluginData
{
    // Matched against ImageSpec's flags through imagesOf, so it must be "verb" or anything else
    // for delay.
    const char* plugin;
    lumidra::EmbeddedResources resources;
    // Ends with a row whose name is null.
    const lumidra::SpriteTableRow* sprites;
    // Expected PNG plus frame-pack file count: every image at two densities, verb 65 images giving
    // 130 and delay 67 giving 134.
    int imageFiles;
};

std::vector<PluginData> plugins()
{
    return {
        { "verb", LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData), VerbBinaryData::spriteTable, 130 },
        { "delay", LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData), DelayBinaryData::spriteTable, 134 },
    };
}

// Keeps table order; any name other than "verb" selects the delay flag.
juce::Array<ImageSpec> imagesOf (const juce::String& plugin)
{
    juce::Array<ImageSpec> result;

    for (const auto& image : imageTable())
        if (plugin == "verb" ? image.verb : image.delay)
            result.add (image);

    return result;
}

TEST (EmbeddedImages, EveryImageOfEachPlugInAtBothDensities)
{
    for (const auto& data : plugins())
    {
        SCOPED_TRACE (data.plugin);
        const auto images = imagesOf (data.plugin);
        // Built from the embedded files and sprite table; its entries are keyed by image name.
        GraphicsResource index (data.resources, data.sprites);

        // Sheets of more than one frame are embedded frame by frame, the others as PNG files.
        int pngs = 0, packs = 0, sheets = 0;
        for (int i = 0; i < data.resources.count; ++i)
        {
            const juce::String file (data.resources.originalFilenames[i]);
            pngs += file.endsWith (".png") ? 1 : 0;
            packs += file.endsWith (".frames") ? 1 : 0;
        }
        for (const auto& image : images)
            sheets += image.columns * image.rows > 1 ? 2 : 0;

        EXPECT_EQ (pngs + packs, data.imageFiles);
        EXPECT_EQ (packs, sheets);
        // One index entry per image, so each image's two density files fold into a single entry.
        EXPECT_EQ (index.entries.size(), images.size());

        // The sprite table lists the plug-in's images in table order and ends with a null name.
        int row = 0;
        // Stops at the null-name row; the ASSERT_LT guards against a table longer than the image
        // list.
        for (; data.sprites[row].name != nullptr; ++row)
        {
            ASSERT_LT (row, images.size());
            EXPECT_EQ (juce::String (data.sprites[row].name), images[row].name);
        }
        EXPECT_EQ (row, images.size());

        for (const auto& image : images)
        {
            SCOPED_TRACE (image.name);
            auto* entry = index.entries[image.name];
            ASSERT_NE (entry, nullptr);
            EXPECT_EQ (entry->columns, image.columns);
            EXPECT_EQ (entry->rows, image.rows);

            const auto size = index.getImageSize (image.name);
            // The full sheet spans columns x rows frames at 1x, e.g. big-knob's 32 x 4 grid of
            // 154-pixel frames gives 4928 x 616.
            EXPECT_EQ (size, juce::Rectangle<int> (image.columns * image.frameWidth, image.rows * image.frameHeight));
            EXPECT_EQ (index.getSpriteFrameBounds (image.name), juce::Rectangle<int> (image.frameWidth, image.frameHeight));

            if (image.columns * image.rows > 1)
            {
                // Density index 1, whose sheet is expected at twice the 1x size.
                const auto pack = entry->loader->getFramePack (1);
                ASSERT_TRUE (pack.isValid());
                EXPECT_EQ (pack.getSheetBounds(), size * 2);
                EXPECT_EQ (pack.getColumns(), image.columns);
                EXPECT_EQ (pack.getRows(), image.rows);
            }
            else
            {
                // Enough bytes for a PNG's signature and IHDR chunk start; width and height are
                // the big-endian words at offsets 16 and 20.
                juce::MemoryBlock header (24, true);
                entry->loader->readHeader (1, header);
                const auto* bytes = static_cast<const juce::uint8*> (header.getData());
                EXPECT_EQ ((int) juce::ByteOrder::bigEndianInt (bytes + 16), 2 * size.getWidth());
                EXPECT_EQ ((int) juce::ByteOrder::bigEndianInt (bytes + 20), 2 * size.getHeight());
            }
            // The 1x slot is expected to stay undecoded after only sizes and headers were asked
            // for.
            EXPECT_FALSE (entry->image[0].isValid());
        }
    }
}

TEST (EmbeddedImages, BackgroundsCarryTheirDensityMark)
{
    for (const auto& data : plugins())
    {
        SCOPED_TRACE (data.plugin);
        const auto name = juce::String ("background-") + data.plugin;
        GraphicsResource index (data.resources, data.sprites);

        // 0 draws at 1x and 1 at 2x; getImage is expected to pick the density from the Graphics
        // transform, so the width doubles and the corner pixel carries that density's mark.
        for (int scale : { 0, 1 })
        {
            juce::Image target (juce::Image::ARGB, 8, 8, true);
            juce::Graphics g (target);
            g.addTransform (juce::AffineTransform::scale (scale == 1 ? 2.0f : 1.0f));
            const auto& image = index.getImage (g, name);
            ASSERT_EQ (image.getWidth(), 1094 * (scale + 1));
            EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), lumidra::images::densityMark[scale]);
            // Also fails if both densities carry the same mark, which would make the check above
            // meaningless.
            EXPECT_NE (image.getPixelAt (0, 0).getARGB(), lumidra::images::densityMark[1 - scale]);
        }
    }

    // Drops the backgrounds loaded above from JUCE's image cache once nothing references them.
    juce::ImageCache::releaseUnusedImages();
}

TEST (EmbeddedImages, FontsAreEmbeddedUnderTheNamesTheCacheReads)
{
    // The resources are process-wide, so the current ones are restored at the end for later tests.
    const auto previous = lumidra::getEmbeddedResources();

    for (const auto& data : plugins())
    {
        SCOPED_TRACE (data.plugin);
        lumidra::setEmbeddedResources (data.resources);
        // FontCache is a singleton; deleting it makes the next getInstance read fonts from the
        // resources just set.
        FontCache::deleteInstance();

        // Styles 1 to 4 are all expected to resolve to the same family.
        for (int style = 1; style <= 4; ++style)
            EXPECT_EQ (FontCache::getInstance()->getFont (style, 12.0f).getTypefaceName(), "Poppins") << style;
    }

    FontCache::deleteInstance();
    lumidra::setEmbeddedResources (previous);
}

TEST (ImageGenerator, DrawsTheSameBytesAgain)
{
    // Used only for a unique path; the tool writes into it as an output folder that is removed at
    // the end.
    juce::TemporaryFile folder;
    const auto output = folder.getFile();

    // Under AddressSanitizer the tool's exit would report JUCE's static objects as leaks.
    juce::ChildProcess tool;
    // env sets the variable for the child only, then runs the generator with table, font folder
    // and output path.
    ASSERT_TRUE (tool.start (juce::StringArray { "/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", LUMIDRA_IMAGEGEN,
                                                 LUMIDRA_IMAGE_TABLE, LUMIDRA_FONT_DIR, output.getFullPathName() }));
    const auto log = tool.readAllProcessOutput();
    ASSERT_EQ (tool.getExitCode(), 0u) << log;
    // Its report for verb lists the same 130 files that plugins() expects to be embedded.
    EXPECT_TRUE (log.contains ("Lumidra Verb:  130 files")) << log;

    const auto drawn = output.findChildFiles (juce::File::findFiles, false, "*.png");
    // 97 images at two densities plus three extra sheets.
    EXPECT_EQ (drawn.size(), 97 * 2 + 3);   // with the contact sheet and two previews

    for (const auto& file : drawn)
    {
        SCOPED_TRACE (file.getFileName());
        // The same file name in the build's image folder must exist and match byte for byte.
        const auto built = juce::File (LUMIDRA_IMAGE_DIR).getChildFile (file.getFileName());
        ASSERT_TRUE (built.existsAsFile());
        EXPECT_TRUE (file.hasIdenticalContentTo (built));
    }

    // The sheets' frame packs, as embedded.
    const auto packs = output.findChildFiles (juce::File::findFiles, false, "*.frames");
    // Guards against the loop below passing on an empty list.
    EXPECT_GT (packs.size(), 0);

    for (const auto& file : packs)
    {
        SCOPED_TRACE (file.getFileName());
        EXPECT_TRUE (file.hasIdenticalContentTo (juce::File (LUMIDRA_IMAGE_DIR).getChildFile (file.getFileName())));
    }

    output.deleteRecursively();
}

} // namespace
