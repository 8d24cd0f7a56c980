#include "conv/BandLimitedResampler.h"

#include <algorithm>
#include <cmath>

namespace qzconv
{

namespace
{
double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;

    for (int k = 1; k < 64 && term > 1.0e-12 * sum; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }

    return sum;
}

// The band edge as a share of the lower Nyquist: the kernel's transition band ends there.
constexpr double passShare = 0.94;
// Kaiser's beta for about 90 dB in the stop band over the kernel's length.
constexpr double beta = 9.0;
} // namespace

BandLimitedResampler::BandLimitedResampler()
{
    const auto size = (size_t) (zeroCrossings * phasesPerCrossing + 2);
    table.resize (size);
    const auto norm = besselI0 (beta);

    for (size_t i = 0; i < size; ++i)
    {
        const auto x = (double) i / phasesPerCrossing;   // in zero crossings of the sinc
        const auto r = x / zeroCrossings;
        const auto window = r < 1.0 ? besselI0 (beta * std::sqrt (1.0 - r * r)) / norm : 0.0;
        const auto sinc = x == 0.0 ? 1.0 : std::sin (M_PI * x) / (M_PI * x);
        table[i] = (float) (sinc * window);
    }
}

float BandLimitedResampler::kernel (double crossings) const noexcept
{
    const auto x = std::abs (crossings) * phasesPerCrossing;
    const auto i = (size_t) x;

    if (i + 1 >= table.size())
        return 0.0f;

    const auto f = (float) (x - (double) i);
    return table[i] + f * (table[i + 1] - table[i]);
}

void BandLimitedResampler::process (const float* input, int inputLength, double inputRate,
                                    float* output, int outputLength, double outputRate) const
{
    // The cutoff in cycles per input sample, and the kernel's reach in input samples.
    const auto cutoff = 0.5 * passShare * std::min (1.0, outputRate / inputRate);
    const auto crossingsPerSample = 2.0 * cutoff;
    const auto reach = zeroCrossings / crossingsPerSample;
    const auto step = inputRate / outputRate;

    for (int n = 0; n < outputLength; ++n)
    {
        const auto position = n * step;
        const auto first = std::max (0, (int) std::ceil (position - reach));
        const auto last = std::min (inputLength - 1, (int) std::floor (position + reach));
        double sum = 0.0;

        for (int k = first; k <= last; ++k)
            sum += (double) input[k] * kernel ((position - k) * crossingsPerSample);

        output[n] = (float) (sum * crossingsPerSample);
    }
}

} // namespace qzconv
