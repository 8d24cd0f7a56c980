#pragma once

#include "fx/core/LaneVectors.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qzfx::elementary
{

// Elementary functions for the delay's per-sample loops, without library calls: the library's
// double exp and tan cost about a hundred instructions each, and its float tanh more. Each is
// as accurate as its use needs (checked against the library in the tests). Any thread; no state.

/** e^x for |x| below 700: 2^k times the Taylor series of e^r to r^12, |r| <= ln 2 / 2 (relative
    error below 10^-15). */
inline double exponential (double x) noexcept
{
    constexpr double log2e = 1.4426950408889634, ln2Hi = 6.93147180369123816490e-01, ln2Lo = 1.90821492927058770002e-10;
    const auto k = (int) (x * log2e + (x >= 0.0 ? 0.5 : -0.5));
    const auto r = (x - k * ln2Hi) - k * ln2Lo;

    const auto p = 1.0 + r * (1.0 + r * (1.0 / 2.0 + r * (1.0 / 6.0 + r * (1.0 / 24.0 + r * (1.0 / 120.0 + r * (1.0 / 720.0
                 + r * (1.0 / 5040.0 + r * (1.0 / 40320.0 + r * (1.0 / 362880.0 + r * (1.0 / 3628800.0
                 + r * (1.0 / 39916800.0 + r * (1.0 / 479001600.0))))))))))));

    const auto bits = (std::uint64_t) (k + 1023) << 52;
    double scale;
    std::memcpy (&scale, &bits, sizeof (scale));
    return p * scale;
}

/** Two doubles side by side, for the phaser's left and right coefficients, and two 64-bit ints. */
typedef double D2 __attribute__ ((vector_size (16)));
typedef long long L2 __attribute__ ((vector_size (16)));

/** exponential of two values, lane by lane the same operations (so the same results). */
inline D2 exponential (D2 x) noexcept
{
    constexpr double log2e = 1.4426950408889634, ln2Hi = 6.93147180369123816490e-01, ln2Lo = 1.90821492927058770002e-10;
    const auto half = (D2) ((L2) (x >= 0.0) & (L2) (D2 { 0.5, 0.5 })) + (D2) ((L2) (x < 0.0) & (L2) (D2 { -0.5, -0.5 }));
    const auto k = __builtin_convertvector (__builtin_convertvector (x * log2e + half, L2), D2);
    const auto r = (x - k * ln2Hi) - k * ln2Lo;

    const auto p = 1.0 + r * (1.0 + r * (1.0 / 2.0 + r * (1.0 / 6.0 + r * (1.0 / 24.0 + r * (1.0 / 120.0 + r * (1.0 / 720.0
                 + r * (1.0 / 5040.0 + r * (1.0 / 40320.0 + r * (1.0 / 362880.0 + r * (1.0 / 3628800.0
                 + r * (1.0 / 39916800.0 + r * (1.0 / 479001600.0))))))))))));

    const auto scale = (D2) ((__builtin_convertvector (k, L2) + 1023) << 52);
    return p * scale;
}

/** tan w for 0 <= w <= 0.49 pi: the sine and cosine of w / 2 from their Taylor series (to h^13
    and h^14), doubled (relative error below 10^-12). For double or D2, the same operations. */
template <typename Real>
inline Real tangent (Real w) noexcept
{
    const auto h = 0.5 * w, h2 = h * h;
    const auto s = h * (1.0 - h2 * (1.0 / 6.0) * (1.0 - h2 * (1.0 / 20.0) * (1.0 - h2 * (1.0 / 42.0) * (1.0 - h2 * (1.0 / 72.0)
                 * (1.0 - h2 * (1.0 / 110.0) * (1.0 - h2 * (1.0 / 156.0)))))));
    const auto c = 1.0 - h2 * (1.0 / 2.0) * (1.0 - h2 * (1.0 / 12.0) * (1.0 - h2 * (1.0 / 30.0) * (1.0 - h2 * (1.0 / 56.0)
                 * (1.0 - h2 * (1.0 / 90.0) * (1.0 - h2 * (1.0 / 132.0) * (1.0 - h2 * (1.0 / 182.0)))))));
    return 2.0 * s * c / ((c - s) * (c + s));
}

/** tanh x in float, within an ulp: an odd polynomial below 0.625 (Cephes' tanhf), 1 - 2 /
    (e^2|x| + 1) in double above, +-1 from 20 on; NaN stays NaN. */
inline float hyperbolicTangent (float x) noexcept
{
    const auto a = std::abs (x);

    if (a < 0.625f)
    {
        const auto z = x * x;
        return ((((-5.70498872745e-3f * z + 2.06390887954e-2f) * z - 5.37397155531e-2f) * z + 1.33314422036e-1f) * z
                - 3.33332819422e-1f) * z * x + x;
    }

    if (! (a < 20.0f))
        return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : x);

    const auto t = (float) (1.0 - 2.0 / (exponential (2.0 * (double) a) + 1.0));
    return x < 0.0f ? -t : t;
}

/** hyperbolicTangent of four floats, lane by lane the same operations (so the same results):
    the polynomial four at a time where every lane is below 0.625 (a level most samples of a
    signal stay below), else both forms four at a time in double, each lane taking its own. A
    lane-by-lane fallback there cost a mispredicted branch and four serial exponentials, which
    made a saturating stage fed near full scale several times dearer than one fed quietly. */
inline lanes::F4 hyperbolicTangent (lanes::F4 x) noexcept
{
    using namespace lanes;
    const auto a = (F4) ((I4) x & splatInt (0x7fffffff));
    const auto z = x * x;
    const auto polynomial = ((((splat (-5.70498872745e-3f) * z + splat (2.06390887954e-2f)) * z - splat (5.37397155531e-2f)) * z
                             + splat (1.33314422036e-1f)) * z - splat (3.33332819422e-1f)) * z * x + x;
    const auto small = a < splat (0.625f);

    if (! anyLane (~small))
        return polynomial;

    // Lanes outside the exponential's range (small ones, from 20 on, NaN) take it at 1, unused.
    typedef double D4 __attribute__ ((vector_size (32)));
    typedef long long L4 __attribute__ ((vector_size (32)));
    const auto middle = ~small & (a < splat (20.0f));
    const auto d = 2.0 * __builtin_convertvector (select (middle, a, splat (1.0f)), D4);

    // exponential (d), its series to r^11 summed in Estrin's order: four multiply-add levels
    // instead of twelve. The double then differs from the scalar form's in its last bits, but
    // every float in the range rounds to the same result (checked over all of them in the tests;
    // the series to r^9 would not).
    constexpr double log2e = 1.4426950408889634, ln2Hi = 6.93147180369123816490e-01, ln2Lo = 1.90821492927058770002e-10;
    const auto k = __builtin_convertvector (d * log2e + 0.5, I4);
    const auto kd = __builtin_convertvector (k, D4);
    const auto r = (d - kd * ln2Hi) - kd * ln2Lo;
    const auto r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const auto terms0to3 = (1.0 + r) + r2 * (1.0 / 2.0 + r * (1.0 / 6.0));
    const auto terms4to7 = (1.0 / 24.0 + r * (1.0 / 120.0)) + r2 * (1.0 / 720.0 + r * (1.0 / 5040.0));
    const auto terms8to11 = (1.0 / 40320.0 + r * (1.0 / 362880.0)) + r2 * (1.0 / 3628800.0 + r * (1.0 / 39916800.0));
    const auto p = (terms0to3 + r4 * terms4to7) + r8 * terms8to11;
    const auto scale = (D4) (__builtin_convertvector (k + 1023, L4) << 52);
    const auto magnitude = __builtin_convertvector (1.0 - 2.0 / (p * scale + 1.0), F4);

    const auto negative = x < splat (0.0f);
    const auto signedMagnitude = select (negative, -magnitude, magnitude);
    const auto saturated = select (x > splat (0.0f), splat (1.0f), select (negative, splat (-1.0f), x));
    return select (small, polynomial, select (middle, signedMagnitude, saturated));
}
} // namespace qzfx::elementary
