/*
 * Mixes a four-channel buffer down into its first two channels. Channels 0-1 hold the dry pair and
 * 2-3 the wet pair, and 0-1 are overwritten with dry*(1-w) + wet*w. The wet amount w follows
 * mixParameter through a LinearRamp: the listener sets a new target, and processBlock collects it
 * at the start of each block. processBlock steps the ramp sample by sample while it runs, then
 * applies the settled value to the rest of the block with whole-buffer gain and add calls.
 */
#include "fx/nodes/DryWetMixer.h"

#include "fx/core/HotPath.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/ParameterFunctions.h"

#include <cmath>

namespace qzfx
{

DryWetMixer::DryWetMixer() : Processor (2, 1)
{
    mixParameter = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "paramWetMix", 1 }, "Wet mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f), 1.0f,
                                                  juce::AudioParameterFloatAttributes()
                                                      .withLabel ("%")
                                                      .withStringFromValueFunction ([] (float v, int) { return juce::String (v * 100.0f, 1); })
                                                      .withValueFromStringFunction ([] (const juce::String& t) { return percentTextToValue (t); }));
    addParameter (mixParameter);
    mixParameter->addListener (this);
}

DryWetMixer::~DryWetMixer()
{
    mixParameter->removeListener (this);
}

void DryWetMixer::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    // 10 ms of samples, rounded down: 441 at 44.1 kHz.
    ramp.setLength ((int) std::floor (newSampleRate * 0.01));
    // Any running ramp is finished first, then reset jumps to the parameter's current value.
    ramp.jumpToTarget();
    reset();
}

void DryWetMixer::reset()
{
    ramp.jumpTo (mixParameter->get());
}

void DryWetMixer::parameterValueChanged (int parameterIndex, float)
{
    if (parameterIndex == mixParameter->getParameterIndex())
        setRampTargetFromParameter (ramp, mixParameter->get());
}

QZFX_HOT_PATH void DryWetMixer::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto n = buffer.getNumSamples();
    buffer.setNotClear();
    // The target is collected before the channel check, so a change is picked up even on blocks
    // that return early.
    ramp.takePostedTarget();

    // With fewer than four channels there is no wet pair, and channels 0-1 keep the dry signal.
    if (n <= 0 || buffer.getNumChannels() < 4)
        return;

    auto* outL = buffer.getWritePointer (0);
    auto* outR = buffer.getWritePointer (1);
    const auto* wetL = buffer.getReadPointer (2);
    const auto* wetR = buffer.getReadPointer (3);

    int i = 0;
    for (; i < n && ramp.isRunning(); ++i)
    {
        const auto w = ramp.getNextValue();
        outL[i] = outL[i] * (1.0f - w) + wetL[i] * w;
        outR[i] = outR[i] * (1.0f - w) + wetR[i] * w;
    }

    if (i < n)
    {
        // Once the ramp has settled, the rest of the block scales the dry pair by 1 - w and adds
        // the wet pair times w, which gives the same formula as the per-sample loop.
        const auto w = ramp.getTargetValue();

        for (int ch = 0; ch < 2; ++ch)
        {
            buffer.applyGain (ch, i, n - i, 1.0f - w);
            buffer.addFrom (ch, i, buffer, ch + 2, i, n - i, w);
        }
    }
}

} // namespace qzfx
