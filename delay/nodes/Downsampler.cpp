/*
 * Wires three parameters to a crossfading list of resampler states. Every change to the target
 * rate or to either interpolation mode builds a fresh state from all three current values, and
 * processing runs the list over the buffer in place. The sample rate is kept atomically because
 * addState can run from a parameter listener on another thread.
 */
#include "delay/nodes/Downsampler.h"

#include "delay/nodes/FrequencyParameter.h"
#include "fx/processor/DspParameter.h"

namespace qzfx
{

Downsampler::Downsampler() : ProcessorWithBypass (1, 1)
{
    const juce::StringArray modes { "Nearest", "Linear", "Lagrange" };

    targetSampleRate = makeFrequencyParameter ({ "targetSampleRate", 1 }, "Target Sample Rate", makeFrequencyAttributes(), 44100.0f, 1000.0f);
    downMode = new qzfx::DspParameter<juce::AudioParameterChoice> ({ "downMode", 1 }, "Downsampling Interpolation", modes, 0);
    upMode = new qzfx::DspParameter<juce::AudioParameterChoice> ({ "upMode", 1 }, "Upsampling Interpolation", modes, 0);

    for (auto* p : { (juce::RangedAudioParameter*) targetSampleRate, (juce::RangedAudioParameter*) downMode,
                     (juce::RangedAudioParameter*) upMode })
    {
        addParameter (p);
        // Each of the three parameters reports its changes here; the destructor removes these
        // listeners again.
        p->addListener (this);
    }

    // A new state fades in over 0.01 s, that is 10 ms.
    states.setFadeTime (0.01);
}

Downsampler::~Downsampler()
{
    targetSampleRate->removeListener (this);
    downMode->removeListener (this);
    upMode->removeListener (this);
}

void Downsampler::addState()
{
    const auto rate = sampleRate.load();

    // The rate starts at -1, so no state is built before prepareToPlay has stored one.
    if (rate > 0.0)
        states.add (ResamplerState::create (targetSampleRate->get(), rate, downMode->getIndex(), upMode->getIndex()));
}

void Downsampler::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    // Stored first, so that the addState call below builds its state at the new rate.
    sampleRate = newSampleRate;
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);

    const ScopedParentLock lock (*this);
    addState();
    states.prepare (newSampleRate, maximumBlockSize);
}

void Downsampler::reset()
{
    const ScopedParentLock lock (*this);
    states.reset();
}

void Downsampler::parameterValueChanged (int parameterIndex, float newValue)
{
    ProcessorWithBypass::parameterValueChanged (parameterIndex, newValue);

    if (parameterIndex == targetSampleRate->getParameterIndex() || parameterIndex == downMode->getParameterIndex()
        || parameterIndex == upMode->getParameterIndex())
        addState();
}

void Downsampler::processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Clears the buffer's is-clear flag before the states write into it in place.
    buffer.setNotClear();
    states.processBlock (buffer);
}

} // namespace qzfx
