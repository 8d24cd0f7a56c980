/*
 * Two single-pass scans over one channel's block. Each scan keeps eight separate running results,
 * one per lane, and merges them only at the end, so every inner loop has a fixed length of eight.
 * Samples left over after the last full group of eight are folded into lane 0, which is then
 * combined with lanes 1 to 7. Neither function keeps any state between calls.
 */
#include "fx/BlockScan.h"

#include <algorithm>
#include <cmath>

namespace qzfx
{

namespace
{
constexpr int lanes = 8;
}

MagnitudeRange scanMagnitudes (const float* x, int n) noexcept
{
    float lowest[lanes], highest[lanes], nonFinite[lanes];

    for (int lane = 0; lane < lanes; ++lane)
    {
        // Every lane starts at |x[0]| rather than at 0, so a lane that sees no samples still
        // leaves lowest correct; this is why n must be at least 1.
        lowest[lane] = highest[lane] = std::abs (x[0]);
        nonFinite[lane] = 0.0f;
    }

    // x * 0 is NaN exactly when x is infinite or NaN, and a NaN survives every later addition.
    int i = 0;

    for (; i + lanes <= n; i += lanes)
        for (int lane = 0; lane < lanes; ++lane)
        {
            const auto m = std::abs (x[i + lane]);
            lowest[lane] = std::min (lowest[lane], m);
            highest[lane] = std::max (highest[lane], m);
            nonFinite[lane] += x[i + lane] * 0.0f;
        }

    for (; i < n; ++i)
    {
        const auto m = std::abs (x[i]);
        lowest[0] = std::min (lowest[0], m);
        highest[0] = std::max (highest[0], m);
        nonFinite[0] += x[i] * 0.0f;
    }

    MagnitudeRange range { lowest[0], highest[0], true };
    auto check = nonFinite[0];

    for (int lane = 1; lane < lanes; ++lane)
    {
        range.lowest = std::min (range.lowest, lowest[lane]);
        range.highest = std::max (range.highest, highest[lane]);
        check += nonFinite[lane];
    }

    // A non-finite sample turns one lane's sum into NaN, and NaN never equals 0, so finite becomes
    // false.
    range.finite = check == 0.0f;
    return range;
}

float copyWithinLimit (float* __restrict destination, const float* __restrict source, int n, float limit) noexcept
{
    // NaN fails the comparison and becomes +0 like an overlarge sample.
    const auto keep = [limit] (float x) noexcept { return keepOrZero (x, std::abs (x) <= limit); };

    // The peaks start at 0, which is also the result when n is 0 or less.
    float peaks[lanes] {};
    int i = 0;

    for (; i + lanes <= n; i += lanes)
        for (int lane = 0; lane < lanes; ++lane)
        {
            const auto y = keep (source[i + lane]);
            destination[i + lane] = y;
            peaks[lane] = std::max (peaks[lane], std::abs (y));
        }

    auto peak = 0.0f;

    for (; i < n; ++i)
    {
        const auto y = keep (source[i]);
        destination[i] = y;
        peak = std::max (peak, std::abs (y));
    }

    for (auto p : peaks)
        peak = std::max (peak, p);

    return peak;
}

} // namespace qzfx
