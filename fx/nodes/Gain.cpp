#include "fx/nodes/Gain.h"

#include "fx/core/HotPath.h"
#include "fx/processor/ParameterFunctions.h"

namespace qzfx
{

Gain::Gain()
    : Processor (1, 1),
      gainParameter (makeLogRangeParameter (juce::ParameterID ("gain", 1), "Gain", makeDecibelAttributes(),
                                            0.0f, 15.848933f, 1.0f))
{
    addParameter (gainParameter);
    gainParameter->addListener (this);
    gainRamp.jumpTo (unityIfRounded (gainParameter->get()));
}

Gain::~Gain()
{
    gainParameter->removeListener (this);
}

void Gain::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    rampLengthSamples = (int) std::floor (0.01 * sampleRate);
    gainRamp.setLength (rampLengthSamples);
    gainRamp.jumpToTarget();
    reset();
}

void Gain::reset()
{
    gainRamp.jumpTo (unityIfRounded (gainParameter->get()));
}

void Gain::parameterValueChanged (int, float)
{
    // No lock: this may run on the audio thread inside processing, or on a host's thread while
    // the audio thread renders (lock order with the parameter's own listener lock).
    setRampTargetFromParameter (gainRamp, unityIfRounded (gainParameter->get()));
}

void Gain::parameterGestureChanged (int, bool) {}

QZFX_HOT_PATH void Gain::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto numSamples = buffer.getNumSamples();
    const auto stereo = juce::jmin (2, buffer.getNumChannels());
    int i = 0;
    gainRamp.takePostedTarget();

    for (; i < numSamples && gainRamp.isRunning(); ++i)
    {
        const auto g = gainRamp.getNextValue();
        for (int c = 0; c < stereo; ++c)
            buffer.getWritePointer (c)[i] *= g;
    }

    if (i < numSamples)
        buffer.applyGain (i, numSamples - i, gainRamp.getTargetValue());
}

QZFX_HOT_PATH bool Gain::skipSilentBlock (bool inputIsSilent) noexcept
{
    // A settled gain of 0 clears the block; any settled gain keeps silence silent.
    gainRamp.takePostedTarget();
    return ! gainRamp.isRunning() && (inputIsSilent || gainRamp.getTargetValue() == 0.0f);
}

} // namespace qzfx
