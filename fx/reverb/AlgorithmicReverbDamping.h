#pragma once

#include <cmath>

namespace qzfx
{

/** The damping filter of the algorithmic reverb's delays and groups at one rate: a first-order
    low-pass whose loss follows the analog one-pole's, 1 / sqrt (1 + (f / fc)^2), across the
    audible band at every rate, so that a loop loses the same on every pass wherever the host's
    rate puts Nyquist.

        y[n] = b0 x[n] + b1 x[n-1] + c y[n-1],   b0 = (1 - c) now, b1 = (1 - c) before

    with now + before = 1, so the gain at DC is 1. Written with phi = sin^2 (pi f / fs), the
    analog loss is 1 / |H|^2 = 1 + Q asin^2 (sqrt phi), Q = (fs / (pi fc))^2, and this filter's
    is 1 + (q - s) phi / (1 + s phi) for a pole set by q and a zero set by s. With q = Q + s the
    two agree at low frequencies for any s, and the ratio of their excesses over 1 does not
    depend on the cutoff; the shape s makes them meet again at zeroAtFraction of the lower of
    Nyquist and 20 kHz. Up to there this filter's loss (in dB) stays within 7 % of the analog
    one's at 22.05 and 32 kHz, 3 % at 48 kHz and 0.2 % from 88.2 kHz up, where a one-pole alone
    (s = 0) loses up to 44 % less at 22.05 kHz; above, towards Nyquist, it loses up to 23 % less.
    A cutoff at or past Nyquist damps gently; an infinite cutoff puts the pole on the zero: no
    damping.

    Plain values: any thread. */
struct AlgorithmicReverbDamping
{
    /** The weights of the present and the previous input. */
    float now = 1.0f;
    float before = 0.0f;

    double sampleRate = 44100.0;
    double shape = 0.0;     // s above

    static constexpr double zeroAtFraction = 0.8;

    static AlgorithmicReverbDamping forRate (double rate) noexcept
    {
        AlgorithmicReverbDamping d;
        d.sampleRate = rate;

        const auto pi = 3.14159265358979323846;
        const auto w = pi * zeroAtFraction * std::fmin (0.5 * rate, 20000.0) / rate;
        const auto phi = std::sin (w) * std::sin (w);
        d.shape = 1.0 / (w * w) - 1.0 / phi;

        // The zero -r of 1 + s phi = (1 + r z^-1)(1 + r z) / (1 + r)^2, inside the unit circle.
        const auto s = d.shape;
        const auto r = -s / (s + 2.0 + 2.0 * std::sqrt (1.0 + s));
        d.now = (float) (1.0 / (1.0 + r));
        d.before = (float) (r / (1.0 + r));
        return d;
    }

    /** The pole c for a cutoff in hertz (its magnitude; an infinite one damps nothing). */
    float coefficientFor (double cutoff) const noexcept
    {
        // q / (q + 2 + 2 sqrt (1 + q)) with q = Q + s, written in t = 2 pi fc / fs (Q = 4 / t^2)
        // so that a cutoff of 0 gives 1 and an infinite one the zero's position.
        const auto s = shape;

        if (! std::isfinite (cutoff))
            return (float) (s / (s + 2.0 + 2.0 * std::sqrt (1.0 + s)));

        const auto t = 2.0 * 3.14159265358979323846 * std::abs (cutoff) / sampleRate;
        const auto t2 = t * t;
        return (float) ((4.0 + s * t2) / (4.0 + (s + 2.0) * t2 + 2.0 * t * std::sqrt (4.0 + (1.0 + s) * t2)));
    }

    /** One output of the low-pass from the coefficients of pole c, written once for every path
        (and for vectors of lanes), so that all of them compute the same samples. */
    template <typename F>
    static F lowPass (F b0, F b1, F c, F x, F lastInput, F lastOutput) noexcept
    {
        return b0 * x + b1 * lastInput + c * lastOutput;
    }
};

} // namespace qzfx
