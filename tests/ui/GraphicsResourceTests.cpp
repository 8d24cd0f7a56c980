/*
 * Tests GraphicsResource, which indexes embedded image files by base name and by density: index 0
 * for the normal image and 1 for the @2x double. It reads sizes from file headers, decodes images
 * lazily and cuts sprite sheets into frames using a sprite table of names and grid sizes. Most
 * fixtures build resource tables in memory with ImageFixture and hand them, with a local sprite
 * table, to their own GraphicsResource. The singleton test instead installs the tables globally
 * and restores the previous ones afterwards. The FramePack tests cover sheets embedded frame by
 * frame, decoded one frame at a time, and packs that are damaged.
 */
#include "ImageFixture.h"

#include "ui/GraphicsResource.h"

#include <gtest/gtest.h>

using lumidra::test::ImageFixture;

namespace
{

// An ARGB image filled with one colour, for cases where only the size and a pixel colour matter.
juce::Image plain (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}

// Each row gives a name, its columns and its rows, and a null name ends the table. "not-embedded"
// has a row but no file, "lonely" has a file but no row, and "badge-1" is named with its -1
// suffix.
const lumidra::SpriteTableRow fixtureSprites[] = {
    { "knob", 3, 2 },
    { "badge-1", 1, 2 },
    { "footer", 2, 128 },
    { "not-embedded", 4, 4 },
    { nullptr, 0, 0 },
};

/** knob (3 x 2 frames of 10 x 8, and its double), badge-1 with its "@2x-1" twin, a double
    without a normal variant, a font, a document and a 2 x 128 sheet. */
struct GraphicsResourceImages : public ::testing::Test
{
    GraphicsResourceImages()
    {
        // makeGrid (3, 2, 10, 8) gives a 30 x 16 sheet; the double's frames are twice as large,
        // making a 60 x 32 sheet.
        fixture.addPng ("knob.png", ImageFixture::makeGrid (3, 2, 10, 8));
        fixture.addPng ("knob@2x.png", ImageFixture::makeGrid (3, 2, 20, 16));
        fixture.addPng ("badge-1.png", plain (6, 4, juce::Colours::red));
        // The double of badge-1 has its @2x marker before the -1 suffix and must still pair with
        // badge-1.png.
        fixture.addPng ("badge@2x-1.png", plain (12, 8, juce::Colours::blue));
        fixture.addPng ("lonely@2x.png", plain (4, 4, juce::Colours::green));
        // footer has only a normal variant, 8 x 384, so its double is missing.
        fixture.addPng ("footer.png", ImageFixture::makeGrid (2, 128, 4, 3));
        // A font and an XML file are added to show that the index skips files that are not PNGs.
        fixture.addBytes ("Poppins-Light.ttf", juce::MemoryBlock (64, true));
        fixture.addBytes ("notes.xml", juce::MemoryBlock ("<a/>", 4));
        resources = std::make_unique<GraphicsResource> (fixture.table(), fixtureSprites);
    }

    ImageFixture fixture;
    std::unique_ptr<GraphicsResource> resources;
};

TEST_F (GraphicsResourceImages, PairsEachImageWithItsDoubleAndIgnoresOtherFiles)
{
    juce::StringArray names;

    for (juce::HashMap<juce::String, GraphicsResource::Entry*>::Iterator i (resources->entries); i.next();)
        names.add (i.getKey());

    // The expected list is exactly the four image base names: no font, no document and no
    // "not-embedded", whose row has no file.
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), "badge-1,footer,knob,lonely");

    struct Case { const char* name; int scale; int width; int height; };
    // Scale 0 is the normal variant and 1 the double. A 0 x 0 size marks an absent variant:
    // lonely's normal image, footer's double and an unknown name.
    const Case cases[] = {
        { "knob", 0, 30, 16 },   { "knob", 1, 60, 32 },
        { "badge-1", 0, 6, 4 },  { "badge-1", 1, 12, 8 },
        { "lonely", 0, 0, 0 },   { "lonely", 1, 4, 4 },
        { "footer", 1, 0, 0 },   { "nothing", 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " scale " + juce::String (c.scale));
        const auto& image = resources->getImage (c.scale, c.name);
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
    }

    // The colours show that each scale decoded its own file, not a scaled copy of the other.
    EXPECT_EQ (resources->getImage (0, "badge-1").getPixelAt (0, 0), juce::Colours::red);
    EXPECT_EQ (resources->getImage (1, "badge-1").getPixelAt (0, 0), juce::Colours::blue);
}

TEST_F (GraphicsResourceImages, FileNameRules)
{
    struct Case { const char* file; bool image; const char* base; int scale; };
    // A name must end in lowercase .png and have a stem. The @2x marker may sit right before .png
    // or before a trailing -N suffix; either way it is removed from the base while the suffix is
    // kept.
    const Case cases[] = {
        { "a.png", true, "a", 0 },
        { "a@2x.png", true, "a", 1 },
        { "a-1.png", true, "a-1", 0 },
        { "a@2x-1.png", true, "a-1", 1 },
        { "a-1@2x.png", true, "a-1", 1 },
        { "a.PNG", false, "", 0 },
        { "a.ttf", false, "", 0 },
        { "png", false, "", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        juce::String base;
        // Starting at -1 shows whether the parser set the scale at all.
        int scale = -1;
        ASSERT_EQ (GraphicsResource::parseImageFileName (c.file, base, scale), c.image);

        if (c.image)
        {
            EXPECT_EQ (base, c.base);
            EXPECT_EQ (scale, c.scale);
        }
    }
}

TEST_F (GraphicsResourceImages, SizesComeFromTheHeaderWithoutDecoding)
{
    // Sizes come from the PNG header: knob is 30 x 16, and its frame is that size divided by the
    // table's 3 x 2 grid, 10 x 8. footer's 8 x 384 over 2 x 128 gives 4 x 3.
    EXPECT_EQ (resources->getImageSize ("knob"), juce::Rectangle<int> (0, 0, 30, 16));
    EXPECT_EQ (resources->getSpriteFrameBounds ("knob"), juce::Rectangle<int> (0, 0, 10, 8));
    EXPECT_EQ (resources->getSpriteFrameBounds ("footer"), juce::Rectangle<int> (0, 0, 4, 3));

    auto* entry = resources->entries["knob"];
    ASSERT_NE (entry, nullptr);
    // The size queries above decoded neither variant.
    EXPECT_FALSE (entry->image[0].isValid());
    EXPECT_FALSE (entry->image[1].isValid());

    // Without a normal variant, a table row or an entry there is no size.
    EXPECT_TRUE (resources->getImageSize ("lonely").isEmpty());
    // "badge" has no table row and no entry; only "badge-1" exists.
    EXPECT_TRUE (resources->getSpriteFrameBounds ("badge") .isEmpty());
    EXPECT_TRUE (resources->getImageSize ("nothing").isEmpty());
}

TEST_F (GraphicsResourceImages, HeaderOfAShortOrForeignFileGivesNoSize)
{
    ImageFixture other;
    // Four bytes are too few to hold a header with a size, so there is neither a size nor an
    // image. No sprite table is needed for this.
    other.addBytes ("short.png", juce::MemoryBlock ("\x89PNG", 4));
    GraphicsResource index (other.table(), nullptr);

    EXPECT_TRUE (index.getImageSize ("short").isEmpty());
    EXPECT_FALSE (index.getImage (0, "short").isValid());
}

TEST_F (GraphicsResourceImages, FramesAreCutAtTheirEdgesAndShareTheSheet)
{
    for (int scale : { 0, 1 })
    {
        SCOPED_TRACE (scale);
        // getSprite keeps the sheet: a second call returns the same object.
        auto* sheet = resources->getSprite (scale, "knob");
        ASSERT_NE (sheet, nullptr);
        EXPECT_EQ (sheet, resources->getSprite (scale, "knob"));

        // Frames double in each dimension at scale 1.
        const int w = 10 * (scale + 1), h = 8 * (scale + 1);
        EXPECT_EQ (sheet->frameWidth, w);
        EXPECT_EQ (sheet->frameHeight, h);
        ASSERT_EQ (sheet->frames.size(), 6);

        for (int r = 0; r < 2; ++r)
        {
            for (int c = 0; c < 3; ++c)
            {
                SCOPED_TRACE (juce::String (c) + "," + juce::String (r));
                const auto& frame = sheet->getFrame (c, r);
                // Frames are stored row by row, so frame (c, r) is entry r * 3 + c for knob's
                // three columns; (2, 1) is entry 5.
                EXPECT_EQ (&frame, &sheet->frames.getReference (r * 3 + c));
                ASSERT_EQ (frame.getBounds(), juce::Rectangle<int> (0, 0, w, h));
                // Each cell's top row and left column carry the edge colour and the rest the cell
                // colour. These pixels show that the frame starts exactly at its cell's corner and
                // stops before the next cell's edge.
                EXPECT_EQ (frame.getPixelAt (0, 0), ImageFixture::edgeColour (c, r));
                EXPECT_EQ (frame.getPixelAt (w - 1, 0), ImageFixture::edgeColour (c, r));
                EXPECT_EQ (frame.getPixelAt (0, h - 1), ImageFixture::edgeColour (c, r));
                EXPECT_EQ (frame.getPixelAt (1, 1), ImageFixture::cellColour (c, r));
                EXPECT_EQ (frame.getPixelAt (w - 1, h - 1), ImageFixture::cellColour (c, r));
            }
        }

        // The frames are views of the sheet, not copies.
        auto sheetImage = sheet->image;
        // Sheet pixel (w + 3, h + 2) is pixel (3, 2) of frame (1, 1). A juce::Image copy shares
        // its pixel data, so the write shows through the frame.
        sheetImage.setPixelAt (w + 3, h + 2, juce::Colours::white);
        EXPECT_EQ (sheet->getFrame (1, 1).getPixelAt (3, 2), juce::Colours::white);
    }
}

TEST_F (GraphicsResourceImages, FramesAreNumberedRowByRow)
{
    auto* sheet = resources->getSprite (0, "footer");
    // footer's row gives 2 x 128 = 256 frames.
    ASSERT_EQ (sheet->frames.size(), 256);
    EXPECT_EQ (&sheet->getFrame (1, 0), &sheet->frames.getReference (1));
    // With two columns, (0, 1) follows (1, 0) at index 2.
    EXPECT_EQ (&sheet->getFrame (0, 1), &sheet->frames.getReference (2));
    EXPECT_EQ (sheet->getFrame (1, 127).getPixelAt (1, 1), ImageFixture::cellColour (1, 127));
}

TEST_F (GraphicsResourceImages, OutOfRangeFramesAreOneMagentaPlaceholder)
{
    auto* sheet = resources->getSprite (0, "knob");
    // Columns outside 0..2 and rows outside 0..1 all return this same object.
    auto* first = &sheet->getFrame (-1, 0);

    for (auto [c, r] : { std::pair { 3, 0 }, { 0, 2 }, { 0, -1 }, { 100, 100 } })
        EXPECT_EQ (&sheet->getFrame (c, r), first) << c << "," << r;

    // The placeholder has the frame size, 10 x 8, with every pixel opaque magenta.
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (0, 0, 10, 8));

    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ (first->getPixelAt (x, y).getARGB(), 0xFFFF00FFu);
}

TEST_F (GraphicsResourceImages, ImagesWithoutAGridOrEntryGiveTheMagentaPlaceholder)
{
    // "lonely" has no table row; "nothing" no entry: neither divides by zero or crashes.
    for (const char* name : { "lonely", "nothing", "" })
    {
        SCOPED_TRACE (name);
        // Even the empty name yields a sheet, not null. With no grid there are no frames, so
        // getFrame gives the placeholder.
        auto* sheet = resources->getSprite (1, name);
        ASSERT_NE (sheet, nullptr);
        EXPECT_TRUE (sheet->frames.isEmpty());
        EXPECT_EQ (sheet->getFrame (0, 0).getPixelAt (0, 0).getARGB(), 0xFFFF00FFu);
    }

    // Without a grid the placeholder takes the whole image's size, 4 x 4 for lonely's double.
    EXPECT_EQ (resources->getSprite (1, "lonely")->getFrame (0, 0).getBounds(), juce::Rectangle<int> (0, 0, 4, 4));
    // A scale index other than 0 or 1 also gives the placeholder.
    EXPECT_EQ (resources->getSprite (7, "knob")->getFrame (0, 0).getPixelAt (0, 0).getARGB(), 0xFFFF00FFu);
}

TEST_F (GraphicsResourceImages, AMissingVariantGivesEmptyFrames)
{
    // footer's grid still yields 256 frames at scale 1, but with no double image they are invalid
    // rather than placeholders.
    auto* sheet = resources->getSprite (1, "footer");
    ASSERT_EQ (sheet->frames.size(), 256);
    EXPECT_FALSE (sheet->getFrame (1, 3).isValid());
}

TEST_F (GraphicsResourceImages, TheContextsPixelScalePicksTheVariant)
{
    juce::Image target (juce::Image::ARGB, 40, 40, true);

    {
        juce::Graphics g (target);
        // An unscaled context picks index 0, a 2x transform picks the double, and an explicit 1x
        // transform stays at 0.
        EXPECT_EQ (GraphicsResource::getScaleIndex (g), 0);
        EXPECT_EQ (resources->getImage (g, "badge-1").getWidth(), 6);
    }
    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        EXPECT_EQ (GraphicsResource::getScaleIndex (g), 1);
        EXPECT_EQ (resources->getImage (g, "badge-1").getWidth(), 12);
    }
    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (1.0f));
        EXPECT_EQ (GraphicsResource::getScaleIndex (g), 0);
    }

    // Drawing decoded the doubles; the normal bounds still come from the header.
    EXPECT_EQ (resources->entries["badge-1"]->bounds[1], juce::Rectangle<int> (0, 0, 12, 8));
}

TEST (GraphicsResourceSingleton, IndexesTheInstalledTables)
{
    ImageFixture fixture;
    fixture.addPng ("knob.png", ImageFixture::makeGrid (3, 2, 10, 8));

    // The installed tables are saved so they can be put back. deleteInstance makes the singleton
    // be rebuilt over the fixture's tables.
    const auto previousTable = lumidra::getEmbeddedResources();
    const auto* previousSprites = lumidra::getSpriteTable();

    lumidra::setEmbeddedResources (fixture.table());
    lumidra::setSpriteTable (fixtureSprites);
    GraphicsResource::deleteInstance();

    EXPECT_EQ (GraphicsResource::getInstance()->getSpriteFrameBounds ("knob"), juce::Rectangle<int> (0, 0, 10, 8));
    // Repeated getInstance calls return one object.
    EXPECT_EQ (GraphicsResource::getInstance(), GraphicsResource::getInstance());

    // The instance is deleted before the tables are restored, so no instance indexing the fixture
    // survives the test.
    GraphicsResource::deleteInstance();
    lumidra::setEmbeddedResources (previousTable);
    lumidra::setSpriteTable (previousSprites);
}

} // namespace

namespace
{
// odd's row says 2 x 2 while its pack is written as 1 x 4, which tests which grid wins.
const lumidra::SpriteTableRow packSprites[] = {
    { "knob", 4, 3 },
    { "odd", 2, 2 },
    { nullptr, 0, 0 },
};

/** Sheets embedded frame by frame, as the plug-ins embed theirs: knob (4 x 3 frames of 6 x 5,
    and its double), and "odd", whose pack's grid (1 x 4) is not its table row's (2 x 2). */
struct FramePackImages : public ::testing::Test
{
    FramePackImages()
    {
        // framepack::write stores the sheet with its grid; knob's 24 x 15 sheet holds 4 x 3 frames
        // of 6 x 5.
        fixture.addBytes ("knob.frames", lumidra::framepack::write (ImageFixture::makeGrid (4, 3, 6, 5), 4, 3));
        fixture.addBytes ("knob@2x.frames", lumidra::framepack::write (ImageFixture::makeGrid (4, 3, 12, 10), 4, 3));
        fixture.addBytes ("odd.frames", lumidra::framepack::write (ImageFixture::makeGrid (1, 4, 8, 8), 1, 4));
        resources = std::make_unique<GraphicsResource> (fixture.table(), packSprites);
    }

    ImageFixture fixture;
    std::unique_ptr<GraphicsResource> resources;
};

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    return ImageFixture::samePixels (a, b);
}
} // namespace

TEST_F (FramePackImages, DecodeOnlyTheFramesDrawnAndMatchTheSheet)
{
    // Sizes for layout come from the pack's header; nothing is decoded for them.
    EXPECT_EQ (resources->getImageSize ("knob"), juce::Rectangle<int> (24, 15));
    EXPECT_EQ (resources->getSpriteFrameBounds ("knob"), juce::Rectangle<int> (6, 5));
    // The count for scale 0 stays at zero after the size queries, which read only the header.
    EXPECT_EQ (resources->getDecodedBytes (0), 0u);

    for (int scale : { 0, 1 })
    {
        SCOPED_TRACE (scale);
        const int factor = scale + 1;
        const auto reference = ImageFixture::makeGrid (4, 3, 6 * factor, 5 * factor);
        auto* sheet = resources->getSprite (scale, "knob");
        ASSERT_TRUE (sheet->decodesFrameByFrame());

        const auto& frame = sheet->getFrame (3, 2);
        // Frame (3, 2) starts at 3 x 6 = 18 across and 2 x 5 = 10 down, each times the density
        // factor.
        EXPECT_TRUE (samePixels (frame, reference.getClippedImage ({ 18 * factor, 10 * factor, 6 * factor, 5 * factor })));
        // One frame of 6 x 5 pixels at four bytes each is 120 bytes at scale 0 and 480 at scale 1.
        EXPECT_EQ (sheet->getDecodedBytes(), (size_t) (6 * factor * 5 * factor * 4)) << "one frame, not the sheet";
        EXPECT_EQ (&sheet->getFrame (3, 2), &frame) << "kept";

        // Outside the grid: the placeholder, as for a sheet decoded whole.
        EXPECT_EQ (sheet->getFrame (4, 0).getPixelAt (0, 0).getARGB(), SpriteSheet::placeholderColour);

        // A caller that asks for the whole image gets the sheet put together from its frames.
        EXPECT_TRUE (samePixels (resources->getImage (scale, "knob"), reference));
    }

    // Only the asked-for density was touched by the first frame's decoding.
    resources = std::make_unique<GraphicsResource> (fixture.table(), packSprites);
    // A fresh GraphicsResource starts its counters at zero. Decoding one double frame, 12 x 10 x 4
    // = 480 bytes, leaves scale 0 untouched.
    resources->getSprite (1, "knob")->getFrame (0, 0);
    EXPECT_EQ (resources->getDecodedBytes (0), 0u);
    EXPECT_EQ (resources->getDecodedBytes (1), (size_t) (12 * 10 * 4));
}

TEST_F (FramePackImages, APackWhoseGridDiffersFromItsTableRowIsCutByTheTable)
{
    auto* sheet = resources->getSprite (0, "odd");
    // When the two grids differ, the sheet is decoded whole and cut by the table's 2 x 2 grid, so
    // the 8 x 32 strip gives 4 x 16 frames.
    EXPECT_FALSE (sheet->decodesFrameByFrame());
    ASSERT_EQ (sheet->frames.size(), 4);
    EXPECT_EQ (sheet->getFrame (1, 1).getBounds(), juce::Rectangle<int> (4, 16));
    // The table's frame (1, 1) is the lower right quarter of the 8 x 32 strip.
    const auto strip = ImageFixture::makeGrid (1, 4, 8, 8);
    EXPECT_TRUE (samePixels (sheet->getFrame (1, 1), strip.getClippedImage ({ 4, 16, 4, 16 })));
}

TEST (FramePack, DamagedPacksReadAsEmpty)
{
    // A valid 2 x 2 pack of 4 x 4 frames, the baseline each damaged case starts from.
    const auto good = lumidra::framepack::write (ImageFixture::makeGrid (2, 2, 4, 4), 2, 2);
    ASSERT_TRUE (lumidra::framepack::Reader (good.getData(), good.getSize()).isValid());

    // Copies the pack and writes a 32-bit word low byte first at a byte offset, leaving the
    // original pack intact.
    const auto withWord = [&] (size_t offset, juce::uint32 word)
    {
        juce::MemoryBlock copy (good);
        auto* p = static_cast<juce::uint8*> (copy.getData()) + offset;
        for (int i = 0; i < 4; ++i)
            p[i] = (juce::uint8) (word >> (8 * i));
        return copy;
    };

    struct Case { const char* what; juce::MemoryBlock bytes; };
    // Each case damages one thing, and every reader must report itself invalid and decode neither
    // a frame nor the sheet.
    const Case cases[] = {
        { "truncated header", juce::MemoryBlock (good.getData(), 20) },
        { "truncated frames", juce::MemoryBlock (good.getData(), good.getSize() - 1) },
        { "wrong magic", withWord (0, 0x4d524650) },
        { "other version", withWord (4, 2) },
        { "zero columns", withWord (8, 0) },
        { "huge grid", withWord (12, 0x7fffffff) },
        { "offset past the end", withWord (24, 0x7fffffff) },
        { "empty frame", withWord (28, 0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const lumidra::framepack::Reader reader (c.bytes.getData(), c.bytes.getSize());
        EXPECT_FALSE (reader.isValid());
        EXPECT_FALSE (reader.decodeFrame (0).isValid());
        EXPECT_FALSE (reader.decodeSheet().isValid());
    }

    // Equal frames share their bytes: a sheet of one colour is hardly larger than one frame.
    juce::Image flat (juce::Image::ARGB, 64, 64, false);
    flat.clear (flat.getBounds(), juce::Colours::orange);
    // Compares a 64 x 64 sheet as one frame with the same sheet as 8 x 8 = 64 equal frames. The
    // second must exceed the first by less than 576 bytes, so the pixels cannot be stored 64
    // times.
    const auto one = lumidra::framepack::write (flat, 1, 1);
    const auto many = lumidra::framepack::write (flat, 8, 8);
    EXPECT_LT (many.getSize(), one.getSize() + 64 * 8 + 64);
}
