/*
 * Builds an in-memory embedded-resource table for tests. Each added file gets a generated resource
 * name, its file name and its bytes, and table() exposes them through pointer arrays and the
 * static lookup. lookup serves only the most recently constructed fixture that still exists.
 * JUCE's image cache is released on construction and destruction. The fixture also draws grids of
 * coloured frames and compares images pixel by pixel.
 */
#include "ImageFixture.h"

namespace lumidra::test
{

namespace
{
// Each constructor sets this, and only that same fixture's destructor clears it, so destroying an
// older fixture leaves a newer one served.
ImageFixture* servedFixture = nullptr;
}

// JUCE's image cache keys decoded images by data address, which a later fixture may reuse.
ImageFixture::ImageFixture()
{
    juce::ImageCache::releaseUnusedImages();
    servedFixture = this;
}

ImageFixture::~ImageFixture()
{
    if (servedFixture == this)
        servedFixture = nullptr;

    juce::ImageCache::releaseUnusedImages();
}

void ImageFixture::addPng (const std::string& fileName, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    addBytes (fileName, out.getMemoryBlock());
}

void ImageFixture::addBytes (const std::string& fileName, const juce::MemoryBlock& bytes)
{
    files.push_back (fileName);
    // Names run resource0, resource1 and so on in insertion order, so each is unique within the
    // fixture.
    names.push_back ("resource" + std::to_string (names.size()));
    data.push_back (bytes);
}

EmbeddedResources ImageFixture::table()
{
    // Rebuilt on every call. The pointers point into the fixture's strings, so the returned table
    // holds only while this fixture lives and nothing more is added.
    namePointers.clear();
    filePointers.clear();

    for (size_t i = 0; i < names.size(); ++i)
    {
        namePointers.push_back (names[i].c_str());
        filePointers.push_back (files[i].c_str());
    }

    return { namePointers.data(), filePointers.data(), (int) names.size(), &ImageFixture::lookup };
}

const char* ImageFixture::lookup (const char* resourceName, int& size)
{
    // size is zeroed first so a miss reports zero bytes along with null.
    size = 0;

    if (servedFixture == nullptr || resourceName == nullptr)
        return nullptr;

    for (size_t i = 0; i < servedFixture->names.size(); ++i)
    {
        if (servedFixture->names[i] == resourceName)
        {
            // Returns the fixture's stored block, which lives as long as the fixture.
            size = (int) servedFixture->data[i].getSize();
            return static_cast<const char*> (servedFixture->data[i].getData());
        }
    }

    return nullptr;
}

bool ImageFixture::samePixels (const juce::Image& a, const juce::Image& b)
{
    // Bounds are compared first, so images of different sizes never match; the rest compares
    // colours through getPixelAt.
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

juce::Colour ImageFixture::cellColour (int column, int row)
{
    // Red rises with the column and green with the row, by 30 per step from 20; column 2, row 1
    // gives (80, 50, 0x40). The uint8 cast wraps values past 255.
    return juce::Colour ((juce::uint8) (20 + column * 30), (juce::uint8) (20 + row * 30), (juce::uint8) 0x40);
}

juce::Colour ImageFixture::edgeColour (int column, int row)
{
    // Same red and green as the cell with a different blue, so a frame's edge and cell pixels
    // always differ.
    return juce::Colour ((juce::uint8) (20 + column * 30), (juce::uint8) (20 + row * 30), (juce::uint8) 0xF0);
}

juce::Image ImageFixture::makeGrid (int columns, int rows, int frameWidth, int frameHeight)
{
    // Cleared to transparent, though every pixel is then overwritten by its cell.
    juce::Image image (juce::Image::ARGB, columns * frameWidth, rows * frameHeight, true);

    for (int r = 0; r < rows; ++r)
    {
        for (int c = 0; c < columns; ++c)
        {
            const juce::Rectangle<int> cell (c * frameWidth, r * frameHeight, frameWidth, frameHeight);
            image.clear (cell, cellColour (c, r));
            // Only the top row and the left column get the edge colour. The right and bottom edges
            // keep the cell colour, which lets frame-cutting tests tell a frame from its
            // neighbour.
            image.clear (cell.withHeight (1), edgeColour (c, r));
            image.clear (cell.withWidth (1), edgeColour (c, r));
        }
    }

    return image;
}

} // namespace lumidra::test
