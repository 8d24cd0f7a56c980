#include "delay/nodes/Phaser.h"

#include "delay/nodes/ElementaryFunctions.h"
#include "delay/nodes/FrequencyParameter.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/ParameterFunctions.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace qzfx
{

namespace
{
juce::AudioParameterFloatAttributes threeDecimals (const juce::String& label)
{
    return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (
        [] (float value, int length) { return formatThreeDecimals (value, length); });
}

/** Samples between exact evaluations of the stages' coefficients: 16, or up to 256 for a slow
    LFO, as long as the LFO turns no further in a segment than the fastest one (10 Hz) does in
    16 samples at 44.1 kHz. The parabola's error grows with that turn, not with the length.
    A segment runs in pieces of at most 64 samples, the stages' memories flushed after each. */
constexpr int shortestSegment = 16, longestSegment = 256, longestPiece = 64;
constexpr double longestTurn = juce::MathConstants<double>::twoPi * 10.0 * 16.0 / 44100.0;

/** The lanes above -160 dB (false for NaN). */
inline lanes::I4 magnitudeAbove (lanes::F4 v) noexcept
{
    using namespace lanes;
    const auto magnitude = (F4) ((I4) v & splatInt (0x7fffffff));
    return magnitude > splat (1.0e-8f);
}

/** Whether every lane's mask is set. */
inline bool allLanes (lanes::I4 mask) noexcept
{
   #if QZFX_LANES_SSE2
    return _mm_movemask_ps ((__m128) mask) == 15;
   #else
    return (mask[0] & mask[1] & mask[2] & mask[3]) != 0;
   #endif
}

/** Values at or below -160 dB become exact zeros (NaN too), lane by lane. */
inline lanes::F4 flushed (lanes::F4 v) noexcept
{
    using namespace lanes;
    return select (magnitudeAbove (v), v, splat (0.0f));
}

/** Eight stages sharing the coefficient a = 2G - 1 reach their output as a^8 x + r, r a sum of
    the memories weighted by powers of a: the path from the loop's input to its output then
    waits on one multiply-add instead of eight. The memories' updates come off that path in the
    same closed form, four vectors for eight stages: vector j holds stages j and j + 4 (left,
    right, left, right), the first half's in lanes 0-1 beside the second half's in lanes 2-3.
    Equal to the stage-by-stage cascade in exact arithmetic; rounded differently (tested
    against it). */
struct EightStages
{
    // Per sample: b = 2 (1 - G), c = 2G, d = 1 - 2G, and the products the closed forms use.
    lanes::F4 a, a4, a8, b, c, d, ab, a2b, a3b, ca, ca2, ca3;

    [[gnu::always_inline]] static lanes::F4 lowPairTwice (lanes::F4 v) noexcept    { return __builtin_shufflevector (v, v, 0, 1, 0, 1); }
    [[gnu::always_inline]] static lanes::F4 highPairTwice (lanes::F4 v) noexcept   { return __builtin_shufflevector (v, v, 2, 3, 2, 3); }

    /** x: the first stage's input, left and right in lanes 0-1 and again in lanes 2-3; returns
        the eighth stage's output the same way. */
    [[gnu::always_inline]] lanes::F4 run (lanes::F4 x, lanes::F4* s) const noexcept
    {
        using namespace lanes;
        // A half's memories weighted for the inputs of its stages 2 to 4 (x_j = a^j x_0 + q_j)
        // and for its output (a^4 x_0 + t).
        const auto q1 = b * s[0];
        const auto q2 = ab * s[0] + b * s[1];
        const auto q3 = a * q2 + b * s[2];
        const auto t = (a3b * s[0] + a2b * s[1]) + (ab * s[2] + b * s[3]);
        const auto tFirst = lowPairTwice (t);
        const auto y = a8 * x + (a4 * tFirst + highPairTwice (t));

        // Each half's input: x in lanes 0-1, the first half's output in lanes 2-3.
        const auto x0 = __builtin_shufflevector (x, a4 * x + tFirst, 0, 1, 6, 7);
        s[0] = c * x0 + d * s[0];
        s[1] = ca * x0 + (c * q1 + d * s[1]);
        s[2] = ca2 * x0 + (c * q2 + d * s[2]);
        s[3] = ca3 * x0 + (c * q3 + d * s[3]);
        return y;
    }
};

/** Stages 8h + j and 8h + j + 4 (left and right each) in one vector, and back. */
[[gnu::always_inline]] inline lanes::F4 packedStages (const lanes::F4* state, int j) noexcept
{
    return __builtin_shufflevector (state[j], state[j + 4], 0, 1, 4, 5);
}

[[gnu::always_inline]] inline void unpackStages (lanes::F4 packed, lanes::F4* state, int j) noexcept
{
    state[j] = __builtin_shufflevector (packed, packed, 0, 1, 0, 1);
    state[j + 4] = __builtin_shufflevector (packed, packed, 2, 3, 2, 3);
}

/** The stages' coefficient over a segment: the parabola through its exact values at the
    segment's start, middle and end, evaluated at each sample (no running sums, whose rounding
    would grow over a long segment). */
struct Parabola
{
    lanes::F4 start, linear, quadratic;
    float du = 0.0f;
};

/** The coefficient G of a piece's samples on its parabola, worked out ahead of the loop that
    runs the stages (two samples to a vector: the same operations lane by lane as one sample at
    a time) and kept as left-right pairs, which the loop reads as a pair twice over. */
struct CoefficientRamp
{
    alignas (16) float pairs[2 * (longestPiece + 1)];

    /** From sample `offset` of the parabola on, m samples. */
    void fill (const Parabola& g, int offset, int m) noexcept
    {
        using namespace lanes;

        for (int i = 0; i < m; i += 2)
        {
            const auto k = (float) (offset + i);
            const auto u = F4 { k * g.du, k * g.du, (k + 1.0f) * g.du, (k + 1.0f) * g.du };
            const auto values = g.start + u * (g.linear + u * g.quadratic);
            std::memcpy (pairs + 2 * i, &values, sizeof (values));
        }
    }

    /** G of sample i: left, right, left, right. */
    [[gnu::always_inline]] lanes::F4 operator[] (int i) const noexcept
    {
        double pair;
        std::memcpy (&pair, pairs + 2 * i, sizeof (pair));
        return (lanes::F4) elementary::D2 { pair, pair };
    }
};

/** One segment of `m` samples through the feedback loop and the stages, the coefficients on
    their parabola. The stages run eight at a time in closed form, any left over one by one.
    fixedStages > 0: that many stages, their memories held in locals (registers) for the
    segment; 0: `stages` of them, the left-over ones read and written in memory. */
template <int fixedStages>
void runSegment (float* left, float* right, int m, lanes::F4* state, int stages, lanes::F4& previous, const Parabola& g,
                 int offset, lanes::F4 feedbackGain, double& lfoPhase, double phaseIncrement) noexcept
{
    using namespace lanes;
    constexpr auto twoPi = juce::MathConstants<double>::twoPi;
    const auto count = fixedStages > 0 ? fixedStages : stages;
    const auto octets = count / 8, rest = count % 8;
    constexpr size_t maxOctets = (size_t) (fixedStages > 0 ? fixedStages : Phaser::maxStages) / 8;
    constexpr size_t maxRest = fixedStages > 0 ? (size_t) juce::jmax (1, fixedStages % 8) : 7;
    F4 packed[juce::jmax ((size_t) 1, 4 * maxOctets)];
    F4 local[maxRest];
    F4* restMemories = state + 8 * octets;

    for (int h = 0; h < octets; ++h)
        for (int j = 0; j < 4; ++j)
            packed[4 * h + j] = packedStages (state + 8 * h, j);

    if constexpr (fixedStages > 0)
    {
        for (int k = 0; k < rest; ++k)
            local[k] = restMemories[k];

        restMemories = local;
    }

    // What is fed back, feedbackGain * previous, worked out from the unflushed output as the
    // multiply by the gain or by a flushed zero: the same sum as from the flushed output.
    const auto fedZero = feedbackGain * splat (0.0f);
    auto fed = feedbackGain * previous;
    // The LFO's phase and the last output in locals: through the references they would make a
    // round trip through memory on every sample.
    auto last = previous;
    auto phase = lfoPhase;
    CoefficientRamp ramp;

    if (count > 0)
        ramp.fill (g, offset, m);

    for (int i = 0; i < m; ++i)
    {
        auto x = F4 { left[i], right[i], left[i], right[i] } + fed;

        if (count > 0)
        {
            // The all-pass v = G (x - s), y = v + s, s' = y + v, x' = 2y - x, written as
            // x' = (2G - 1) x + 2 (1 - G) s and s' = 2G x + (1 - 2G) s.
            const auto gNow = ramp[i];
            const auto a = splat (2.0f) * gNow - splat (1.0f), b = splat (2.0f) * (splat (1.0f) - gNow);
            const auto c = splat (2.0f) * gNow, d = splat (1.0f) - splat (2.0f) * gNow;

            if (octets > 0)
            {
                // The products the closed forms use: a few multiplies beside the loop's path.
                EightStages eight;
                eight.a = a;
                const auto a2 = a * a;
                eight.a4 = a2 * a2;
                eight.a8 = eight.a4 * eight.a4;
                eight.b = b;
                eight.c = c;
                eight.d = d;
                eight.ab = a * b;
                eight.a2b = a * eight.ab;
                eight.a3b = a * eight.a2b;
                eight.ca = c * a;
                eight.ca2 = c * a2;
                eight.ca3 = eight.ca2 * a;

                for (int h = 0; h < octets; ++h)
                    x = eight.run (x, packed + 4 * h);
            }

            #pragma GCC unroll 8
            for (int k = 0; k < rest; ++k)
            {
                const auto s = restMemories[k];
                restMemories[k] = c * x + d * s;
                x = a * x + b * s;
            }
        }

        left[i] = x[0];
        right[i] = x[1];
        last = x;
        // The flush's test beside the multiply, off the loop's path: a branch taken only near
        // silence.
        fed = feedbackGain * x;
        const auto above = magnitudeAbove (x);
        if (__builtin_expect (! allLanes (above), 0))
            fed = select (above, fed, fedZero);

        // fmod only when the phase wraps: below that it returns its argument unchanged, and
        // it costs as much as the sine.
        phase += phaseIncrement;
        if (phase >= twoPi)
            phase = std::fmod (phase, twoPi);
    }

    // The fed-back memory is state too: flushed so that a feedback tail ends in zeros.
    previous = flushed (last);
    lfoPhase = phase;

    for (int h = 0; h < octets; ++h)
        for (int j = 0; j < 4; ++j)
            unpackStages (packed[4 * h + j], state + 8 * h, j);

    if constexpr (fixedStages > 0)
        for (int k = 0; k < rest; ++k)
            state[8 * octets + k] = local[k];
}
} // namespace

Phaser::Phaser() : ProcessorWithBypass (1, 1)
{
    using Range = juce::NormalisableRange<float>;

    lfoFreq = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "lfoFreq", 1 }, "LFO Frequency", Range (0.0f, 10.0f, 0.0f, 0.30103f), 0.5f,
                                             threeDecimals ("Hz"));
    minCutoff = makeFrequencyParameter ({ "minCutoff", 1 }, "Minimum APF cutoff", makeFrequencyAttributes(), 20000.0f, 400.0f);
    maxCutoff = makeFrequencyParameter ({ "maxCutoff", 1 }, "Maximum APF cutoff", makeFrequencyAttributes(), 20000.0f, 400.0f);
    stereoPhase = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "stereoPhase", 1 }, "Stereo Phase", Range (-180.0f, 180.0f, 0.0f, 1.0f), 45.0f,
                                                 threeDecimals ("degrees"));
    numStages = new qzfx::DspParameter<juce::AudioParameterInt> ({ "numStages", 1 }, "Number of Stages", 0, maxStages, 16);
    feedback = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "feedback", 1 }, "Feedback (negative = phase inverted)",
                                              Range (-0.95f, 0.95f, 0.0f, 1.0f), 0.0f, threeDecimals ({}));

    addParameter (lfoFreq);
    addParameter (minCutoff);
    addParameter (maxCutoff);
    addParameter (stereoPhase);
    addParameter (numStages);
    addParameter (feedback);
}

Phaser::~Phaser() = default;

float Phaser::allPassCoefficient (double cutoffHz, double rate) noexcept
{
    const auto cutoff = juce::jmin (cutoffHz, 0.49 * rate);
    const auto g = (float) std::tan (juce::MathConstants<double>::pi * cutoff / rate);
    return g / (1.0f + g);
}

float Phaser::allPassCoefficientOfLog (double logCutoff, double rate) noexcept
{
    constexpr auto pi = juce::MathConstants<double>::pi;
    const auto angle = juce::jmin (elementary::exponential (logCutoff), 0.49 * rate) * pi / rate;
    const auto g = (float) elementary::tangent (angle);
    return g / (1.0f + g);
}

void Phaser::allPassCoefficientsOfLog (double logLeft, double logRight, double rate, float& left, float& right) noexcept
{
    using elementary::D2, elementary::L2;
    constexpr auto pi = juce::MathConstants<double>::pi;
    const auto cutoff = elementary::exponential (D2 { logLeft, logRight });
    const auto top = D2 { 0.49 * rate, 0.49 * rate };
    // jmin's choice lane by lane: the top where it lies below the cutoff.
    const auto below = (L2) (top < cutoff);
    const auto held = (D2) ((below & (L2) top) | (~below & (L2) cutoff));
    const auto tangents = elementary::tangent (held * pi / rate);
    const auto l = (float) tangents[0], r = (float) tangents[1];
    left = l / (1.0f + l);
    right = r / (1.0f + r);
}

void Phaser::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);

    const ScopedParentLock lock (*this);
    sampleRate = newSampleRate;
    reset();
}

void Phaser::reset()
{
    const ScopedParentLock lock (*this);

    for (auto& stage : state)
        stage = lanes::splat (0.0f);

    lfoPhase = 0.0;
    lastOutput[0] = lastOutput[1] = 0.0f;
}

void Phaser::processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto numSamples = buffer.getNumSamples();
    buffer.setNotClear();

    if (numSamples <= 0 || buffer.getNumChannels() < 2)
        return;

    constexpr auto twoPi = juce::MathConstants<double>::twoPi;
    const auto phaseIncrement = (double) lfoFreq->get() * twoPi / sampleRate;
    const auto lnMin = (double) std::log (minCutoff->get());
    const auto lnMax = (double) std::log (maxCutoff->get());
    const auto halfSpan = (lnMax - lnMin) * 0.5;
    const auto stages = juce::jlimit (0, maxStages, numStages->get());
    const auto fb = feedback->get();
    const auto offset = (double) stereoPhase->get() * juce::MathConstants<double>::pi / 180.0;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    using namespace lanes;
    const auto coefficientsAt = [&] (double phase) noexcept
    {
        float l, r;
        allPassCoefficientsOfLog (lnMin + (std::sin (phase) + 1.0) * halfSpan, lnMin + (std::sin (phase + offset) + 1.0) * halfSpan,
                                  sampleRate, l, r);
        return F4 { l, r, l, r };
    };

    // Left and right side by side in the first two lanes of a vector, and again in the other
    // two: the channels' chains take the same operations, each in half the instructions, and
    // the stages run eight at a time find their input and coefficients in every lane.
    auto previous = F4 { lastOutput[0], lastOutput[1], lastOutput[0], lastOutput[1] };
    const auto feedbackGain = splat (fb);
    auto gStart = stages > 0 ? coefficientsAt (lfoPhase) : splat (0.0f);

    auto segment = shortestSegment;
    while (segment < longestSegment && phaseIncrement * (double) (2 * segment) <= longestTurn)
        segment *= 2;

    for (int start = 0; start < numSamples; start += segment)
    {
        const auto m = juce::jmin (segment, numSamples - start);

        // The coefficients exactly at the segment's start, middle and end, and on the parabola
        // through them in between. The cutoff moves at LFO rates, where a parabola over a
        // segment stays within a few parts in 10^7 of the exact coefficient.
        Parabola g { gStart, splat (0.0f), splat (0.0f), 0.0f };

        if (stages > 0)
        {
            const auto gMiddle = coefficientsAt (lfoPhase + phaseIncrement * (0.5 * (double) m));
            const auto gEnd = coefficientsAt (lfoPhase + phaseIncrement * (double) m);
            g.du = 1.0f / (float) m;
            g.linear = splat (4.0f) * gMiddle - splat (3.0f) * gStart - gEnd;
            g.quadratic = splat (2.0f) * (gStart + gEnd) - splat (4.0f) * gMiddle;
            gStart = gEnd;
        }

        for (int piece = start; piece < start + m; piece += longestPiece)
        {
            const auto n = juce::jmin (longestPiece, start + m - piece);
            const auto run = [&] (auto fixedCount) noexcept
            {
                lanes::runWidestAvailable ([&]() noexcept
                {
                    runSegment<decltype (fixedCount)::value> (left + piece, right + piece, n, state, stages, previous, g,
                                                               piece - start, feedbackGain, lfoPhase, phaseIncrement);
                });
            };

            // A few common counts with the stages' memories in registers; the rest from memory.
            switch (stages)
            {
                case 4:  run (std::integral_constant<int, 4>()); break;
                case 6:  run (std::integral_constant<int, 6>()); break;
                case 8:  run (std::integral_constant<int, 8>()); break;
                default: run (std::integral_constant<int, 0>()); break;
            }

            // The stages' memories flushed once a piece: in 64 samples a state above the limit
            // cannot decay to a denormal, and one below it is heard 160 dB down at most.
            for (int k = 0; k < stages; ++k)
                state[k] = flushed (state[k]);
        }
    }

    lastOutput[0] = previous[0];
    lastOutput[1] = previous[1];
}

} // namespace qzfx
