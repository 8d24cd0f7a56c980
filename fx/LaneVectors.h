#pragma once

#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace qzfx::lanes
{

/** Four floats or ints side by side, for loops that run four delays (or four samples) at once
    with the same single-precision arithmetic, operation for operation, as their scalar form.
    GCC's and Clang's vector extensions; SSE2 where it helps. Any thread; no state. */
typedef float F4 __attribute__ ((vector_size (16)));
typedef int I4 __attribute__ ((vector_size (16)));

[[gnu::always_inline]] inline F4 splat (float x) noexcept            { return F4 { x, x, x, x }; }
[[gnu::always_inline]] inline I4 splatInt (int x) noexcept           { return I4 { x, x, x, x }; }

/** mask ? a : b, for masks of all ones or all zeros per lane. */
[[gnu::always_inline]] inline F4 select (I4 mask, F4 a, F4 b) noexcept
{
    return (F4) ((mask & (I4) a) | (~mask & (I4) b));
}

[[gnu::always_inline]] inline I4 selectInt (I4 mask, I4 a, I4 b) noexcept
{
    return (mask & a) | (~mask & b);
}

[[gnu::always_inline]] inline bool anyLane (I4 mask) noexcept
{
   #if defined (__SSE2__)
    return _mm_movemask_ps ((__m128) mask) != 0;
   #else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
   #endif
}

/** Row j of the result is the four floats from p[j] on; with rows read as lanes: a[k] holds
    p[0][k], p[1][k], p[2][k], p[3][k]. */
[[gnu::always_inline]] inline void loadTransposed (const float* p0, const float* p1, const float* p2, const float* p3,
                                                  F4& a, F4& b, F4& c, F4& d) noexcept
{
   #if defined (__SSE2__)
    auto r0 = _mm_loadu_ps (p0), r1 = _mm_loadu_ps (p1), r2 = _mm_loadu_ps (p2), r3 = _mm_loadu_ps (p3);
    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    a = (F4) r0; b = (F4) r1; c = (F4) r2; d = (F4) r3;
   #else
    a = F4 { p0[0], p1[0], p2[0], p3[0] };
    b = F4 { p0[1], p1[1], p2[1], p3[1] };
    c = F4 { p0[2], p1[2], p2[2], p3[2] };
    d = F4 { p0[3], p1[3], p2[3], p3[3] };
   #endif
}

/** The inverse: p[j][k] = lane j of the k-th vector. */
[[gnu::always_inline]] inline void storeTransposed (F4 a, F4 b, F4 c, F4 d, float* p0, float* p1, float* p2, float* p3) noexcept
{
   #if defined (__SSE2__)
    auto r0 = (__m128) a, r1 = (__m128) b, r2 = (__m128) c, r3 = (__m128) d;
    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    _mm_storeu_ps (p0, r0); _mm_storeu_ps (p1, r1); _mm_storeu_ps (p2, r2); _mm_storeu_ps (p3, r3);
   #else
    float* p[] { p0, p1, p2, p3 };
    for (int j = 0; j < 4; ++j)
    {
        p[j][0] = a[j]; p[j][1] = b[j]; p[j][2] = c[j]; p[j][3] = d[j];
    }
   #endif
}

[[gnu::always_inline]] inline I4 laneMask (bool a, bool b, bool c, bool d) noexcept
{
    return I4 { a ? -1 : 0, b ? -1 : 0, c ? -1 : 0, d ? -1 : 0 };
}

} // namespace qzfx::lanes
