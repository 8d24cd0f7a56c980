#include "fx/core/BlockScan.h"

#include "fx/core/HotPath.h"
#include "fx/core/LaneVectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qzfx
{

namespace
{
// a < b ? a : b and a > b ? a : b per lane: one instruction each with SSE.
[[gnu::always_inline]] inline lanes::F4 smaller (lanes::F4 a, lanes::F4 b) noexcept
{
   #if QZFX_LANES_SSE2
    return (lanes::F4) _mm_min_ps ((__m128) a, (__m128) b);
   #else
    return lanes::select (a < b, a, b);
   #endif
}

[[gnu::always_inline]] inline lanes::F4 larger (lanes::F4 a, lanes::F4 b) noexcept
{
   #if QZFX_LANES_SSE2
    return (lanes::F4) _mm_max_ps ((__m128) a, (__m128) b);
   #else
    return lanes::select (a > b, a, b);
   #endif
}
} // namespace

QZFX_HOT_PATH MagnitudeRange scanMagnitudes (const float* x, int n) noexcept
{
    using lanes::F4;
    using lanes::I4;

    // Two vectors of four, kept in registers. x * 0 is NaN exactly when x is infinite or NaN,
    // and a NaN survives every later addition.
    const auto first = std::abs (x[0]);
    F4 lowA = lanes::splat (first), lowB = lowA, highA = lowA, highB = lowA, checkA {}, checkB {};
    const auto magnitudeBits = lanes::splatInt (0x7fffffff);
    int i = 0;

    for (; i + 2 * 4 <= n; i += 2 * 4)
    {
        F4 a, b;
        std::memcpy (&a, x + i, sizeof (a));
        std::memcpy (&b, x + i + 4, sizeof (b));
        const auto ma = (F4) ((I4) a & magnitudeBits), mb = (F4) ((I4) b & magnitudeBits);
        lowA = smaller (ma, lowA);
        lowB = smaller (mb, lowB);
        highA = larger (ma, highA);
        highB = larger (mb, highB);
        checkA += a * 0.0f;
        checkB += b * 0.0f;
    }

    MagnitudeRange range { first, first, true };
    auto check = 0.0f;

    for (int lane = 0; lane < 4; ++lane)
    {
        range.lowest = std::min ({ range.lowest, lowA[lane], lowB[lane] });
        range.highest = std::max ({ range.highest, highA[lane], highB[lane] });
        check += checkA[lane] + checkB[lane];
    }

    for (; i < n; ++i)
    {
        const auto m = std::abs (x[i]);
        range.lowest = std::min (range.lowest, m);
        range.highest = std::max (range.highest, m);
        check += x[i] * 0.0f;
    }

    range.finite = check == 0.0f;
    return range;
}

QZFX_HOT_PATH float copyWithinLimit (float* __restrict destination, const float* __restrict source, int n, float limit) noexcept
{
    using lanes::F4;
    using lanes::I4;

    // NaN fails the comparison and becomes +0 like an overlarge sample. Two vectors of four, the
    // peaks kept in registers; a kept magnitude is |y| itself.
    const auto magnitudeBits = lanes::splatInt (0x7fffffff);
    const auto limits = lanes::splat (limit);
    F4 peakA {}, peakB {};
    int i = 0;

    for (; i + 2 * 4 <= n; i += 2 * 4)
    {
        I4 a, b;
        std::memcpy (&a, source + i, sizeof (a));
        std::memcpy (&b, source + i + 4, sizeof (b));
        const auto ma = a & magnitudeBits, mb = b & magnitudeBits;
        const auto keepA = (F4) ma <= limits, keepB = (F4) mb <= limits;
        const auto ya = a & keepA, yb = b & keepB;
        std::memcpy (destination + i, &ya, sizeof (ya));
        std::memcpy (destination + i + 4, &yb, sizeof (yb));
        peakA = larger (peakA, (F4) (ma & keepA));
        peakB = larger (peakB, (F4) (mb & keepB));
    }

    auto peak = 0.0f;

    for (int lane = 0; lane < 4; ++lane)
        peak = std::max ({ peak, peakA[lane], peakB[lane] });

    for (; i < n; ++i)
    {
        const auto y = keepOrZero (source[i], std::abs (source[i]) <= limit);
        destination[i] = y;
        peak = std::max (peak, std::abs (y));
    }

    return peak;
}

} // namespace qzfx
