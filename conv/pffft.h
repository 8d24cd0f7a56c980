#pragma once

// A small real-FFT layer with a PFFFT-style C interface.
//
// Spectrum layout (N floats for a transform of size N, "unordered" in the sense that it is this
// layer's own and not an interleaved complex array):
//   [0]            real part of bin 0 (DC)
//   [1 .. N/2-1]   real parts of bins 1 .. N/2-1
//   [N/2]          real part of bin N/2 (Nyquist), stored in the imaginary slot of bin 0
//   [N/2+1 .. N-1] imaginary parts of bins 1 .. N/2-1
// Both directions are unscaled: backward (forward (x)) = N * x.

#include <cstddef>

extern "C"
{

typedef struct PFFFT_Setup PFFFT_Setup;

typedef enum
{
    PFFFT_FORWARD,
    PFFFT_BACKWARD
} pffft_direction_t;

typedef enum
{
    PFFFT_REAL
} pffft_transform_t;

/** Makes a setup for real transforms of size N (a power of two from 32 to 65536), or returns
    null for any other size. Thread-safe; makes every plan at once so that transforms never plan. */
PFFFT_Setup* pffft_new_setup (int N, pffft_transform_t transform);

/** Frees a setup (null is fine). Thread-safe, but no transform may still be using it. */
void pffft_destroy_setup (PFFFT_Setup* setup);

/** The number of floats the work area of pffft_transform must hold for this setup. */
int pffft_work_size (const PFFFT_Setup* setup);

/** Transforms N floats. input and output may be the same buffer; both must be 16-byte aligned
    (pffft_aligned_malloc gives 64). work must hold pffft_work_size floats and must not overlap
    input or output. Safe to call from several threads at once with distinct buffers. */
void pffft_transform (const PFFFT_Setup* setup, const float* input, float* output, float* work,
                      pffft_direction_t direction);

/** ab += a * b * scaling, bin by bin, on spectra in this layer's layout (DC and Nyquist multiplied
    as reals). ab may be the same buffer as a or b. */
void pffft_zconvolve_accumulate (const PFFFT_Setup* setup, const float* a, const float* b, float* ab,
                                 float scaling);

/** ab = a * b * scaling: what pffft_zconvolve_accumulate adds, written over ab instead (the first
    product into an accumulator, which then needs no clearing). ab may be the same buffer as a or b. */
void pffft_zconvolve (const PFFFT_Setup* setup, const float* a, const float* b, float* ab, float scaling);

/** 64-byte aligned allocation; free with pffft_aligned_free. */
void* pffft_aligned_malloc (std::size_t numBytes);
void pffft_aligned_free (void* p);


}
