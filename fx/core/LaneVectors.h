#pragma once

#include <cstring>
#include <type_traits>

// Whether the lanes use SSE2's instructions. QZFX_PORTABLE_VECTORS takes the portable forms (and
// no wide target) on any processor: the code arm64 runs, so that x86-64 tests run it too.
#if defined (__SSE2__) && ! defined (QZFX_PORTABLE_VECTORS)
 #define QZFX_LANES_SSE2 1
 #include <emmintrin.h>
#else
 #define QZFX_LANES_SSE2 0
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
   #if QZFX_LANES_SSE2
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
   #if QZFX_LANES_SSE2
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
   #if QZFX_LANES_SSE2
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

/** out[i] = (a[i] + b[i]) * 0.5f, four at a time (out may be a or b): a channel pair's mid. */
inline void averageOf (float* out, const float* a, const float* b, int n) noexcept
{
    int i = 0;

    for (; i + 4 <= n; i += 4)
    {
        F4 x, y;
        std::memcpy (&x, a + i, sizeof (x));
        std::memcpy (&y, b + i, sizeof (y));
        const F4 m = (x + y) * splat (0.5f);
        std::memcpy (out + i, &m, sizeof (m));
    }

    for (; i < n; ++i)
        out[i] = (a[i] + b[i]) * 0.5f;
}

/** out[i] += x[i], four at a time: for the short blocks where a library call's set-up costs as
    much as the loop. */
inline void addTo (float* out, const float* x, int n) noexcept
{
    int i = 0;

    for (; i + 4 <= n; i += 4)
    {
        F4 a, b;
        std::memcpy (&a, out + i, sizeof (a));
        std::memcpy (&b, x + i, sizeof (b));
        a += b;
        std::memcpy (out + i, &a, sizeof (a));
    }

    for (; i < n; ++i)
        out[i] += x[i];
}

/** x[i] *= gain, four at a time. */
inline void multiplyBy (float* x, float gain, int n) noexcept
{
    int i = 0;

    for (; i + 4 <= n; i += 4)
    {
        F4 a;
        std::memcpy (&a, x + i, sizeof (a));
        a *= splat (gain);
        std::memcpy (x + i, &a, sizeof (a));
    }

    for (; i < n; ++i)
        x[i] *= gain;
}

//==============================================================================
/** Eight floats or ints, for loops written once for either width (templates over the float
    vector type). Plain vector extensions only: no intrinsic beyond SSE2, so that the same code
    compiles in any function and becomes AVX where it is inlined into a function built for AVX
    (see QZFX_WIDE_TARGET). Any thread; no state. */
typedef float F8 __attribute__ ((vector_size (32)));
typedef int I8 __attribute__ ((vector_size (32)));

template <typename F> struct IntVector;
template <> struct IntVector<F4> { using Type = I4; };
template <> struct IntVector<F8> { using Type = I8; };

/** The int vector of a float vector's width. */
template <typename F> using IntsOf = typename IntVector<F>::Type;
/** How many lanes a float vector has. */
template <typename F> constexpr int widthOf = (int) (sizeof (F) / sizeof (float));

template <typename F>
[[gnu::always_inline]] inline F splatTo (float x) noexcept
{
    F v {};
    #pragma GCC unroll 8
    for (int i = 0; i < widthOf<F>; ++i)
        v[i] = x;
    return v;
}

template <typename I>
[[gnu::always_inline]] inline I splatIntTo (int x) noexcept
{
    I v {};
    #pragma GCC unroll 8
    for (int i = 0; i < (int) (sizeof (I) / sizeof (int)); ++i)
        v[i] = x;
    return v;
}

// The functions below that take or return eight-lane vectors are templates: compiled only where
// used, so that files that use none are not told how such vectors would pass in a call.
template <typename F, std::enable_if_t<widthOf<F> == 8, int> = 0>
[[gnu::always_inline]] inline F select (I8 mask, F a, F b) noexcept
{
    return (F) ((mask & (I8) a) | (~mask & (I8) b));
}

template <typename I, std::enable_if_t<std::is_same_v<I, I8>, int> = 0>
[[gnu::always_inline]] inline bool anyLane (I mask) noexcept
{
    const I4 low = __builtin_shufflevector (mask, mask, 0, 1, 2, 3);
    const I4 high = __builtin_shufflevector (mask, mask, 4, 5, 6, 7);
    return anyLane (low | high);
}

/** minps and maxps in any width: a < b ? a : b and a > b ? a : b, each b when unordered. */
template <typename F>
[[gnu::always_inline]] inline F minOf (F a, F b) noexcept     { return a < b ? a : b; }
template <typename F>
[[gnu::always_inline]] inline F maxOf (F a, F b) noexcept     { return a > b ? a : b; }

/** loadTransposed over eight rows: a[k] = p[k][0], b[k] = p[k][1] and so on. */
[[gnu::always_inline]] inline void loadTransposed (const float* const* p, F8& a, F8& b, F8& c, F8& d) noexcept
{
    F4 r[8];
    #pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        std::memcpy (&r[k], p[k], sizeof (F4));

    // Rows k and k + 4 share a vector, one per half; each half is then a 4 x 4 transpose.
    const F8 r04 = __builtin_shufflevector (r[0], r[4], 0, 1, 2, 3, 4, 5, 6, 7);
    const F8 r15 = __builtin_shufflevector (r[1], r[5], 0, 1, 2, 3, 4, 5, 6, 7);
    const F8 r26 = __builtin_shufflevector (r[2], r[6], 0, 1, 2, 3, 4, 5, 6, 7);
    const F8 r37 = __builtin_shufflevector (r[3], r[7], 0, 1, 2, 3, 4, 5, 6, 7);
    const F8 t0 = __builtin_shufflevector (r04, r15, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t1 = __builtin_shufflevector (r04, r15, 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 t2 = __builtin_shufflevector (r26, r37, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t3 = __builtin_shufflevector (r26, r37, 2, 10, 3, 11, 6, 14, 7, 15);
    a = __builtin_shufflevector (t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    b = __builtin_shufflevector (t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    c = __builtin_shufflevector (t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    d = __builtin_shufflevector (t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
}

/** The inverse: p[k][j] = lane k of the j-th vector. */
template <typename F, std::enable_if_t<widthOf<F> == 8, int> = 0>
[[gnu::always_inline]] inline void storeTransposed (F a, F b, F c, F d, float* const* p) noexcept
{
    const F8 t0 = __builtin_shufflevector (a, b, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t1 = __builtin_shufflevector (a, b, 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 t2 = __builtin_shufflevector (c, d, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t3 = __builtin_shufflevector (c, d, 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 rows[] { __builtin_shufflevector (t0, t2, 0, 1, 8, 9, 4, 5, 12, 13),
                      __builtin_shufflevector (t0, t2, 2, 3, 10, 11, 6, 7, 14, 15),
                      __builtin_shufflevector (t1, t3, 0, 1, 8, 9, 4, 5, 12, 13),
                      __builtin_shufflevector (t1, t3, 2, 3, 10, 11, 6, 7, 14, 15) };

    #pragma GCC unroll 8
    for (int k = 0; k < 4; ++k)
    {
        const F4 low = __builtin_shufflevector (rows[k], rows[k], 0, 1, 2, 3);
        const F4 high = __builtin_shufflevector (rows[k], rows[k], 4, 5, 6, 7);
        std::memcpy (p[k], &low, sizeof (F4));
        std::memcpy (p[k + 4], &high, sizeof (F4));
    }
}

/** Four rows into four vectors of four lanes (loadTransposed), for code written for any width. */
[[gnu::always_inline]] inline void loadTransposed (const float* const* p, F4& a, F4& b, F4& c, F4& d) noexcept
{
    loadTransposed (p[0], p[1], p[2], p[3], a, b, c, d);
}

[[gnu::always_inline]] inline void storeTransposed (F4 a, F4 b, F4 c, F4 d, float* const* p) noexcept
{
    storeTransposed (a, b, c, d, p[0], p[1], p[2], p[3]);
}

/** Whether this processor runs code built with QZFX_WIDE_TARGET (AVX2). */
bool wideVectorsAvailable() noexcept;

} // namespace qzfx::lanes

/** Builds a function for AVX2 (without FMA, so its arithmetic rounds as the four-lane code's
    does): call it only where wideVectorsAvailable(). Empty where there is no such target. */
#if (defined (__x86_64__) || defined (__i386__)) && (defined (__GNUC__) || defined (__clang__)) && ! defined (QZFX_PORTABLE_VECTORS)
 #define QZFX_WIDE_TARGET __attribute__ ((target ("avx2")))
 #define QZFX_HAS_WIDE_TARGET 1
#else
 #define QZFX_WIDE_TARGET
 #define QZFX_HAS_WIDE_TARGET 0
#endif

namespace qzfx::lanes
{
#if QZFX_HAS_WIDE_TARGET
/** Calls `body` with everything it calls inlined and built for the wide target. */
template <typename Body>
QZFX_WIDE_TARGET __attribute__ ((flatten)) inline void runWide (Body& body) noexcept
{
    body();
}
#endif

/** Runs `body`, built for the wide target where the processor has it: the same arithmetic (no
    FMA) in the shorter three-operand instructions. */
template <typename Body>
inline void runWidestAvailable (Body&& body) noexcept
{
   #if QZFX_HAS_WIDE_TARGET
    if (wideVectorsAvailable())
    {
        runWide (body);
        return;
    }
   #endif

    body();
}
} // namespace qzfx::lanes
