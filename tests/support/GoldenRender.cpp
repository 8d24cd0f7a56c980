/*
 * Checks sampled values of a render against a text golden file, or writes that file instead when
 * LUMIDRA_WRITE_GOLDEN is set to 1. The file's first line records the channel count and window, so
 * a test that asks for a different window fails on that line rather than comparing unrelated
 * samples. Each later row holds one window sample per channel, separated by spaces.
 */
#include "GoldenRender.h"

#include <cmath>
#include <cstdlib>

namespace lumidra::test
{
bool writingGoldenFiles()
{
    const auto* value = std::getenv ("LUMIDRA_WRITE_GOLDEN");
    // Only the value 1, after trimming spaces, switches to writing; an unset or different value
    // compares.
    return value != nullptr && juce::String (value).trim() == "1";
}

namespace
{
juce::String describe (GoldenWindow w, int channels)
{
    return "channels " + juce::String (channels) + " start " + juce::String (w.start)
           + " count " + juce::String (w.count) + " stride " + juce::String (w.stride);
}
}

::testing::AssertionResult matchesGolden (const juce::String& relativePath, const juce::AudioBuffer<float>& render,
                                          GoldenWindow window, float tolerance)
{
    const auto file = getSourceFolder().getChildFile (relativePath);
    const auto channels = render.getNumChannels();

    // Rejects an empty, negative or zero-stride window, and a render shorter than window.end(),
    // before anything is read or written.
    if (window.count <= 0 || window.stride <= 0 || window.start < 0 || render.getNumSamples() < window.end())
        return ::testing::AssertionFailure() << "the render (" << render.getNumSamples()
                                             << " samples) does not cover the window";

    if (writingGoldenFiles())
    {
        juce::String text;
        text << "# " << describe (window, channels) << "\n";

        for (int i = 0; i < window.count; ++i)
        {
            for (int c = 0; c < channels; ++c)
                text << (c > 0 ? " " : "") << juce::String::formatted ("%.9g", (double) render.getSample (c, window.start + i * window.stride));
            text << "\n";
        }

        // The parent folders are created so a new golden path can be written; success still passes
        // the assertion, with the written path as its message.
        if (! file.getParentDirectory().createDirectory() || ! file.replaceWithText (text))
            return ::testing::AssertionFailure() << "cannot write " << file.getFullPathName();

        return ::testing::AssertionSuccess() << "wrote " << file.getFullPathName();
    }

    juce::StringArray lines;
    // A missing file loads as an empty string, which leaves no lines and reaches the message that
    // says how to write it.
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();

    if (lines.isEmpty())
        return ::testing::AssertionFailure() << "no golden file " << file.getFullPathName()
                                             << " (LUMIDRA_WRITE_GOLDEN=1 writes it)";

    if (lines[0] != "# " + describe (window, channels))
        return ::testing::AssertionFailure() << file.getFileName() << " holds \"" << lines[0]
                                             << "\", the test asks for \"" << describe (window, channels) << "\"";

    // One header line plus one row per window sample.
    if (lines.size() != window.count + 1)
        return ::testing::AssertionFailure() << file.getFileName() << " has " << lines.size() - 1 << " rows";

    float worst = 0.0f;
    int worstRow = -1, worstChannel = -1, mismatches = 0;

    for (int i = 0; i < window.count; ++i)
    {
        const auto values = juce::StringArray::fromTokens (lines[i + 1], " ", "");

        if (values.size() != channels)
            return ::testing::AssertionFailure() << file.getFileName() << " row " << i << " has " << values.size() << " values";

        for (int c = 0; c < channels; ++c)
        {
            const auto expected = values[c].getFloatValue();
            const auto actual = render.getSample (c, window.start + i * window.stride);
            const auto difference = std::abs (actual - expected);

            // Written as a negated comparison so that a NaN difference also counts as a mismatch.
            if (! (difference <= tolerance))
            {
                ++mismatches;

                if (! (difference <= worst))
                {
                    // A NaN is stored as infinity, so later finite differences cannot displace it
                    // as the worst.
                    worst = std::isnan (difference) ? INFINITY : difference;
                    worstRow = i;
                    worstChannel = c;
                }
            }
        }
    }

    // The worst sample is reported by its index in the render: start 100, stride 4 and row 3 give
    // sample 112.
    if (mismatches > 0)
        return ::testing::AssertionFailure() << file.getFileName() << ": " << mismatches << " samples differ by more than "
                                             << tolerance << "; worst " << worst << " at sample "
                                             << window.start + worstRow * window.stride << " channel " << worstChannel;

    return ::testing::AssertionSuccess();
}

} // namespace lumidra::test
