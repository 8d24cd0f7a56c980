#pragma once

#include <juce_core/juce_core.h>

namespace lumidra::images
{

/** One line of resources/images.txt. */
struct ImageSpec
{
    juce::String name;
    bool verb = false;
    bool delay = false;
    int columns = 1;
    int rows = 1;
    int frameWidth = 0;
    int frameHeight = 0;
};

/** Reads the table; throws std::runtime_error with the line at fault. */
juce::Array<ImageSpec> readImageTable (const juce::File& file);

} // namespace lumidra::images
