/*
 * Compares scanMagnitudes and copyWithinLimit with plain per-sample loops, for blocks of 1 to 27
 * samples with one special value placed at each position. scanMagnitudes must report whether every
 * sample is finite and, when they all are, the smallest and largest magnitude. copyWithinLimit
 * must copy samples whose magnitude is at most the limit, write zero for the rest, and return the
 * largest magnitude it copied.
 */
#include "fx/core/BlockScan.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace qzfx;

namespace
{
bool sameBits (float a, float b)
{
    // Comparing bits tells -0.0 from +0.0, which == would not.
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}
} // namespace

// Each special value at every position of blocks of every length around the lane width, against
// the plain sample-by-sample definitions.
TEST (BlockScan, WholeBlockPassesEqualTheSampleBySampleDefinitions)
{
    constexpr auto limit = 1.0e6f;
    // Samples at exactly plus or minus the limit must be kept, since the test is <=, while 1.5e6
    // must be zeroed. -3 lies outside the random samples' span.
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), -0.0f, limit, -limit, 1.5e6f, -3.0f, 1.0e-30f };
    // A fixed seed makes every run use the same blocks.
    juce::Random random (3);

    for (int n = 1; n <= 27; ++n)
        for (const auto special : specials)
            for (int at = 0; at < n; ++at)
            {
                std::vector<float> x ((size_t) n);
                for (auto& v : x)
                    v = random.nextFloat() * 4.0f - 2.0f;
                x[(size_t) at] = special;

                bool finite = true;
                // The expected extremes start from the first sample, so a one-sample block gives
                // that sample's magnitude for both.
                float lowest = std::abs (x[0]), highest = lowest;
                for (const auto v : x)
                {
                    finite = finite && std::isfinite (v);
                    lowest = std::min (lowest, std::abs (v));
                    highest = std::max (highest, std::abs (v));
                }

                const auto range = scanMagnitudes (x.data(), n);
                ASSERT_EQ (range.finite, finite) << n << " " << at << " " << special;
                // The extremes are compared only for blocks that are all finite.
                if (finite)
                {
                    ASSERT_EQ (range.lowest, lowest);
                    ASSERT_EQ (range.highest, highest);
                }

                // The destination is prefilled with 7, so any sample left unwritten shows up as a
                // mismatch.
                std::vector<float> copy ((size_t) n, 7.0f);
                float peak = 0.0f;
                const auto returned = copyWithinLimit (copy.data(), x.data(), n, limit);

                for (int i = 0; i < n; ++i)
                {
                    const auto v = x[(size_t) i];
                    // NaN fails the comparison and infinities exceed the limit, so both must come
                    // out as 0.
                    const auto expected = std::abs (v) <= limit ? v : 0.0f;
                    ASSERT_TRUE (sameBits (copy[(size_t) i], expected)) << n << " " << i << " " << v;
                    peak = std::max (peak, std::abs (expected));
                }

                ASSERT_EQ (returned, peak);
            }
}
