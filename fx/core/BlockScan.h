#pragma once

#include <cstdint>
#include <cstring>

namespace qzfx
{

/** Whole-block passes over one channel, written in lanes of eight so that they vectorise at -O2
    (GCC's cheap vectoriser takes only fixed-length inner loops). Any thread; no state. */

/** The smallest and largest magnitude in a block, and whether every sample is finite. */
struct MagnitudeRange
{
    float lowest = 0.0f, highest = 0.0f;
    bool finite = true;
};

/** The range of |x| over numSamples > 0 samples (lowest and highest are meaningful only when
    every sample is finite). */
MagnitudeRange scanMagnitudes (const float* samples, int numSamples) noexcept;

/** Copies the samples, writing +0 for every one whose magnitude exceeds limit or that is NaN,
    and returns the largest magnitude written. The two blocks must not overlap. */
float copyWithinLimit (float* destination, const float* source, int numSamples, float limit) noexcept;

/** x where keep holds, +0 elsewhere: a bit mask rather than a branch, so that loops around it
    vectorise. */
inline float keepOrZero (float x, bool keep) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    bits &= 0u - (std::uint32_t) keep;
    float y;
    std::memcpy (&y, &bits, sizeof (y));
    return y;
}

} // namespace qzfx
