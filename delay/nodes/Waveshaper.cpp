/*
 * Shapes the first two channels with one of four saturating curves and mixes the result back with
 * the dry signal. The type parameter picks the curve once per block. Pre-gain, shape, post-gain
 * and wet mix each follow a 10 ms linear ramp, and a listener retargets the ramp of whichever
 * parameter changed. shapeBlock uses the ramps' resting values and wide vector loops when all four
 * ramps are settled. Otherwise it steps every ramp once per sample, and the vector paths repeat
 * the scalar arithmetic in the same order.
 */
#include "delay/nodes/Waveshaper.h"

#include "delay/nodes/ElementaryFunctions.h"
#include "delay/nodes/WaveshaperView.h"

#include "fx/core/LaneVectors.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/ParameterFunctions.h"

#include <cmath>
#include <cstring>

namespace qzfx
{

namespace
{
juce::AudioParameterFloat* makeDriveGain (const juce::String& id, const juce::String& name)
{
    // A logarithmic gain range in decibels that defaults to unity (1).
    return makeLogRangeParameter ({ id, 1 }, name, makeDecibelAttributes(), 0.0f, 15.848933f, 1.0f);
}
} // namespace

Waveshaper::Waveshaper()
    : ProcessorWithBypass (1, 1),
      type (new qzfx::DspParameter<juce::AudioParameterChoice> ({ "type", 1 }, "Type",
                                            juce::StringArray { "Off", "Hard Clip", "Cubic", "Arctan", "Tanh" }, 0)),
      pregain (makeDriveGain ("pregain", "Pre-Gain")),
      shape (new qzfx::DspParameter<juce::AudioParameterFloat> ({ "shape", 1 }, "Shape", juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f)),
      postgain (makeDriveGain ("postgain", "Post-Gain")),
      wetMix (new qzfx::DspParameter<juce::AudioParameterFloat> ({ "wetMix", 1 }, "Wet/Dry Mix", juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f,
                                             juce::AudioParameterFloatAttributes()
                                                 .withLabel ("% wet")
                                                 .withStringFromValueFunction ([] (float v, int length) { return percentValueToText (v, length); })
                                                 .withValueFromStringFunction ([] (const juce::String& text) { return percentTextToValue (text); })))
{
    for (auto* p : std::initializer_list<juce::AudioProcessorParameter*> { type, pregain, shape, postgain, wetMix })
    {
        addParameter (p);
        // Listeners are added after each parameter is registered, so that getParameterIndex in the
        // callback matches the parameter's position.
        p->addListener (this);
    }

    reset();
}

Waveshaper::~Waveshaper()
{
    for (auto* p : std::initializer_list<juce::AudioProcessorParameter*> { type, pregain, shape, postgain, wetMix })
        p->removeListener (this);
}

void Waveshaper::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedParentLock lock (*this);
    // The base class is prepared first, before the ramp lengths are set from the new rate.
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);
    sampleRate = newSampleRate;

    for (auto* ramp : { &pregainRamp, &shapeRamp, &postgainRamp, &wetRamp })
    {
        // At 48000 Hz this is 480 samples. jumpToTarget stops any ramp that was running at the old
        // rate.
        ramp->setLength ((int) std::floor (0.01 * sampleRate));
        ramp->jumpToTarget();
    }

    reset();
}

void Waveshaper::reset()
{
    const ScopedParentLock lock (*this);
    pregainRamp.jumpTo (pregain->get());
    shapeRamp.jumpTo (shape->get());
    postgainRamp.jumpTo (postgain->get());
    wetRamp.jumpTo (wetMix->get());
}

std::unique_ptr<juce::Component> Waveshaper::createView()
{
    auto view = std::make_unique<WaveshaperView> (*this);
    view->setSize (200, 200);
    return view;
}

void Waveshaper::parameterValueChanged (int parameterIndex, float newValue)
{
    // The base class handles the change first. The type parameter has no ramp, because the curve
    // is read again at the start of each block.
    ProcessorWithBypass::parameterValueChanged (parameterIndex, newValue);
    const ScopedParentLock lock (*this);

    if (parameterIndex == pregain->getParameterIndex())
        pregainRamp.setTarget (pregain->get());
    else if (parameterIndex == shape->getParameterIndex())
        shapeRamp.setTarget (shape->get());
    else if (parameterIndex == postgain->getParameterIndex())
        postgainRamp.setTarget (postgain->get());
    else if (parameterIndex == wetMix->getParameterIndex())
        wetRamp.setTarget (wetMix->get());
}

namespace
{
/** The curve of one type, for the loops that run it on every sample of a block. */
template <int curve>
inline float shapeCurve (float amount, float u) noexcept
{
    // Every curve clamps shape to [0, 1] before use.
    const auto s = juce::jlimit (0.0f, 1.0f, amount);

    if constexpr (curve == Waveshaper::hardClip)
    {
        // The output is clamped to [-s, s]. With s = 0.5, an input of 0.8 gives 0.5; with s = 0,
        // every input gives 0.
        return u < -s ? -s : juce::jmin (u, s);
    }
    else if constexpr (curve == Waveshaper::cubic)
    {
        // t runs from about 2/3 at s = 0 to 1 at s = 1. At u = 1 the polynomial gives 1 - (1 - t)
        // = t, so the flat part beyond ±1 joins it without a step. For example, with s = 0 and u =
        // 0.5 the result is 0.5 - (1/3)(0.125) ≈ 0.458.
        const auto t = s * 0.3333333f + 0.6666667f;
        if (u > 1.0f)
            return t;
        if (u < -1.0f)
            return -t;
        return u - (1.0f - t) * u * u * u;
    }
    else if constexpr (curve == Waveshaper::arctan)
    {
        const auto k = s * 3.1315928f + 0.01f;
        // Dividing by k keeps the slope at 1 near zero. k runs from 0.01, which is almost linear,
        // up to 3.1415928 at full shape.
        return std::atan (k * u) / k;
    }
    else if constexpr (curve == Waveshaper::tanh)
    {
        // k runs from 0.01 to 2.0; as with arctan, dividing by k keeps small signals at unity
        // gain.
        const auto k = s * 1.99f + 0.01f;
        return elementary::hyperbolicTangent (k * u) / k;
    }
    else
    {
        return u;
    }
}

/** The settled curve mixed in over vectors of V from sample i while a whole one fits; returns
    where it stopped. */
template <int curve, typename V>
[[gnu::always_inline]] inline int shapeSettledLanes (float* x, int i, int n, float pre, float s, float post, float wet) noexcept
{
    using namespace lanes;
    // This is the number of floats per vector: 8 for F8, 4 for F4. The loop runs only while a
    // whole vector fits, so the caller finishes the remaining samples.
    constexpr int width = (int) (sizeof (V) / sizeof (float));
    const auto dry = splatTo<V> (1.0f - wet), gain = splatTo<V> (post), mix = splatTo<V> (wet), drive = splatTo<V> (pre);
    const auto amount = juce::jlimit (0.0f, 1.0f, s);

    for (; i + width <= n; i += width)
    {
        V v;
        std::memcpy (&v, x + i, sizeof (v));
        const auto u = drive * v;
        V y;

        if constexpr (curve == Waveshaper::tanh)
        {
            const auto k = amount * 1.99f + 0.01f;
            y = elementary::hyperbolicTangent (splatTo<V> (k) * u) / splatTo<V> (k);
        }
        else if constexpr (curve == Waveshaper::hardClip)
        {
            const auto low = splatTo<V> (-amount), high = splatTo<V> (amount);
            // The inner select clamps from above and the outer one from below, matching the scalar
            // hardClip ordering lane by lane.
            y = select (u < low, low, select (high < u, high, u));
        }
        else
        {
            // Only cubic reaches this branch, because the caller never passes arctan here.
            const auto t = amount * 0.3333333f + 0.6666667f;
            const auto inside = u - splatTo<V> (1.0f - t) * u * u * u;
            y = select (u > splatTo<V> (1.0f), splatTo<V> (t), select (u < splatTo<V> (-1.0f), splatTo<V> (-t), inside));
        }

        // Products are grouped as in the scalar path (curve times post, then times wet), so both
        // paths give the same values.
        const auto out = v * dry + y * gain * mix;
        std::memcpy (x + i, &out, sizeof (out));
    }

    return i;
}

/** Mixes the curve into the first two channels: with the ramps' resting values when settled,
    else with each ramp advanced once per sample. */
template <int curve>
void shapeBlock (float* const* data, int channels, int n, LinearRamp& pregainRamp, LinearRamp& shapeRamp,
                 LinearRamp& postgainRamp, LinearRamp& wetRamp) noexcept
{
    if (! (pregainRamp.isRunning() || shapeRamp.isRunning() || postgainRamp.isRunning() || wetRamp.isRunning()))
    {
        // Settled: the same arithmetic with the ramps' resting values, channel by channel.
        const auto pre = pregainRamp.getTargetValue(), s = shapeRamp.getTargetValue();
        const auto post = postgainRamp.getTargetValue(), wet = wetRamp.getTargetValue();

        // Only the channels passed in are shaped; with min(2, count) in the caller, any further
        // channels are left as they are.
        for (int c = 0; c < channels; ++c)
        {
            auto* x = data[c];
            int i = 0;

            // Eight samples at a time for the curves without a library call (AVX where the
            // processor has it, two four-lane halves elsewhere), then four: the same
            // arithmetic lane by lane.
            if constexpr (curve == Waveshaper::hardClip || curve == Waveshaper::cubic)
                i = shapeSettledLanes<curve, lanes::F8> (x, i, n, pre, s, post, wet);

            if constexpr (curve == Waveshaper::hardClip || curve == Waveshaper::cubic || curve == Waveshaper::tanh)
                i = shapeSettledLanes<curve, lanes::F4> (x, i, n, pre, s, post, wet);

            // The scalar tail handles what the vector loops left over. For arctan, which has no
            // vector path, it handles the whole block.
            for (; i < n; ++i)
                x[i] = x[i] * (1.0f - wet) + shapeCurve<curve> (s, pre * x[i]) * post * wet;
        }

        return;
    }

    // Samples form the outer loop so that each ramp advances exactly once per sample, whatever the
    // number of channels.
    for (int i = 0; i < n; ++i)
    {
        const auto pre = pregainRamp.getNextValue();
        const auto s = shapeRamp.getNextValue();
        const auto post = postgainRamp.getNextValue();
        const auto wet = wetRamp.getNextValue();

        for (int c = 0; c < channels; ++c)
        {
            const auto x = data[c][i];
            data[c][i] = x * (1.0f - wet) + shapeCurve<curve> (s, pre * x) * post * wet;
        }
    }
}
} // namespace

// This is a per-sample entry point for callers outside the block loop. Any index that is not a
// curve, including Off, returns u unchanged.
float Waveshaper::shapeSample (int curve, float amount, float u) noexcept
{
    switch (curve)
    {
        case hardClip:  return shapeCurve<hardClip> (amount, u);
        case cubic:     return shapeCurve<cubic> (amount, u);
        case arctan:    return shapeCurve<arctan> (amount, u);
        case tanh:      return shapeCurve<tanh> (amount, u);
        default:        return u;
    }
}

void Waveshaper::processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedParentLock lock (*this);
    // The choice index is rounded and then matched against the curve constants; an index that
    // matches none falls into the Off case.
    const auto curve = juce::roundToInt (type->getIndex());
    const auto channels = juce::jmin (2, buffer.getNumChannels());
    auto* const* data = buffer.getArrayOfWritePointers();
    const auto n = buffer.getNumSamples();

    // The curve chosen once per block, not on every sample.
    lanes::runWidestAvailable ([&]() noexcept
    {
        switch (curve)
        {
            case hardClip:  shapeBlock<hardClip> (data, channels, n, pregainRamp, shapeRamp, postgainRamp, wetRamp); break;
            case cubic:     shapeBlock<cubic> (data, channels, n, pregainRamp, shapeRamp, postgainRamp, wetRamp); break;
            case arctan:    shapeBlock<arctan> (data, channels, n, pregainRamp, shapeRamp, postgainRamp, wetRamp); break;
            case tanh:      shapeBlock<tanh> (data, channels, n, pregainRamp, shapeRamp, postgainRamp, wetRamp); break;
            // While the type is Off the ramps are not advanced, so a parameter changed during Off
            // glides in only after a curve is chosen again.
            default:        break; // Off: the block passes and the ramps rest
        }
    });
}

} // namespace qzfx
