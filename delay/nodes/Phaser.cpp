#include "delay/nodes/Phaser.h"

#include "delay/nodes/ElementaryFunctions.h"
#include "delay/nodes/FrequencyParameter.h"
#include "fx/DspParameter.h"
#include "fx/ParameterFunctions.h"

#include <cmath>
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

/** Samples between exact evaluations of the stages' coefficients: 16, or up to 64 for a slow
    LFO, as long as the LFO turns no further in a segment than the fastest one (10 Hz) does in
    16 samples at 44.1 kHz. The parabola's error grows with that turn, not with the length. */
constexpr int shortestSegment = 16, longestSegment = 64;
constexpr double longestTurn = juce::MathConstants<double>::twoPi * 10.0 * 16.0 / 44100.0;

/** The lanes above -160 dB (false for NaN). */
inline lanes::I4 magnitudeAbove (lanes::F4 v) noexcept
{
    using namespace lanes;
    const auto magnitude = (F4) ((I4) v & splatInt (0x7fffffff));
    return magnitude > splat (1.0e-8f);
}

/** Values at or below -160 dB become exact zeros (NaN too), lane by lane. */
inline lanes::F4 flushed (lanes::F4 v) noexcept
{
    using namespace lanes;
    return select (magnitudeAbove (v), v, splat (0.0f));
}

/** One segment of `m` samples through the feedback loop and the stages, the coefficients on
    their parabola. fixedStages > 0: that many stages, their memories held in locals (registers)
    for the segment; 0: `stages` of them, read and written in memory. The same arithmetic. */
template <int fixedStages>
void runSegment (float* left, float* right, int m, lanes::F4* state, int stages, lanes::F4& previous, lanes::F4& g,
                 lanes::F4& gStep, lanes::F4 gCurve, lanes::F4 feedbackGain, double& lfoPhase, double phaseIncrement) noexcept
{
    using namespace lanes;
    constexpr auto twoPi = juce::MathConstants<double>::twoPi;
    constexpr size_t held = fixedStages > 0 ? (size_t) fixedStages : 1;
    const auto count = fixedStages > 0 ? fixedStages : stages;
    F4 local[held];
    F4* memories = state;

    if constexpr (fixedStages > 0)
    {
        for (int k = 0; k < fixedStages; ++k)
            local[k] = state[k];

        memories = local;
    }

    // What is fed back, feedbackGain * previous, worked out from the unflushed output as the
    // multiply by the gain or by a flushed zero: the flush's test then runs beside the multiply
    // instead of ahead of it, and the sum is the same.
    const auto fedZero = feedbackGain * splat (0.0f);
    auto fed = feedbackGain * previous;

    for (int i = 0; i < m; ++i)
    {
        auto x = F4 { left[i], right[i], 0.0f, 0.0f } + fed;

        if (count > 0)
        {
            // The all-pass v = G (x - s), y = v + s, s' = y + v, x' = 2y - x, written as
            // x' = (2G - 1) x + 2 (1 - G) s and s' = 2G x + (1 - 2G) s: the chain through
            // the stages then waits on one multiply-add per stage instead of four operations.
            const auto a = splat (2.0f) * g - splat (1.0f), b = splat (2.0f) * (splat (1.0f) - g);
            const auto c = splat (2.0f) * g, d = splat (1.0f) - splat (2.0f) * g;

            #pragma GCC unroll 8
            for (int k = 0; k < count; ++k)
            {
                const auto s = memories[k];
                memories[k] = c * x + d * s;
                x = a * x + b * s;
            }

            g += gStep;
            gStep += gCurve;
        }

        left[i] = x[0];
        right[i] = x[1];
        // The fed-back memory is state too: flushed so that a feedback tail ends in zeros.
        previous = flushed (x);
        fed = select (magnitudeAbove (x), feedbackGain * x, fedZero);

        // fmod only when the phase wraps: below that it returns its argument unchanged, and
        // it costs as much as the sine.
        lfoPhase += phaseIncrement;
        if (lfoPhase >= twoPi)
            lfoPhase = std::fmod (lfoPhase, twoPi);
    }

    if constexpr (fixedStages > 0)
        for (int k = 0; k < fixedStages; ++k)
            state[k] = local[k];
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
        return F4 { allPassCoefficientOfLog (lnMin + (std::sin (phase) + 1.0) * halfSpan, sampleRate),
                    allPassCoefficientOfLog (lnMin + (std::sin (phase + offset) + 1.0) * halfSpan, sampleRate), 0.0f, 0.0f };
    };

    // Left and right side by side in the first two lanes of a vector (the others idle at 0): the
    // channels' chains take the same operations, each in half the instructions.
    auto previous = F4 { lastOutput[0], lastOutput[1], 0.0f, 0.0f };
    const auto feedbackGain = splat (fb);
    auto gStart = stages > 0 ? coefficientsAt (lfoPhase) : splat (0.0f);

    auto segment = shortestSegment;
    while (segment < longestSegment && phaseIncrement * (double) (2 * segment) <= longestTurn)
        segment *= 2;

    for (int start = 0; start < numSamples; start += segment)
    {
        const auto m = juce::jmin (segment, numSamples - start);

        // The coefficients exactly at the segment's start, middle and end, and on the parabola
        // through them in between (by its differences: two additions a sample). The cutoff moves
        // at LFO rates, where a parabola over a segment stays within a few parts in 10^7 of the
        // exact coefficient.
        auto g = gStart, gStep = splat (0.0f), gCurve = splat (0.0f);

        if (stages > 0)
        {
            const auto gMiddle = coefficientsAt (lfoPhase + phaseIncrement * (0.5 * (double) m));
            const auto gEnd = coefficientsAt (lfoPhase + phaseIncrement * (double) m);
            const auto du = splat (1.0f / (float) m);
            const auto linear = splat (4.0f) * gMiddle - splat (3.0f) * gStart - gEnd;
            const auto quadratic = splat (2.0f) * (gStart + gEnd) - splat (4.0f) * gMiddle;
            gStep = linear * du + quadratic * du * du;
            gCurve = splat (2.0f) * quadratic * du * du;
            gStart = gEnd;
        }

        const auto run = [&] (auto fixedCount) noexcept
        {
            lanes::runWidestAvailable ([&]() noexcept
            {
                runSegment<decltype (fixedCount)::value> (left + start, right + start, m, state, stages, previous, g, gStep,
                                                           gCurve, feedbackGain, lfoPhase, phaseIncrement);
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

        // The stages' memories flushed once a segment: in 64 samples a state above the limit
        // cannot decay to a denormal, and one below it is heard 160 dB down at most.
        for (int k = 0; k < stages; ++k)
            state[k] = flushed (state[k]);
    }

    lastOutput[0] = previous[0];
    lastOutput[1] = previous[1];
}

} // namespace qzfx
