#pragma once

#include <algorithm>
#include <cstddef>
#include <cmath>

namespace qzfx
{

/** A read between samples over twelve consecutive samples s[0] .. s[11], lying fraction (0 to 1)
    past s[5] towards s[6]: a Kaiser-windowed sinc (beta 6.5), each fraction's weights summing to
    one. Within 0.25 dB of flat to 0.36 of the rate (8 kHz at 22.05 kHz) at every fraction, where
    the four-point Lagrange read loses up to 4.6 dB, and never above unity by more than 0.01 dB, so
    that a modulated read inside a feedback loop neither dulls nor lifts the highs pass by pass.

    The weights are polynomials in the fraction (a Farrow structure): each pair of taps mirrored
    about the read shares an even and an odd polynomial in fraction - 0.5, fitted to the windowed
    sinc when the coefficients are first used (the fit is within 1e-6). Value is float or a vector
    of floats (GCC/Clang vector extensions): the same arithmetic lane by lane, so that every path
    renders the same samples. Any thread; the coefficients are built on first use (call
    coefficients() while preparing, not on the audio thread). */
struct SincReads
{
    static constexpr int taps = 12;

    /** The newest sample a read at a whole delay of n samples touches is n - taps / 2 samples
        back, the oldest n + taps / 2 - 1: the shortest delay a read may have, and how much farther
        than its delay it reaches. */
    static constexpr int shortestDelay = taps / 2 + 1;
    static constexpr int reachBeyondDelay = taps / 2 - 1;

    static constexpr int evenTerms = 5;     // in (fraction - 0.5)^2, up to the eighth power
    static constexpr int oddTerms = 4;      // times (fraction - 0.5), up to the seventh power

    struct Coefficients
    {
        float even[taps / 2][evenTerms];
        float odd[taps / 2][oddTerms];
    };

    static const Coefficients& coefficients()
    {
        static const Coefficients c = fit();
        return c;
    }

    /** The weights of the twelve samples at the fraction. */
    template <typename Value>
    static void weightsAt (Value fraction, Value (&weights)[taps]) noexcept
    {
        const auto& c = coefficients();
        const Value g = fraction - 0.5f;
        const Value y = g * g;

        #pragma GCC unroll 6
        for (int k = 0; k < taps / 2; ++k)
        {
            Value e = y * c.even[k][evenTerms - 1] + c.even[k][evenTerms - 2];
            #pragma GCC unroll 4
            for (int m = evenTerms - 3; m >= 0; --m)
                e = e * y + c.even[k][m];

            Value o = y * c.odd[k][oddTerms - 1] + c.odd[k][oddTerms - 2];
            #pragma GCC unroll 4
            for (int m = oddTerms - 3; m >= 0; --m)
                o = o * y + c.odd[k][m];

            o = o * g;
            weights[k] = e - o;
            weights[taps - 1 - k] = e + o;
        }
    }

    /** s[0] * weights[0] + s[1] * weights[1] + ..., left to right. */
    template <typename Value>
    static Value dot (const Value* s, const Value (&weights)[taps]) noexcept
    {
        Value sum = s[0] * weights[0];
        #pragma GCC unroll 12
        for (int k = 1; k < taps; ++k)
            sum = sum + s[k] * weights[k];
        return sum;
    }

    /** The read of twelve samples from s on, at the fraction (0 <= fraction < 1). */
    static float read (float fraction, const float* s) noexcept
    {
        float weights[taps];
        weightsAt (fraction, weights);
        return dot (s, weights);
    }

private:
    static double besselI0 (double x) noexcept
    {
        double sum = 1.0, term = 1.0;

        for (int k = 1; k < 40; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }

        return sum;
    }

    /** The windowed sinc's weights at a fraction, summing to one. */
    static void exactWeights (double fraction, double (&w)[taps]) noexcept
    {
        constexpr double beta = 6.5, pi = 3.14159265358979323846;
        double sum = 0.0;

        for (int k = 0; k < taps; ++k)
        {
            const auto x = fraction - (double) (k - (taps / 2 - 1));
            const auto u = x / (taps / 2);
            const auto window = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - u * u))) / besselI0 (beta);
            w[k] = (std::abs (x) < 1.0e-12 ? 1.0 : std::sin (pi * x) / (pi * x)) * window;
            sum += w[k];
        }

        for (auto& v : w)
            v /= sum;
    }

    /** The polynomial in y through the points (ys[i], values[i]), as coefficients of y^0 on. */
    template <std::size_t n>
    static void interpolate (const double (&ys)[n], const double (&values)[n], double (&result)[n]) noexcept
    {
        // Solves the Vandermonde system by Gaussian elimination (small, well conditioned here).
        double a[n][n + 1];
        constexpr int size = (int) n;

        for (int i = 0; i < size; ++i)
        {
            double power = 1.0;
            for (int j = 0; j < size; ++j, power *= ys[i])
                a[i][j] = power;
            a[i][size] = values[i];
        }

        for (int col = 0; col < size; ++col)
        {
            auto pivot = col;
            for (int r = col + 1; r < size; ++r)
                if (std::abs (a[r][col]) > std::abs (a[pivot][col]))
                    pivot = r;
            std::swap (a[col], a[pivot]);

            for (int r = 0; r < size; ++r)
            {
                if (r == col)
                    continue;
                const auto factor = a[r][col] / a[col][col];
                for (int j = col; j <= size; ++j)
                    a[r][j] -= factor * a[col][j];
            }
        }

        for (int i = 0; i < size; ++i)
            result[i] = a[i][size] / a[i][i];
    }

    /** The even and odd parts are fitted in y = g^2 over (0, 0.25): g at y's Chebyshev points. */
    template <std::size_t n>
    static void nodes (double (&g)[n]) noexcept
    {
        constexpr double pi = 3.14159265358979323846;
        constexpr int size = (int) n;
        for (int i = 0; i < size; ++i)
            g[i] = std::sqrt (0.125 + 0.125 * std::cos (pi * (i + 0.5) / size));
    }

    static Coefficients fit() noexcept
    {
        Coefficients c {};
        double evenG[evenTerms], oddG[oddTerms];
        nodes (evenG);
        nodes (oddG);

        for (int k = 0; k < taps / 2; ++k)
        {
            double ys[evenTerms], values[evenTerms], result[evenTerms];

            for (int i = 0; i < evenTerms; ++i)
            {
                double above[taps], below[taps];
                exactWeights (0.5 + evenG[i], above);
                exactWeights (0.5 - evenG[i], below);
                ys[i] = evenG[i] * evenG[i];
                values[i] = 0.5 * (above[k] + below[k]);
            }

            interpolate (ys, values, result);
            for (int m = 0; m < evenTerms; ++m)
                c.even[k][m] = (float) result[m];

            double oddYs[oddTerms], oddValues[oddTerms], oddResult[oddTerms];

            for (int i = 0; i < oddTerms; ++i)
            {
                double above[taps], below[taps];
                exactWeights (0.5 + oddG[i], above);
                exactWeights (0.5 - oddG[i], below);
                oddYs[i] = oddG[i] * oddG[i];
                // weights[k] = e - o: tap k lies below the read's centre.
                oddValues[i] = 0.5 * (below[k] - above[k]) / oddG[i];
            }

            interpolate (oddYs, oddValues, oddResult);
            for (int m = 0; m < oddTerms; ++m)
                c.odd[k][m] = (float) oddResult[m];
        }

        return c;
    }
};

} // namespace qzfx
