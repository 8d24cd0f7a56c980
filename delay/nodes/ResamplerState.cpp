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
            // back, and the output holds the second newest of them. A chunk at a time, first
            // the phases and the samples taken (every input read before any output is written:
            // they may be the same memory), then the output as runs of held values: the same
            // values as the general loop below.
            constexpr int chunk = 64;
            int at[chunk];
            float takenL[chunk], takenR[chunk];
            auto pd = phaseDown, pu = phaseUp;

            for (int start = 0; start < numSamples; start += chunk)
            {
                const auto m = std::min (chunk, numSamples - start);
                const auto* l = inL + start;
                const auto* r = inR + start;
                int events = 0;

                for (int i = 0; i < m; ++i)
                {
                    pd += ratio;

                    if (pd >= 1.0)
                    {
                        pd -= std::floor (pd);
                        at[events] = i;
                        takenL[events] = i >= 2 ? l[i - 2] : inputLeft[i + 2];
                        takenR[events] = i >= 2 ? r[i - 2] : inputRight[i + 2];
                        ++events;
                        pu -= 1.0;
                    }

                    pu += ratio;
                }

                // The last four inputs, oldest first, before the outputs overwrite them.
                for (int k = 0; k < 4; ++k)
                {
                    const auto i = m - 4 + k;
                    inputLeft[k] = i >= 0 ? l[i] : inputLeft[k + m];
                    inputRight[k] = i >= 0 ? r[i] : inputRight[k + m];
                }

                auto* ol = outL + start;
                auto* orr = outR + start;
                int from = 0;

                for (int e = 0; e < events; ++e)
                {
                    std::fill (ol + from, ol + at[e], lowLeft[1]);
                    std::fill (orr + from, orr + at[e], lowRight[1]);
                    push (lowLeft, takenL[e]);
                    push (lowRight, takenR[e]);
                    from = at[e];
                }

                std::fill (ol + from, ol + m, lowLeft[1]);
                std::fill (orr + from, orr + m, lowRight[1]);
            }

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
