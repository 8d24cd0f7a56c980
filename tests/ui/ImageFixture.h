#pragma once

#include "framework/embedded/EmbeddedResources.h"

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

namespace lumidra::test
{

/** A resource table built in memory, so tests can index files with any name. One table is
    served at a time (the lookup function has no context). */
class ImageFixture
{
public:
    ImageFixture();
    ~ImageFixture();

    /** Adds a PNG of the image under the file name. */
    void addPng (const std::string& fileName, const juce::Image& image);

    /** Adds raw bytes under the file name. */
    void addBytes (const std::string& fileName, const juce::MemoryBlock& bytes);

    /** The table over everything added so far. */
    EmbeddedResources table();

    /** A sheet of columns x rows frames of the given size: each frame is filled with
        cellColour (c, r) and its top row and left column with edgeColour (c, r). */
    static juce::Image makeGrid (int columns, int rows, int frameWidth, int frameHeight);
    static juce::Colour cellColour (int column, int row);
    static juce::Colour edgeColour (int column, int row);

    /** Same size and every pixel equal. */
    static bool samePixels (const juce::Image& a, const juce::Image& b);

private:
    static const char* lookup (const char* resourceName, int& size);

    std::vector<std::string> names, files;
    std::vector<juce::MemoryBlock> data;
    std::vector<const char*> namePointers, filePointers;
};

} // namespace lumidra::test
