#pragma once

#include <juce_graphics/juce_graphics.h>

/** One sprite sheet cut into a grid of frames: frame (column, row) lies at index
    row * columns + column. The frames share the sheet's pixels (no copies), so a sheet costs its
    decoded size once.

    Message thread only. */
class SpriteSheet
{
public:
    /** Cuts the sheet. An empty grid (an image without a table row) gives no frames, so every
        request answers the placeholder; a null image with a grid gives null frames. */
    SpriteSheet (const juce::Image& sheet, int columns, int rows);

    /** The frame, or an opaque magenta placeholder of frame size (made once) when column or row
        lies outside the grid. */
    juce::Image& getFrame (int column, int row);

    static constexpr juce::uint32 placeholderColour = 0xFFFF00FF;

    juce::Image image;
    juce::int32 columns = 0;
    juce::int32 rows = 0;
    juce::int32 frameWidth = 0;
    juce::int32 frameHeight = 0;
    juce::Array<juce::Image> frames;
    juce::Image placeholder;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteSheet)
};
