#include "conv/pffft.h"

#include "fx/HotPath.h"

#include <fftw3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

// FFTW's planner is not thread-safe; execution of existing plans on new arrays is.
static std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

struct PFFFT_Setup
{
    int n = 0;
    // Plans for buffers with FFTW's SIMD alignment, and for any alignment.
    fftwf_plan forward = nullptr, backward = nullptr;
    fftwf_plan forwardUnaligned = nullptr, backwardUnaligned = nullptr;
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

/** ab (+)= a * b * scaling: the product first written or added, with the same arithmetic. */
template <bool accumulate>
inline void zconvolve (const PFFFT_Setup* setup, const float* a, const float* b, float* ab, float scaling)
{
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

    const v4sf s = { scaling, scaling, scaling, scaling };

    // half is a multiple of 16, so whole vectors cover it; bin 0 is put right afterwards.
    for (int k = 0; k < half; k += 4)
    {
        const v4sf xr = load (ar + k), xi = load (ai + k);
        const v4sf yr = load (br + k), yi = load (bi + k);
        const v4sf re = (xr * yr - xi * yi) * s;
        const v4sf im = (xr * yi + xi * yr) * s;

        if constexpr (accumulate)
        {
            store (abr + k, load (abr + k) + re);
            store (abi + k, load (abi + k) + im);
        }
        else
        {
            store (abr + k, re);
            store (abi + k, im);
        }
    }

    ab[0] = dc;
    ab[half] = nyquist;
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

    delete setup;
}

int pffft_work_size (const PFFFT_Setup* setup)
{
    return setup != nullptr ? setup->n + 2 : 0;
}

QZFX_HOT_PATH void pffft_transform (const PFFFT_Setup* setup, const float* input, float* output, float* work,
                      pffft_direction_t direction)
{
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
    zconvolve<true> (setup, a, b, ab, scaling);
}

QZFX_HOT_PATH void pffft_zconvolve (const PFFFT_Setup* setup, const float* a, const float* b, float* ab, float scaling)
{
    zconvolve<false> (setup, a, b, ab, scaling);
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
