#pragma once

namespace qzfx
{

/** The weights of a third-order Lagrange read over four consecutive samples s1 .. s4:
    value = s1 * c1 + fraction * (s2 * c2 + s3 * c3 + s4 * c4). Value is float or a vector of
    floats (GCC/Clang vector extensions, lane by lane the same arithmetic). Any thread. */
template <typename Value>
struct LagrangeWeights
{
    Value c1, c2, c3, c4;

    /** As juce::dsp::DelayLine's Lagrange3rd computes them (dividing by 6). */
    static LagrangeWeights forFraction (Value fraction) noexcept
    {
        const Value d1 = fraction - 1.0f, d2 = fraction - 2.0f, d3 = fraction - 3.0f;
        return { -d1 * d2 * d3 / 6.0f, d2 * d3 * 0.5f, -d1 * d3 * 0.5f, d1 * d2 / 6.0f };
    }

    /** Centred on the middle interval: the read lies fraction (0 to 1) past s2, towards s3.
        There the response never rises above unity, so a read inside a feedback loop cannot
        lift the highs on every pass. Read with interpolateAll. */
    static LagrangeWeights centred (Value fraction) noexcept
    {
        const Value f = fraction, below = f - 1.0f, belowTwo = f - 2.0f, above = f + 1.0f;
        const Value outer = f * below * (1.0f / 6.0f), inner = above * belowTwo * 0.5f;
        return { -outer * belowTwo, inner * below, -inner * f, outer * above };
    }

    /** s1 * c1 + s2 * c2 + s3 * c3 + s4 * c4. */
    Value interpolateAll (Value s1, Value s2, Value s3, Value s4) const noexcept
    {
        return s1 * c1 + s2 * c2 + s3 * c3 + s4 * c4;
    }

    Value interpolate (Value fraction, Value s1, Value s2, Value s3, Value s4) const noexcept
    {
        return s1 * c1 + fraction * (s2 * c2 + s3 * c3 + s4 * c4);
    }
};

} // namespace qzfx
