/*
 * Checks the PFFFT real transform and the engine built on it. The tests cover which sizes get a
 * setup, that forward followed by backward gives n times the input both in place and out of place,
 * and that spectra match a double-precision DFT in the packed layout. They also check where DC and
 * Nyquist sit, that spectral multiply-accumulate followed by the inverse is circular convolution,
 * and that the engine skips silent input. Every transform pair is unnormalised, so each check
 * divides by n or expects n times the input.
 */
#include "conv/pffft.h"
#include "conv/FFTEngine_pffft.h"
#include "conv/AlignedBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using qzconv::AlignedBuffer;

namespace
{
// Lets unique_ptr free a setup; a null setup, which marks an unsupported size, never reaches the
// deleter.
struct SetupDeleter { void operator() (PFFFT_Setup* s) const { pffft_destroy_setup (s); } };
using SetupPtr = std::unique_ptr<PFFFT_Setup, SetupDeleter>;

// The same seed gives the same values in [-1, 1), so a failing size reproduces.
void fillRandom (float* data, int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

    for (int i = 0; i < n; ++i)
        data[i] = dist (rng);
}
} // namespace

TEST (Pffft, SetupExistsOnlyForPowersOfTwoFrom32To65536)
{
    // Non-powers of two, sizes below 32, and 131072 above the top must all yield no setup.
    for (int n : { 0, 16, 31, 48, 100, 131072 })
        EXPECT_EQ (SetupPtr (pffft_new_setup (n, PFFFT_REAL)), nullptr) << n;

    for (int n = 32; n <= 65536; n *= 2)
        EXPECT_NE (SetupPtr (pffft_new_setup (n, PFFFT_REAL)), nullptr) << n;
}

TEST (Pffft, ForwardThenBackwardGivesNTimesInputInPlaceAndOutOfPlace)
{
    for (int n = 32; n <= 65536; n *= 2)
    {
        SetupPtr setup (pffft_new_setup (n, PFFFT_REAL));
        // work is sized for this setup by pffft_work_size and serves both directions.
        AlignedBuffer input (n), spectrum (n), output (n), work (pffft_work_size (setup.get()));
        fillRandom (input.get(), n, (unsigned) n);

        // Out of place.
        pffft_transform (setup.get(), input.get(), spectrum.get(), work.get(), PFFFT_FORWARD);
        pffft_transform (setup.get(), spectrum.get(), output.get(), work.get(), PFFFT_BACKWARD);

        // In place.
        AlignedBuffer inPlace (n);
        std::copy (input.get(), input.get() + n, inPlace.get());
        pffft_transform (setup.get(), inPlace.get(), inPlace.get(), work.get(), PFFFT_FORWARD);

        // In place must give the out-of-place spectrum bit for bit, not just closely.
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (inPlace.get()[i], spectrum.get()[i]) << "n " << n << " bin " << i;

        pffft_transform (setup.get(), inPlace.get(), inPlace.get(), work.get(), PFFFT_BACKWARD);

        double worst = 0.0;

        for (int i = 0; i < n; ++i)
        {
            // The unnormalised pair returns n times the input, so the expected value is scaled by
            // n and the worst error is divided by n before comparing.
            const double expected = (double) n * input.get()[i];
            worst = std::max (worst, std::abs (output.get()[i] - expected));
            worst = std::max (worst, std::abs (inPlace.get()[i] - expected));
        }

        EXPECT_LT (worst / n, 1e-5) << "n " << n;
    }
}

TEST (Pffft, SpectraMatchADoublePrecisionTransformAtEverySize)
{
    // Sizes up to 8192 have a transform of their own, the larger ones FFTW's: both must give the
    // same layout (DC, Re X[1..N/2-1], Nyquist, Im X[1..N/2-1]) of X[k] = sum x[j] e^(-2 pi i jk/N),
    // and the inverse N times the input of any such spectrum.
    for (int n = 32; n <= 16384; n *= 2)
    {
        std::vector<double> cosines ((size_t) n), sines ((size_t) n);

        for (int j = 0; j < n; ++j)
        {
            // Angles are tabulated once per size; bin k's term j uses index j·k mod n, so n
            // entries serve every bin.
            cosines[(size_t) j] = std::cos (6.283185307179586476925286766559 * j / n);
            sines[(size_t) j] = std::sin (6.283185307179586476925286766559 * j / n);
        }

        SetupPtr setup (pffft_new_setup (n, PFFFT_REAL));
        AlignedBuffer input (n), spectrum (n), back (n), work (pffft_work_size (setup.get()));
        fillRandom (input.get(), n, 100u + (unsigned) n);
        pffft_transform (setup.get(), input.get(), spectrum.get(), work.get(), PFFFT_FORWARD);

        const int half = n / 2;
        double worst = 0.0, scale = 0.0;

        for (int k = 0; k <= half; ++k)
        {
            double re = 0.0, im = 0.0;

            for (int j = 0; j < n; ++j)
            {
                // The product is formed in long long before the modulo.
                const auto index = (size_t) ((long long) j * k % n);
                re += input.get()[j] * cosines[index];
                im -= input.get()[j] * sines[index];
            }

            // Bins 0 and n/2 are real and share no imaginary slot: their imaginary part is taken
            // as 0 and compared with the reference's, which is at or near zero.
            const double gotRe = k == 0 ? spectrum.get()[0] : k == half ? spectrum.get()[half] : spectrum.get()[k];
            const double gotIm = (k == 0 || k == half) ? 0.0 : spectrum.get()[half + k];
            // Error per bin is the complex distance, judged against the largest reference
            // magnitude.
            worst = std::max (worst, std::hypot (gotRe - re, gotIm - im));
            scale = std::max (scale, std::hypot (re, im));
        }

        EXPECT_LT (worst / scale, 2e-6) << "n " << n;

        // A spectrum that no real signal has exactly (rounded, then nudged) still comes back as
        // the inverse of the same layout: forward of the inverse returns it times N.
        spectrum.get()[3] += 0.25f;
        // Slot 3 holds Re X[3] and slot half+5 holds Im X[5]; nudging both gives a spectrum that
        // comes from no rounded real signal.
        spectrum.get()[half + 5] -= 0.5f;
        // The nudged values are kept for comparison after the round trip.
        std::vector<float> nudged (spectrum.get(), spectrum.get() + n);
        pffft_transform (setup.get(), spectrum.get(), back.get(), work.get(), PFFFT_BACKWARD);
        // Forward of the inverse should return the nudged spectrum times n, hence the division by
        // n below.
        pffft_transform (setup.get(), back.get(), back.get(), work.get(), PFFFT_FORWARD);

        double roundTrip = 0.0;

        for (int i = 0; i < n; ++i)
            roundTrip = std::max (roundTrip, (double) std::abs (back.get()[i] / (float) n - nudged[(size_t) i]));

        EXPECT_LT (roundTrip / scale, 2e-6) << "n " << n;
    }
}

TEST (Pffft, LayoutPacksNyquistBesideDcAndZeroGivesZero)
{
    const int n = 64;
    SetupPtr setup (pffft_new_setup (n, PFFFT_REAL));
    AlignedBuffer input (n), spectrum (n), work (pffft_work_size (setup.get()));

    // Constant: all energy in DC (slot 0).
    std::fill (input.get(), input.get() + n, 1.0f);
    pffft_transform (setup.get(), input.get(), spectrum.get(), work.get(), PFFFT_FORWARD);
    // Constant ones: DC is the sum of the samples, 64.
    EXPECT_FLOAT_EQ (spectrum.get()[0], (float) n);

    for (int i = 1; i < n; ++i)
        EXPECT_NEAR (spectrum.get()[i], 0.0f, 1e-4f) << i;

    // Alternating: all energy in Nyquist (slot n/2).
    for (int i = 0; i < n; ++i)
        input.get()[i] = (i % 2 == 0) ? 1.0f : -1.0f;

    pffft_transform (setup.get(), input.get(), spectrum.get(), work.get(), PFFFT_FORWARD);
    // Alternating ±1: Nyquist is the sum of x[j]·(-1)^j = 64, stored at slot n/2 and not at the
    // end.
    EXPECT_FLOAT_EQ (spectrum.get()[n / 2], (float) n);

    for (int i = 0; i < n; ++i)
    {
        if (i != n / 2)
        {
            EXPECT_NEAR (spectrum.get()[i], 0.0f, 1e-4f) << i;
        }
    }

    // Silence stays exactly zero.
    std::fill (input.get(), input.get() + n, 0.0f);
    pffft_transform (setup.get(), input.get(), spectrum.get(), work.get(), PFFFT_FORWARD);

    // Zero input must give exact zeros, not just tiny values.
    for (int i = 0; i < n; ++i)
        EXPECT_EQ (spectrum.get()[i], 0.0f);
}

TEST (Pffft, MultiplyAccumulateThenInverseIsCircularConvolution)
{
    for (int n : { 32, 64, 512, 4096 })
    {
        SetupPtr setup (pffft_new_setup (n, PFFFT_REAL));
        AlignedBuffer a (n), b (n), c (n), fa (n), fb (n), fc (n), acc (n), work (pffft_work_size (setup.get()));
        fillRandom (a.get(), n, 1u + (unsigned) n);
        fillRandom (b.get(), n, 2u + (unsigned) n);
        fillRandom (c.get(), n, 3u + (unsigned) n);

        pffft_transform (setup.get(), a.get(), fa.get(), work.get(), PFFFT_FORWARD);
        pffft_transform (setup.get(), b.get(), fb.get(), work.get(), PFFFT_FORWARD);
        pffft_transform (setup.get(), c.get(), fc.get(), work.get(), PFFFT_FORWARD);

        // acc = a*b + 0.5 * c*c: checks accumulation and scaling together.
        acc.clear (n);
        // acc starts cleared, so after both calls it holds 1·(a·b) + 0.5·(c·c) in the spectral
        // domain.
        pffft_zconvolve_accumulate (setup.get(), fa.get(), fb.get(), acc.get(), 1.0f);
        pffft_zconvolve_accumulate (setup.get(), fc.get(), fc.get(), acc.get(), 0.5f);

        // The written first product is the accumulated one, bit for bit, whatever was there.
        AlignedBuffer written (n);
        fillRandom (written.get(), n, 4u + (unsigned) n);
        // pffft_zconvolve overwrites: written starts as random data, yet after the same accumulate
        // it must equal acc byte for byte.
        pffft_zconvolve (setup.get(), fa.get(), fb.get(), written.get(), 1.0f);
        pffft_zconvolve_accumulate (setup.get(), fc.get(), fc.get(), written.get(), 0.5f);
        EXPECT_EQ (std::memcmp (written.get(), acc.get(), sizeof (float) * (size_t) n), 0) << "n " << n;

        // The inverse is in place; acc then holds n times the time-domain result.
        pffft_transform (setup.get(), acc.get(), acc.get(), work.get(), PFFFT_BACKWARD);

        double worst = 0.0;

        for (int i = 0; i < n; ++i)
        {
            double expected = 0.0;

            for (int j = 0; j < n; ++j)
            {
                // The index wraps, which makes the convolution circular: with n 32, i 0 and j 5, k
                // is 27.
                const int k = (i - j + n) % n;
                expected += (double) a.get()[j] * b.get()[k] + 0.5 * (double) c.get()[j] * c.get()[k];
            }

            // Divided by n because the inverse is unscaled.
            worst = std::max (worst, std::abs (acc.get()[i] / n - expected));
        }

        // The tolerance grows with the square root of n.
        EXPECT_LT (worst, 1e-4 * std::sqrt ((double) n)) << "n " << n;
    }
}

TEST (Pffft, EngineSkipsSilentInputAndScalesNothing)
{
    // order is log2 of the size: 8 gives 256.
    qzconv::FFTEngine_pffft fft;
    const int order = 8, n = 1 << order;
    AlignedBuffer input (n), output (n);

    std::fill (output.get(), output.get() + n, 7.0f);
    input.get()[3] = 1.0e-16f; // below -300 dB: treated as silence
    // forward returns false for input it treats as silent and writes zeros over output's 7s.
    EXPECT_FALSE (fft.forward (order, input.get(), output.get()));

    for (int i = 0; i < n; ++i)
        ASSERT_EQ (output.get()[i], 0.0f);

    // A quiet signal is still a signal: -160 dB is transformed like any other.
    input.get()[3] = 1.0e-8f;
    EXPECT_TRUE (fft.forward (order, input.get(), output.get()));
    // DC equals the sum of the input, here the single 1e-8 sample, so forward applies no scale.
    EXPECT_NEAR (output.get()[0], 1.0e-8f, 1.0e-14f);

    fillRandom (input.get(), n, 9);
    EXPECT_TRUE (fft.forward (order, input.get(), output.get()));
    // The engine's pair is unnormalised too: inverse in place returns n times the input.
    EXPECT_TRUE (fft.inverse (order, output.get(), output.get()));

    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (output.get()[i], n * input.get()[i], 1e-3f);
}
