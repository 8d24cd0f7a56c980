#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

/** One sprite sheet cut into a grid of frames: frame (column, row) lies at index
    row * columns + column. Made from a decoded sheet, the frames share its pixels (no copies),
    so the sheet costs its decoded size once. Made from a frame loader (a sheet stored frame by
    frame), each frame is decoded on its first request and kept, so a sheet costs only the frames
    drawn.

    Message thread only. */
class SpriteSheet
{
public:
    /** Decodes frame `index` (row * columns + column), or gives a null image. */
    using FrameLoader = std::function<juce::Image (int index)>;

    /** Cuts the sheet. An empty grid (an image without a table row) gives no frames, so every
        request answers the placeholder; a null image with a grid gives null frames. */
    SpriteSheet (const juce::Image& sheet, int columns, int rows);

    /** A sheet whose frames the loader decodes when first asked for. */
    SpriteSheet (int columns, int rows, int frameWidth, int frameHeight, FrameLoader loader);

    /** The frame, or an opaque magenta placeholder of frame size (made once) when column or row
        lies outside the grid. A frame that could not be decoded is a null image. */
    juce::Image& getFrame (int column, int row);

    /** Bytes of pixels the sheet holds decoded (the whole sheet, or the frames decoded so far). */
    size_t getDecodedBytes() const;
    bool decodesFrameByFrame() const noexcept    { return loader != nullptr; }

    static constexpr juce::uint32 placeholderColour = 0xFFFF00FF;

    juce::Image image;
    juce::int32 columns = 0;
    juce::int32 rows = 0;
    juce::int32 frameWidth = 0;
    juce::int32 frameHeight = 0;
    juce::Array<juce::Image> frames;
    juce::Image placeholder;

private:
    FrameLoader loader;
    std::vector<bool> loaded;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteSheet)
};
