/*
 * Builds the 2 x 2 gain matrix from eight parameters and applies it in place to the first two
 * channels of each block. Parameter changes reach the audio path only through
 * parameterValueChanged, which recomputes all four signed targets under the parent's lock.
 * processBlock then either mixes with the four resting gains in vectorised lanes or advances every
 * ramp once per sample while any is still moving. prepareToPlay sets the 10 ms ramp length before
 * reset snaps the ramps to the current parameter values.
 */
#include "delay/nodes/StereoGain.h"

#include "fx/core/LaneVectors.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/ParameterFunctions.h"

#include <cmath>

namespace qzfx
{

namespace
{
juce::AudioParameterFloat* makeMatrixGain (const juce::String& id, const juce::String& name, float defaultValue)
{
    // A logarithmic range from 0 to the upper bound, shown in decibels; the default is a linear
    // gain, so 1 is unity.
    return makeLogRangeParameter ({ id, 1 }, name, makeDecibelAttributes(), 0.0f, 15.848933f, defaultValue);
}
} // namespace

StereoGain::StereoGain()
    : Processor (1, 1),
      invertInput0 (new qzfx::DspParameter<juce::AudioParameterBool> ({ "invertInput0", 1 }, "Invert Left Input", false)),
      invertInput1 (new qzfx::DspParameter<juce::AudioParameterBool> ({ "invertInput1", 1 }, "Invert Right Input", false)),
      gain0 (makeMatrixGain ("gain0", "Left -> Left", 1.0f)),
      gain0x1 (makeMatrixGain ("gain0x1", "Left -> Right", 0.0f)),
      gain1x0 (makeMatrixGain ("gain1x0", "Right -> Left", 0.0f)),
      gain1 (makeMatrixGain ("gain1", "Right -> Right", 1.0f)),
      invertOutput0 (new qzfx::DspParameter<juce::AudioParameterBool> ({ "invertOutput0", 1 }, "Invert Left Output", false)),
      invertOutput1 (new qzfx::DspParameter<juce::AudioParameterBool> ({ "invertOutput1", 1 }, "Invert Right Output", false))
{
    for (auto* p : std::initializer_list<juce::AudioProcessorParameter*> { invertInput0, invertInput1, gain0, gain0x1,
                                                                           gain1x0, gain1, invertOutput0, invertOutput1 })
        addParameter (p);

    // Snaps the ramps to the parameters' defaults before any listener exists, so nothing ramps at
    // start-up.
    reset();

    for (auto* p : getParameters())
        p->addListener (this);
}

StereoGain::~StereoGain()
{
    for (auto* p : getParameters())
        p->removeListener (this);
}

float StereoGain::signedTarget (int in, int out) const noexcept
{
    const juce::AudioParameterFloat* gains[2][2] = { { gain0, gain0x1 }, { gain1x0, gain1 } };
    // Each switch flips the sign, so an entry is negated when exactly one of its input and output
    // switches is on: with both left switches on, entry [0][0] keeps its sign.
    const bool inverted = (in == 0 ? invertInput0 : invertInput1)->get()
                       != (out == 0 ? invertOutput0 : invertOutput1)->get();
    const auto g = unityIfRounded (gains[in][out]->get());
    return inverted ? -g : g;
}

void StereoGain::prepareToPlay (double newSampleRate, int)
{
    const ScopedParentLock lock (*this);
    sampleRate = newSampleRate;

    for (auto& row : ramps)
        for (auto& ramp : row)
        {
            // At 44100 Hz this gives 441 samples; the jump below keeps a rate change from starting
            // a ramp.
            ramp.setLength ((int) std::floor (0.01 * sampleRate));
            ramp.jumpToTarget();
        }

    // Makes the ramps start from the current parameter values rather than the previous targets.
    reset();
}

void StereoGain::reset()
{
    const ScopedParentLock lock (*this);

    for (int in = 0; in < 2; ++in)
        for (int out = 0; out < 2; ++out)
            ramps[in][out].jumpTo (signedTarget (in, out));
}

void StereoGain::parameterValueChanged (int, float)
{
    // A switch or gain touches at most two entries; setting all four targets is the same where
    // nothing changed.
    const ScopedParentLock lock (*this);

    for (int in = 0; in < 2; ++in)
        for (int out = 0; out < 2; ++out)
            ramps[in][out].setTarget (signedTarget (in, out));
}

bool StereoGain::skipSilentBlock (bool inputIsSilent) noexcept
{
    bool allZero = true;

    for (const auto& row : ramps)
        for (const auto& ramp : row)
        {
            // A moving gain can still change the output even when the input is silent.
            if (ramp.isRunning())
                return false;

            allZero = allZero && ramp.getTargetValue() == 0.0f;
        }

    // The output is a linear mix of the inputs, so it is silent when the input is silent or when
    // every resting gain is zero.
    return inputIsSilent || allZero;
}

void StereoGain::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedParentLock lock (*this);

    // A mono buffer is left unchanged.
    if (buffer.getNumChannels() < 2)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const auto n = buffer.getNumSamples();

    if (! (ramps[0][0].isRunning() || ramps[0][1].isRunning() || ramps[1][0].isRunning() || ramps[1][1].isRunning()))
    {
        // Settled: the same sums with constant gains, in lanes of eight over channels the
        // compiler may take as separate, so that it vectorises.
        const auto m00 = ramps[0][0].getTargetValue(), m01 = ramps[0][1].getTargetValue();
        const auto m10 = ramps[1][0].getTargetValue(), m11 = ramps[1][1].getTargetValue();

        // Each side to itself at unity: nothing to do.
        if (m00 == 1.0f && m11 == 1.0f && m01 == 0.0f && m10 == 0.0f)
            return;

        const auto mix = [=] (float* __restrict l, float* __restrict r, int count) noexcept
        {
            constexpr int lanes = 8;
            int i = 0;

            for (; i + lanes <= count; i += lanes)
                for (int lane = 0; lane < lanes; ++lane)
                {
                    const auto inL = l[i + lane], inR = r[i + lane];
                    // Both channels' inputs are read before either is written, because each output
                    // uses both of them.
                    l[i + lane] = m00 * inL + m10 * inR;
                    r[i + lane] = m01 * inL + m11 * inR;
                }

            for (; i < count; ++i)
            {
                const auto inL = l[i], inR = r[i];
                l[i] = m00 * inL + m10 * inR;
                r[i] = m01 * inL + m11 * inR;
            }
        };

        // The lambda runs inside runWidestAvailable so that the loop is built for the widest
        // vector instructions the processor offers.
        lanes::runWidestAvailable ([&]() noexcept { mix (left, right, n); });
        return;
    }

    // While ramping, each entry advances once per sample, and both channels use the same four
    // values at that sample.
    for (int i = 0; i < n; ++i)
    {
        const auto m00 = ramps[0][0].getNextValue();
        const auto m01 = ramps[0][1].getNextValue();
        const auto m10 = ramps[1][0].getNextValue();
        const auto m11 = ramps[1][1].getNextValue();
        const auto inL = left[i], inR = right[i];
        left[i] = m00 * inL + m10 * inR;
        right[i] = m01 * inL + m11 * inR;
    }
}

} // namespace qzfx
