#include "delay/nodes/ResamplerState.h"

#include <algorithm>
#include <cmath>

namespace qzfx
{

namespace
{
/** Third-order Lagrange through h[0..3] at position t (t = 0 gives h[0], t = 1 gives h[1]). */
inline float lagrange (const float* h, float t) noexcept
{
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

template <juce::int32 mode>
inline float downSample (const float* x, float f) noexcept
{
    if constexpr (mode == ResamplerState::linear)
        return (1.0f - f) * x[2] + f * x[1];
    else if constexpr (mode == ResamplerState::lagrange)
        return lagrange (x, f);
    else
        return x[1];
}

template <juce::int32 mode>
inline float upSample (const float* l, float g) noexcept
{
    // From L1 towards L2, so that the output arrives at L2 just as it becomes L1.
    if constexpr (mode == ResamplerState::linear)
        return (1.0f - g) * l[1] + g * l[2];
    else if constexpr (mode == ResamplerState::lagrange)
        return lagrange (l, g);
    else
        return l[1];
}
} // namespace

ResamplerState ResamplerState::create (double targetRate, double hostRate, int down, int up) noexcept
{
    ResamplerState s;
    // Above 1 the up phase would grow without bound and the interpolators extrapolate.
    s.ratio = std::min (1.0, targetRate / hostRate);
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

template <juce::int32 down, juce::int32 up>
void ResamplerState::processWith (const float* inL, const float* inR, float* outL, float* outR, int numSamples) noexcept
{
    if constexpr (down == nearest && up == nearest)
    {
        if (inR != nullptr && outR != nullptr)
        {
            // Sample and hold both ways: each low-rate sample is the input from two samples
            // back, and the output holds the second newest of them. The histories in locals,
            // the inputs read a sample ahead of the writes (input and output may be the same
            // memory): the same values as the general loop below, without its copies.
            auto l0 = lowLeft[0], l1 = lowLeft[1], l2 = lowLeft[2], l3 = lowLeft[3];
            auto r0 = lowRight[0], r1 = lowRight[1], r2 = lowRight[2], r3 = lowRight[3];
            auto hl0 = inputLeft[0], hl1 = inputLeft[1], hl2 = inputLeft[2], hl3 = inputLeft[3];
            auto hr0 = inputRight[0], hr1 = inputRight[1], hr2 = inputRight[2], hr3 = inputRight[3];
            auto pd = phaseDown, pu = phaseUp;

            for (int i = 0; i < numSamples; ++i)
            {
                hl0 = hl1; hl1 = hl2; hl2 = hl3; hl3 = inL[i];
                hr0 = hr1; hr1 = hr2; hr2 = hr3; hr3 = inR[i];
                pd += ratio;

                if (pd >= 1.0)
                {
                    pd -= std::floor (pd);
                    l0 = l1; l1 = l2; l2 = l3; l3 = hl1;
                    r0 = r1; r1 = r2; r2 = r3; r3 = hr1;
                    pu -= 1.0;
                }

                pu += ratio;
                outL[i] = l1;
                outR[i] = r1;
            }

            inputLeft[0] = hl0; inputLeft[1] = hl1; inputLeft[2] = hl2; inputLeft[3] = hl3;
            inputRight[0] = hr0; inputRight[1] = hr1; inputRight[2] = hr2; inputRight[3] = hr3;
            lowLeft[0] = l0; lowLeft[1] = l1; lowLeft[2] = l2; lowLeft[3] = l3;
            lowRight[0] = r0; lowRight[1] = r1; lowRight[2] = r2; lowRight[3] = r3;
            phaseDown = pd;
            phaseUp = pu;
            return;
        }
    }

    if (inR != nullptr)
    {
        // The input histories as windows sliding over a copy of the last three samples and a
        // chunk of the input, instead of shifted on every sample: the same four values each time.
        constexpr int chunk = 64;
        float windowLeft[chunk + 3], windowRight[chunk + 3];

        for (int start = 0; start < numSamples; start += chunk)
        {
            const auto m = std::min (chunk, numSamples - start);
            std::copy (inputLeft + 1, inputLeft + 4, windowLeft);
            std::copy (inputRight + 1, inputRight + 4, windowRight);
            std::copy (inL + start, inL + start + m, windowLeft + 3);
            std::copy (inR + start, inR + start + m, windowRight + 3);

            for (int i = 0; i < m; ++i)
            {
                phaseDown += ratio;

                if (phaseDown >= 1.0)
                {
                    phaseDown -= std::floor (phaseDown);
                    const auto f = (float) phaseDown;
                    push (lowLeft, downSample<down> (windowLeft + i, f));
                    push (lowRight, downSample<down> (windowRight + i, f));
                    phaseUp -= 1.0;
                }

                phaseUp += ratio;
                const auto g = (float) phaseUp;

                outL[start + i] = upSample<up> (lowLeft, g);
                if (outR != nullptr)
                    outR[start + i] = upSample<up> (lowRight, g);
            }

            std::copy (windowLeft + m - 1, windowLeft + m + 3, inputLeft);
            std::copy (windowRight + m - 1, windowRight + m + 3, inputRight);
        }

        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        push (inputLeft, inL[i]);
        if (inR != nullptr)
            push (inputRight, inR[i]);

        phaseDown += ratio;

        if (phaseDown >= 1.0)
        {
            phaseDown -= std::floor (phaseDown);
            const auto f = (float) phaseDown;
            push (lowLeft, downSample<down> (inputLeft, f));
            push (lowRight, downSample<down> (inputRight, f));
            phaseUp -= 1.0;
        }

        phaseUp += ratio;
        const auto g = (float) phaseUp;

        outL[i] = upSample<up> (lowLeft, g);
        if (outR != nullptr)
            outR[i] = upSample<up> (lowRight, g);
    }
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

    // The interpolations chosen once per block, not on every sample.
    using Run = void (ResamplerState::*) (const float*, const float*, float*, float*, int) noexcept;
    static constexpr Run runs[3][3] = {
        { &ResamplerState::processWith<nearest, nearest>, &ResamplerState::processWith<nearest, linear>, &ResamplerState::processWith<nearest, lagrange> },
        { &ResamplerState::processWith<linear, nearest>, &ResamplerState::processWith<linear, linear>, &ResamplerState::processWith<linear, lagrange> },
        { &ResamplerState::processWith<lagrange, nearest>, &ResamplerState::processWith<lagrange, linear>, &ResamplerState::processWith<lagrange, lagrange> },
    };

    (this->*runs[juce::jlimit (0, 2, (int) downMode)][juce::jlimit (0, 2, (int) upMode)]) (inL, inR, outL, outR, numSamples);
}

} // namespace qzfx
