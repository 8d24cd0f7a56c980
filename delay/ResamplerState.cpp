/*
 * Imitates a lower sample rate inside a stream at the host rate. Each input sample joins a
 * four-sample history. A phase that grows by ratio per sample decides when a new low-rate sample
 * is taken from that history. The output is then interpolated between the latest low-rate samples,
 * once per host sample. create fixes the ratio and the two interpolation modes, and clearHistory
 * zeroes the phases and histories. process handles up to two channels and keeps its state from one
 * call to the next.
 */
#include "delay/ResamplerState.h"

#include <algorithm>
#include <cmath>

namespace qzfx
{

namespace
{
/** Third-order Lagrange through h[0..3] at position t (t = 0 gives h[0], t = 1 gives h[1]). */
inline float lagrange (const float* h, float t) noexcept
{
    // c2 to c4 leave out their factor of t, which is applied once in the return line. At t = 1, c1
    // is 0, c2 is 1 and c3 and c4 are 0, so the result is h[1].
    const auto c1 = -(t - 1.0f) * (t - 2.0f) * (t - 3.0f) / 6.0f;
    const auto c2 = (t - 2.0f) * (t - 3.0f) / 2.0f;
    const auto c3 = -(t - 1.0f) * (t - 3.0f) / 2.0f;
    const auto c4 = (t - 1.0f) * (t - 2.0f) / 6.0f;
    return c1 * h[0] + t * (c2 * h[1] + c3 * h[2] + c4 * h[3]);
}

inline void push (float* h, float x) noexcept
{
    h[0] = h[1];
    h[1] = h[2];
    h[2] = h[3];
    h[3] = x;
}

inline float downSample (juce::int32 mode, const float* x, float f) noexcept
{
    switch (mode)
    {
        // x[3] is the newest sample. f is how far the phase passed 1, so the result moves from
        // x[2] towards the older x[1] as f grows.
        case ResamplerState::linear:   return (1.0f - f) * x[2] + f * x[1];
        case ResamplerState::lagrange: return lagrange (x, f);
        default:                       return x[1];
    }
}

inline float upSample (juce::int32 mode, const float* l, float g) noexcept
{
    switch (mode)
    {
        // From L1 towards L2, so that the output arrives at L2 just as it becomes L1.
        case ResamplerState::linear:   return (1.0f - g) * l[1] + g * l[2];
        case ResamplerState::lagrange: return lagrange (l, g);
        default:                       return l[1];
    }
}
} // namespace

ResamplerState ResamplerState::create (double targetRate, double hostRate, int down, int up) noexcept
{
    ResamplerState s;
    // Above 1 the up phase would grow without bound and the interpolators extrapolate.
    s.ratio = std::min (1.0, targetRate / hostRate);
    // Both modes are limited to 0..2, and any mode other than linear or lagrange holds a single
    // sample.
    s.downMode = juce::jlimit (0, 2, down);
    s.upMode = juce::jlimit (0, 2, up);
    return s;
}

void ResamplerState::clearHistory() noexcept
{
    phaseDown = phaseUp = 0.0;
    std::fill (std::begin (inputLeft), std::end (inputLeft), 0.0f);
    std::fill (std::begin (inputRight), std::end (inputRight), 0.0f);
    std::fill (std::begin (lowLeft), std::end (lowLeft), 0.0f);
    std::fill (std::begin (lowRight), std::end (lowRight), 0.0f);
}

void ResamplerState::process (const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept
{
    const auto numSamples = (int) std::min (input.getNumSamples(), output.getNumSamples());
    const auto channels = std::min ({ input.getNumChannels(), output.getNumChannels(), (size_t) 2 });

    if (channels == 0)
        return;

    const auto* inL = input.getChannelPointer (0);
    const auto* inR = channels > 1 ? input.getChannelPointer (1) : nullptr;
    auto* outL = output.getChannelPointer (0);
    auto* outR = channels > 1 ? output.getChannelPointer (1) : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        push (inputLeft, inL[i]);
        if (inR != nullptr)
            push (inputRight, inR[i]);

        phaseDown += ratio;

        if (phaseDown >= 1.0)
        {
            // Only the fraction is kept. With a ratio of 0.25, the phase reaches 1 on every fourth
            // sample and starts again from 0.
            phaseDown -= std::floor (phaseDown);
            const auto f = (float) phaseDown;
            push (lowLeft, downSample (downMode, inputLeft, f));
            push (lowRight, downSample (downMode, inputRight, f));
            // The up phase drops by one with each new low-rate sample, so g runs from about 0
            // towards 1 between two low-rate samples.
            phaseUp -= 1.0;
        }

        phaseUp += ratio;
        const auto g = (float) phaseUp;

        outL[i] = upSample (upMode, lowLeft, g);
        if (outR != nullptr)
            outR[i] = upSample (upMode, lowRight, g);
    }
}

} // namespace qzfx
