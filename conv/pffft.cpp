#include "conv/pffft.h"

#include "fx/core/HotPath.h"
#include "fx/core/LaneVectors.h"

#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

// FFTW's planner is not thread-safe; execution of existing plans on new arrays is.
static std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

struct PFFFT_Setup
{
    int n = 0;
    // FFTW's plans (sizes above maxDirectSize) for buffers with its SIMD alignment, and for any.
    fftwf_plan forward = nullptr, backward = nullptr;
    fftwf_plan forwardUnaligned = nullptr, backwardUnaligned = nullptr;

    // Sizes up to maxDirectSize: transformed here, from one block of tables (see SmallTables).
    float* tables = nullptr;
};

namespace
{
constexpr unsigned plannerFlags = FFTW_ESTIMATE;

bool isAligned (const void* p)
{
    return fftwf_alignment_of (const_cast<float*> (static_cast<const float*> (p))) == 0;
}

void destroyPlans (PFFFT_Setup& s)
{
    for (auto* plan : { &s.forward, &s.backward, &s.forwardUnaligned, &s.backwardUnaligned })
    {
        if (*plan != nullptr)
            fftwf_destroy_plan (*plan);
        *plan = nullptr;
    }
}

using v4sf = float __attribute__ ((vector_size (16)));

inline v4sf load (const float* p)      { v4sf v; std::memcpy (&v, p, sizeof (v)); return v; }
inline void store (float* p, v4sf v)   { std::memcpy (p, &v, sizeof (v)); }

#if defined (__clang__)
 #define LUMIDRA_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shufflevector (a, b, i0, i1, i2, i3)
#else
 using v4si = int __attribute__ ((vector_size (16)));
 #define LUMIDRA_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shuffle (a, b, v4si { i0, i1, i2, i3 })
#endif

inline v4sf reversed4 (v4sf v)   { return LUMIDRA_SHUFFLE (v, v, 3, 2, 1, 0); }

/** re[k] = interleaved[2k], im[k] = interleaved[2k + 1] for k < count (a multiple of 4). */
inline void deinterleave (const float* interleaved, float* re, float* im, int count)
{
    for (int k = 0; k < count; k += 4)
    {
        const v4sf a = load (interleaved + 2 * k), b = load (interleaved + 2 * k + 4);
        store (re + k, LUMIDRA_SHUFFLE (a, b, 0, 2, 4, 6));
        store (im + k, LUMIDRA_SHUFFLE (a, b, 1, 3, 5, 7));
    }
}

/** The reverse of deinterleave. */
inline void interleave (const float* re, const float* im, float* interleaved, int count)
{
    for (int k = 0; k < count; k += 4)
    {
        const v4sf r = load (re + k), i = load (im + k);
        store (interleaved + 2 * k, LUMIDRA_SHUFFLE (r, i, 0, 4, 1, 5));
        store (interleaved + 2 * k + 4, LUMIDRA_SHUFFLE (r, i, 2, 6, 3, 7));
    }
}

//==============================================================================
/* Real transforms up to this size run here rather than through FFTW. A call of a small block
   runs a handful of such transforms, each the first of its size since the host slept: FFTW
   finds its way through a plan of linked structures, codelets and twiddles spread over its
   heap and library (about 4.5 us a transform with cold caches, 15 times its warm cost), where
   this reads one block of tables straight through. The workers' jobs, one every few calls, find
   the caches cold too: up to 8192 points this is also the faster there (a forward and inverse
   pair with cold caches: 5.6 us against FFTW's 8.7 at 2048, 25 against 31 at 8192); at 16384
   the two are even, and above it FFTW's speed pays for its plans.

   The real transform of N samples is the complex transform of M = N / 2 points
   z[m] = x[2m] + i x[2m+1] (radix 2, decimation in time, real and imaginary parts in separate
   arrays), then the split into the spectrum of x; the inverse undoes the split, takes the
   complex inverse as the forward transform of the swapped parts, and interleaves. The spectrum
   is laid out as FFTW's is packed below: DC, Re X[1..M-1], Nyquist, Im X[1..M-1].
   Where the processor has AVX2 the same code runs eight butterflies to a vector (no FMA, so the
   results are the same bits). */
constexpr int maxDirectSize = 8192;

/** The tables of one size, in one block: for each stage of half-length h (1, 2, 4, .. M/2) its
    twiddles exp(-2 pi i k / 2h), k < h, at h - 1 (real parts, then imaginary parts M floats
    later); the split's exp(-2 pi i k / N), k < M; the bit-reversed order of M points. */
struct SmallTables
{
    float* stageRe;
    float* stageIm;
    float* splitRe;
    float* splitIm;
    std::int32_t* reversed;

    static std::size_t floatsFor (int n) noexcept   { return (std::size_t) (5 * (n / 2)); }

    SmallTables (float* block, int n) noexcept
    {
        const int m = n / 2;
        stageRe = block;
        stageIm = block + m;
        splitRe = block + 2 * m;
        splitIm = block + 3 * m;
        reversed = reinterpret_cast<std::int32_t*> (block + 4 * m);
    }
};

void fillSmallTables (float* block, int n)
{
    const SmallTables t (block, n);
    const int m = n / 2;
    const double twoPi = 6.283185307179586476925286766559;

    for (int h = 1; h < m; h *= 2)
    {
        for (int k = 0; k < h; ++k)
        {
            t.stageRe[h - 1 + k] = (float) std::cos (twoPi * k / (2 * h));
            t.stageIm[h - 1 + k] = (float) -std::sin (twoPi * k / (2 * h));
        }
    }

    t.stageRe[m - 1] = t.stageIm[m - 1] = 0.0f;   // (unused: M - 1 twiddles in all)

    for (int k = 0; k < m; ++k)
    {
        t.splitRe[k] = (float) std::cos (twoPi * k / n);
        t.splitIm[k] = (float) -std::sin (twoPi * k / n);
    }

    int bits = 0;
    while ((1 << bits) < m)
        ++bits;

    for (int j = 0; j < m; ++j)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((j >> b) & 1) << (bits - 1 - b);
        t.reversed[j] = r;
    }
}

/** Vectors of `width` floats for the transforms and products below. They take the same arithmetic
    at either width, so the eight-wide build gives the four-wide one's bits. (Explicit types: GCC
    drops a vector_size that depends on a template argument without a word.) */
template <int width> struct StageVector;
template <> struct StageVector<4> { typedef float Type __attribute__ ((vector_size (16))); };
template <> struct StageVector<8> { typedef float Type __attribute__ ((vector_size (32))); };

template <int width>
using StageVectorOf = typename StageVector<width>::Type;

template <int width>
inline StageVectorOf<width> loadVector (const float* p) noexcept
{
    StageVectorOf<width> v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

template <int width>
inline void storeVector (float* p, StageVectorOf<width> v) noexcept   { std::memcpy (p, &v, sizeof (v)); }

template <int width>
inline StageVectorOf<width> splatVector (float x) noexcept
{
    StageVectorOf<width> v;
    for (int k = 0; k < width; ++k)
        v[k] = x;
    return v;
}

/** The elements in reverse order. */
inline StageVectorOf<4> reversedVector (StageVectorOf<4> v) noexcept   { return reversed4 (v); }

inline StageVectorOf<8> reversedVector (StageVectorOf<8> v) noexcept
{
   #if defined (__clang__)
    return __builtin_shufflevector (v, v, 7, 6, 5, 4, 3, 2, 1, 0);
   #else
    using Indices = int __attribute__ ((vector_size (32)));
    return __builtin_shuffle (v, Indices { 7, 6, 5, 4, 3, 2, 1, 0 });
   #endif
}

/** One stage of the complex transform, half-length h, `width` butterflies at a time. */
template <int width>
inline void complexStage (const SmallTables& t, float* re, float* im, int m, int h) noexcept
{
    using V = StageVectorOf<width>;
    const float* wr = t.stageRe + h - 1;
    const float* wi = t.stageIm + h - 1;

    for (int s = 0; s < m; s += 2 * h)
    {
        float* ar = re + s;
        float* ai = im + s;
        float* br = re + s + h;
        float* bi = im + s + h;

        for (int k = 0; k < h; k += width)
        {
            const V cr = loadVector<width> (wr + k), ci = loadVector<width> (wi + k);
            const V xr = loadVector<width> (br + k), xi = loadVector<width> (bi + k);
            const V tr = xr * cr - xi * ci;
            const V ti = xr * ci + xi * cr;
            const V yr = loadVector<width> (ar + k), yi = loadVector<width> (ai + k);
            storeVector<width> (ar + k, yr + tr);
            storeVector<width> (ai + k, yi + ti);
            storeVector<width> (br + k, yr - tr);
            storeVector<width> (bi + k, yi - ti);
        }
    }
}

/** Two stages at once, half-lengths h and 2h, `width` butterflies at a time: each group of four
    points goes through both while in registers, in one pass over the arrays where the stages
    one by one take two. The arithmetic is theirs, operation for operation. */
template <int width>
inline void complexStagePair (const SmallTables& t, float* re, float* im, int m, int h) noexcept
{
    using V = StageVectorOf<width>;
    const float* wr1 = t.stageRe + h - 1;
    const float* wi1 = t.stageIm + h - 1;
    const float* wr2 = t.stageRe + 2 * h - 1;
    const float* wi2 = t.stageIm + 2 * h - 1;

    for (int s = 0; s < m; s += 4 * h)
    {
        float* r0 = re + s;          float* i0 = im + s;
        float* r1 = r0 + h;          float* i1 = i0 + h;
        float* r2 = r0 + 2 * h;      float* i2 = i0 + 2 * h;
        float* r3 = r0 + 3 * h;      float* i3 = i0 + 3 * h;

        for (int k = 0; k < h; k += width)
        {
            // Half-length h: (0, 1) and (2, 3), with the twiddle of k.
            const V cr = loadVector<width> (wr1 + k), ci = loadVector<width> (wi1 + k);
            const V x1r = loadVector<width> (r1 + k), x1i = loadVector<width> (i1 + k);
            const V x3r = loadVector<width> (r3 + k), x3i = loadVector<width> (i3 + k);
            const V t1r = x1r * cr - x1i * ci, t1i = x1r * ci + x1i * cr;
            const V t3r = x3r * cr - x3i * ci, t3i = x3r * ci + x3i * cr;
            const V x0r = loadVector<width> (r0 + k), x0i = loadVector<width> (i0 + k);
            const V x2r = loadVector<width> (r2 + k), x2i = loadVector<width> (i2 + k);
            const V b0r = x0r + t1r, b0i = x0i + t1i;
            const V b1r = x0r - t1r, b1i = x0i - t1i;
            const V b2r = x2r + t3r, b2i = x2i + t3i;
            const V b3r = x2r - t3r, b3i = x2i - t3i;

            // Half-length 2h: (0, 2) with the twiddle of k, (1, 3) with that of k + h.
            const V dr = loadVector<width> (wr2 + k), di = loadVector<width> (wi2 + k);
            const V er = loadVector<width> (wr2 + k + h), ei = loadVector<width> (wi2 + k + h);
            const V u2r = b2r * dr - b2i * di, u2i = b2r * di + b2i * dr;
            const V u3r = b3r * er - b3i * ei, u3i = b3r * ei + b3i * er;
            storeVector<width> (r0 + k, b0r + u2r);   storeVector<width> (i0 + k, b0i + u2i);
            storeVector<width> (r2 + k, b0r - u2r);   storeVector<width> (i2 + k, b0i - u2i);
            storeVector<width> (r1 + k, b1r + u3r);   storeVector<width> (i1 + k, b1i + u3i);
            storeVector<width> (r3 + k, b1r - u3r);   storeVector<width> (i3 + k, b1i - u3i);
        }
    }
}

/** The forward complex transform of M points into re and im, from point(j, re, im), which gives
    point j of the bit-reversed order: gathered four at a time straight into the first pass (half-
    lengths 1 and 2 as one radix-4 pass: their twiddles are 1 and -i), then the stages of eight
    or more butterflies `width` at a time, two by two while two remain. */
template <int width, typename Point>
inline void complexTransform (const SmallTables& t, float* re, float* im, int m, Point&& point) noexcept
{
    for (int s = 0; s < m; s += 4)
    {
        float r0, i0, r1, i1, r2, i2, r3, i3;
        point (s, r0, i0);
        point (s + 1, r1, i1);
        point (s + 2, r2, i2);
        point (s + 3, r3, i3);

        const float t0r = r0 + r1, t0i = i0 + i1;
        const float t1r = r0 - r1, t1i = i0 - i1;
        const float t2r = r2 + r3, t2i = i2 + i3;
        const float t3r = r2 - r3, t3i = i2 - i3;

        re[s] = t0r + t2r;       im[s] = t0i + t2i;
        re[s + 2] = t0r - t2r;   im[s + 2] = t0i - t2i;
        // -i * t3 = t3i - i t3r
        re[s + 1] = t1r + t3i;   im[s + 1] = t1i - t3r;
        re[s + 3] = t1r - t3i;   im[s + 3] = t1i + t3r;
    }

    int h = 4;

    for (; 2 * h < m; h *= 4)
    {
        if (h < width)
            complexStagePair<4> (t, re, im, m, h);
        else
            complexStagePair<width> (t, re, im, m, h);
    }

    if (h < m)
    {
        if (h < width)
            complexStage<4> (t, re, im, m, h);
        else
            complexStage<width> (t, re, im, m, h);
    }
}

template <int width>
void forwardSmall (const SmallTables& t, int m, const float* input, float* output, float* work) noexcept
{
    float* re = work;
    float* im = work + m;

    // The input is read whole here: it may be the output.
    complexTransform<width> (t, re, im, m, [&] (int j, float& r, float& i)
    {
        const int k = t.reversed[j];
        r = input[2 * k];
        i = input[2 * k + 1];
    });

    output[0] = re[0] + im[0];
    output[m] = re[0] - im[0];

    // `width` bins at a time, their mirrors (M - k) read backwards; the last ones overlap those
    // before (M - 1 bins), and give the same values again.
    using V = StageVectorOf<width>;
    const V half = splatVector<width> (0.5f);

    const auto bins = [&] (int k)
    {
        const int c = m - k - (width - 1);
        const V rk = loadVector<width> (re + k), ik = loadVector<width> (im + k);
        const V rc = reversedVector (loadVector<width> (re + c)), ic = reversedVector (loadVector<width> (im + c));
        const V er = half * (rk + rc);
        const V ei = half * (ik - ic);
        const V orr = half * (ik + ic);
        const V oi = half * (rc - rk);
        const V wr = loadVector<width> (t.splitRe + k), wi = loadVector<width> (t.splitIm + k);
        storeVector<width> (output + k, er + (wr * orr - wi * oi));
        storeVector<width> (output + m + k, ei + (wr * oi + wi * orr));
    };

    for (int k = 1; k < m - width; k += width)
        bins (k);

    bins (m - width);
}

template <int width>
void inverseSmall (const SmallTables& t, int m, const float* input, float* output, float* work) noexcept
{
    // The split undone, into the work area (the input, which may be the output, read whole).
    float* zr = work;
    float* zi = work + m;
    const float dc = input[0], nyquist = input[m];
    zr[0] = dc + nyquist;
    zi[0] = dc - nyquist;

    using V = StageVectorOf<width>;

    const auto bins = [&] (int k)
    {
        const int c = m - k - (width - 1);
        const V xr = loadVector<width> (input + k), xi = loadVector<width> (input + m + k);
        const V cr = reversedVector (loadVector<width> (input + c)), ci = reversedVector (loadVector<width> (input + m + c));
        const V er = xr + cr, ei = xi - ci;
        const V dr = xr - cr, di = xi + ci;
        const V wr = loadVector<width> (t.splitRe + k), wi = loadVector<width> (t.splitIm + k);
        // O = D * conj (w)
        const V orr = dr * wr + di * wi;
        const V oi = di * wr - dr * wi;
        storeVector<width> (zr + k, er - oi);
        storeVector<width> (zi + k, ei + orr);
    };

    for (int k = 1; k < m - width; k += width)
        bins (k);

    bins (m - width);

    // The inverse as the forward transform of the swapped parts, in the output.
    float* re = output;
    float* im = output + m;

    complexTransform<width> (t, re, im, m, [&] (int j, float& r, float& i)
    {
        const int k = t.reversed[j];
        r = zi[k];
        i = zr[k];
    });

    // Swapped back: x[2j] = im[j], x[2j + 1] = re[j].
    interleave (im, re, work, m);
    std::memcpy (output, work, (std::size_t) (2 * m) * sizeof (float));
}

/** ab (+)= a * b * scaling: the product first written or added, with the same arithmetic, `width`
    bins at a time (the same bits at either width). */
template <bool accumulate, int width>
inline void zconvolve (const PFFFT_Setup* setup, const float* a, const float* b, float* ab, float scaling)
{
    using V = StageVectorOf<width>;
    const int half = setup->n / 2;

    // Slot 0 holds DC and slot half holds Nyquist: both are real and multiplied as such.
    float dc = a[0] * b[0] * scaling;
    float nyquist = a[half] * b[half] * scaling;

    if constexpr (accumulate)
    {
        dc = ab[0] + dc;
        nyquist = ab[half] + nyquist;
    }

    const float* ar = a;
    const float* ai = a + half;
    const float* br = b;
    const float* bi = b + half;
    float* abr = ab;
    float* abi = ab + half;

    const V s = splatVector<width> (scaling);

    // half is a multiple of 16, so whole vectors cover it; bin 0 is put right afterwards.
    for (int k = 0; k < half; k += width)
    {
        const V xr = loadVector<width> (ar + k), xi = loadVector<width> (ai + k);
        const V yr = loadVector<width> (br + k), yi = loadVector<width> (bi + k);
        const V re = (xr * yr - xi * yi) * s;
        const V im = (xr * yi + xi * yr) * s;

        if constexpr (accumulate)
        {
            storeVector<width> (abr + k, loadVector<width> (abr + k) + re);
            storeVector<width> (abi + k, loadVector<width> (abi + k) + im);
        }
        else
        {
            storeVector<width> (abr + k, re);
            storeVector<width> (abi + k, im);
        }
    }

    ab[0] = dc;
    ab[half] = nyquist;
}

/** Calls body (std::integral_constant<int, width>) with the widest vectors this processor runs:
    eight floats, built for AVX2, where it has that, otherwise four. */
template <typename Body>
inline void atWidestWidth (Body&& body) noexcept
{
   #if QZFX_HAS_WIDE_TARGET
    if (qzfx::lanes::wideVectorsAvailable())
    {
        auto wide = [&] { body (std::integral_constant<int, 8>()); };
        qzfx::lanes::runWide (wide);
        return;
    }
   #endif

    body (std::integral_constant<int, 4>());
}
} // namespace

extern "C"
{

PFFFT_Setup* pffft_new_setup (int N, pffft_transform_t transform)
{
    if (transform != PFFFT_REAL || N < 32 || N > 65536 || (N & (N - 1)) != 0)
        return nullptr;

    auto* setup = new PFFFT_Setup();
    setup->n = N;

    if (N <= maxDirectSize)
    {
        setup->tables = static_cast<float*> (pffft_aligned_malloc (SmallTables::floatsFor (N) * sizeof (float)));

        if (setup->tables == nullptr)
        {
            delete setup;
            return nullptr;
        }

        // Transformed here alone: FFTW plans for this size would never run.
        fillSmallTables (setup->tables, N);
        return setup;
    }

    auto* real = fftwf_alloc_real ((size_t) N);
    auto* complex = fftwf_alloc_complex ((size_t) N / 2 + 1);

    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        setup->forward = fftwf_plan_dft_r2c_1d (N, real, complex, plannerFlags);
        setup->backward = fftwf_plan_dft_c2r_1d (N, complex, real, plannerFlags);
        setup->forwardUnaligned = fftwf_plan_dft_r2c_1d (N, real, complex, FFTW_ESTIMATE | FFTW_UNALIGNED);
        setup->backwardUnaligned = fftwf_plan_dft_c2r_1d (N, complex, real, FFTW_ESTIMATE | FFTW_UNALIGNED);

        fftwf_free (real);
        fftwf_free (complex);

        if (setup->forward == nullptr || setup->backward == nullptr
            || setup->forwardUnaligned == nullptr || setup->backwardUnaligned == nullptr)
        {
            destroyPlans (*setup);
            delete setup;
            return nullptr;
        }
    }

    return setup;
}

void pffft_destroy_setup (PFFFT_Setup* setup)
{
    if (setup == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        destroyPlans (*setup);
    }

    pffft_aligned_free (setup->tables);
    delete setup;
}

int pffft_work_size (const PFFFT_Setup* setup)
{
    return setup != nullptr ? setup->n + 2 : 0;
}

QZFX_HOT_PATH void pffft_transform (const PFFFT_Setup* setup, const float* input, float* output, float* work,
                      pffft_direction_t direction)
{
    if (setup->tables != nullptr)
    {
        const SmallTables tables (setup->tables, setup->n);
        const int m = setup->n / 2;

        atWidestWidth ([&] (auto width)
        {
            if (direction == PFFFT_FORWARD)
                forwardSmall<decltype (width)::value> (tables, m, input, output, work);
            else
                inverseSmall<decltype (width)::value> (tables, m, input, output, work);
        });

        return;
    }

    const int n = setup->n;
    const int half = n / 2;
    auto* complex = reinterpret_cast<fftwf_complex*> (work);
    const bool aligned = isAligned (input) && isAligned (output) && isAligned (work);

    if (direction == PFFFT_FORWARD)
    {
        // r2c into the work area (half + 1 complex bins), then pack into N floats.
        fftwf_execute_dft_r2c (aligned ? setup->forward : setup->forwardUnaligned,
                               const_cast<float*> (input), complex);

        // Bin 0's imaginary slot (always 0) takes the Nyquist real.
        deinterleave (work, output, output + half, half);
        output[half] = work[n];
    }
    else
    {
        // Reads the input completely before the transform writes the output (they may be one).
        interleave (input, input + half, work, half);
        work[1] = 0.0f;
        work[n] = input[half];
        work[n + 1] = 0.0f;

        fftwf_execute_dft_c2r (aligned ? setup->backward : setup->backwardUnaligned, complex, output);
    }
}

QZFX_HOT_PATH void pffft_zconvolve_accumulate (const PFFFT_Setup* setup, const float* a, const float* b, float* ab,
                                 float scaling)
{
    atWidestWidth ([&] (auto width) { zconvolve<true, decltype (width)::value> (setup, a, b, ab, scaling); });
}

QZFX_HOT_PATH void pffft_zconvolve (const PFFFT_Setup* setup, const float* a, const float* b, float* ab, float scaling)
{
    atWidestWidth ([&] (auto width) { zconvolve<false, decltype (width)::value> (setup, a, b, ab, scaling); });
}

void* pffft_aligned_malloc (std::size_t numBytes)
{
    void* p = nullptr;

    if (posix_memalign (&p, 64, numBytes == 0 ? 64 : numBytes) != 0)
        return nullptr;

    return p;
}

void pffft_aligned_free (void* p)
{
    std::free (p);
}

} // extern "C"
