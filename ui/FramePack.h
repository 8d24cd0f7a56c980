#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

/** A sprite sheet stored frame by frame (a ".frames" file), so that a frame can be decoded
    without the rest of its sheet:

        "LFRM", then little-endian 32-bit words: version (1), columns, rows, frame width,
        frame height, then per frame (index row * columns + column) its byte offset from the start
        and its length, then the frames as PNG files. Equal frames share their bytes.

    Reading checks every offset against the data; a damaged pack reads as empty. Any thread
    (a reader over constant data). */
namespace lumidra::framepack
{

constexpr char magic[4] = { 'L', 'F', 'R', 'M' };
constexpr std::uint32_t version = 1;
constexpr const char* fileExtension = ".frames";

/** The sheet cut into columns x rows frames, each encoded as PNG. */
juce::MemoryBlock write (const juce::Image& sheet, int columns, int rows);

class Reader
{
public:
    Reader() = default;
    /** Reads the header of data (not copied: it must outlive the reader). */
    Reader (const void* data, size_t size);

    bool isValid() const noexcept              { return columns > 0; }
    int getColumns() const noexcept            { return columns; }
    int getRows() const noexcept               { return rows; }
    int getNumFrames() const noexcept          { return columns * rows; }
    int getFrameWidth() const noexcept         { return frameWidth; }
    int getFrameHeight() const noexcept        { return frameHeight; }
    /** (0, 0, columns * frame width, rows * frame height). */
    juce::Rectangle<int> getSheetBounds() const noexcept;

    /** The decoded frame; a null image for an index outside the grid or a frame that fails to decode. */
    juce::Image decodeFrame (int index) const;
    /** Every frame decoded into one sheet image (for callers that want the whole sheet). */
    juce::Image decodeSheet() const;

private:
    const std::uint8_t* bytes = nullptr;
    size_t size = 0;
    int columns = 0, rows = 0, frameWidth = 0, frameHeight = 0;
};

} // namespace lumidra::framepack
