#pragma once

// Golden renders: short stored excerpts of a render, compared sample by sample with a tolerance.
// They guard the sound of code that is being restructured. LUMIDRA_WRITE_GOLDEN=1 in the
// environment writes the files anew (review the diff before committing it).

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace lumidra::test
{

/** Which samples of a render a golden file keeps: `count` samples per channel, from `start`,
    every `stride`-th one. */
struct GoldenWindow
{
    int start = 0;
    int count = 256;
    int stride = 1;

    int end() const noexcept { return start + (count - 1) * stride + 1; }
};

/** Compares the window of the render with the golden file (a path below the source folder):
    every kept sample within `tolerance` (absolute). With LUMIDRA_WRITE_GOLDEN=1 writes the file
    instead and succeeds. */
::testing::AssertionResult matchesGolden (const juce::String& relativePath, const juce::AudioBuffer<float>& render,
                                          GoldenWindow window, float tolerance);

bool writingGoldenFiles();

} // namespace lumidra::test
