#pragma once

#include "ImageTable.h"

#include <juce_graphics/juce_graphics.h>

namespace lumidra::images
{

/** The four Poppins weights, read from the committed font files. */
struct Fonts
{
    juce::Typeface::Ptr light, regular, medium, semiBold;

    /** 1 Light, 2 Regular, 3 Medium, 4 SemiBold. */
    juce::Font get (int style, float height) const;
};

/** Draws frame (column, row) of the image into (0, 0, frame width, frame height) of g, in
    density-1 coordinates (the caller scales g for "@2x"). Returns false when the image has no
    painter. */
bool paintFrame (juce::Graphics& g, const ImageSpec& spec, int column, int row, const Fonts& fonts);

} // namespace lumidra::images
