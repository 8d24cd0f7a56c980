#pragma once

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

} // namespace qzfx
