#include "ui/SpriteSheet.h"

SpriteSheet::SpriteSheet (const juce::Image& sheet, int numColumns, int numRows)
    : image (sheet)
{
    // A grid that cannot divide the image leaves the sheet empty instead of dividing by zero.
    if (numColumns <= 0 || numRows <= 0)
        return;

    columns = numColumns;
    rows = numRows;

    frames.ensureStorageAllocated (columns * rows);

    // A variant the plug-in does not embed: empty frames, drawn as nothing.
    if (! image.isValid())
    {
        frames.resize (columns * rows);
        return;
    }

    frameWidth = image.getWidth() / columns;
    frameHeight = image.getHeight() / rows;

    if (frameWidth <= 0 || frameHeight <= 0)
    {
        frames.resize (columns * rows);
        return;
    }

    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            frames.add (image.getClippedImage ({ c * frameWidth, r * frameHeight, frameWidth, frameHeight }));
}

SpriteSheet::SpriteSheet (int numColumns, int numRows, int width, int height, FrameLoader frameLoader)
    : loader (std::move (frameLoader))
{
    if (numColumns <= 0 || numRows <= 0)
        return;

    columns = numColumns;
    rows = numRows;
    frameWidth = juce::jmax (0, width);
    frameHeight = juce::jmax (0, height);
    frames.resize (columns * rows);
    loaded.assign ((size_t) (columns * rows), false);
}

juce::Image& SpriteSheet::getFrame (int column, int row)
{
    const auto index = row * columns + column;

    if (column >= 0 && row >= 0 && column < columns && row < rows && index < frames.size())
    {
        // A frame that fails to decode is not tried again on every paint.
        if (loader != nullptr && ! loaded[(size_t) index])
        {
            loaded[(size_t) index] = true;
            frames.set (index, loader (index));
        }

        return frames.getReference (index);
    }

    if (! placeholder.isValid())
    {
        // Frame size when the grid has one; else the whole image, so the magenta still shows.
        auto w = frameWidth, h = frameHeight;

        if (w <= 0 || h <= 0)
        {
            w = image.isValid() ? image.getWidth() : 1;
            h = image.isValid() ? image.getHeight() : 1;
        }

        placeholder = juce::Image (juce::Image::ARGB, w, h, false);
        placeholder.clear (placeholder.getBounds(), juce::Colour (placeholderColour));
    }

    return placeholder;
}

size_t SpriteSheet::getDecodedBytes() const
{
    const auto bytesOf = [] (const juce::Image& i) { return i.isValid() ? (size_t) i.getWidth() * (size_t) i.getHeight() * 4 : 0; };

    if (loader == nullptr)
        return bytesOf (image);

    size_t total = 0;

    for (const auto& frame : frames)
        total += bytesOf (frame);

    return total;
}
