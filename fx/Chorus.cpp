#include "fx/Chorus.h"

#include "fx/ParameterFunctions.h"

#include <cmath>

namespace qzfx
{

namespace
{
constexpr float delayRangeEnd = 100.0f;
constexpr float depthRangeEnd = 20.0f;

juce::AudioParameterFloatAttributes decimals (const juce::String& label, int places)
{
    return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (
        [places] (float v, int) { return juce::String (v, places); });
}
} // namespace

Chorus::Chorus() : ProcessorWithBypass (1, 1)
{
    using Range = juce::NormalisableRange<float>;

    delay = new juce::AudioParameterFloat ({ "delay", 1 }, "Delay", Range (0.0f, delayRangeEnd, 0.0f, 0.30102998f), 30.0f, decimals ("ms", 2));
    depth = new juce::AudioParameterFloat ({ "depth", 1 }, "Depth", Range (0.0f, depthRangeEnd, 0.0f, 0.30102998f), 1.0f, decimals ("ms", 2));
    stereoPhase = new juce::AudioParameterFloat ({ "stereoPhase", 1 }, "Stereo Phase", Range (-180.0f, 180.0f, 0.0f, 1.0f), 45.0f,
                                                 decimals ("degrees", 2));
    addParameter (delay);
    addParameter (depth);
    addParameter (stereoPhase);

    for (int k = 0; k < numVoices; ++k)
    {
        lfoFrequencies[k] = new juce::AudioParameterFloat ({ "lfoFreq" + juce::String (k), 1 },
                                                          "Voice " + juce::String (k + 1) + " LFO frequency",
                                                          Range (0.0f, 10.0f, 0.0f, 0.30102998f), (float) (k + 1) * 0.5f, decimals ("Hz", 3));
        addParameter (lfoFrequencies[k]);
    }

    outputGain = makeLogRangeParameter ({ "outputGain", 1 }, "Output Gain", makeDecibelAttributes(), 0.003981071f, 15.848933f, 1.0f);
    addParameter (outputGain);
    outputGain->addListener (this);
}

Chorus::~Chorus()
{
    outputGain->removeListener (this);
}

void Chorus::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);

    const ScopedParentLock lock (*this);
    sampleRate = newSampleRate;
    delayLine.prepare ({ newSampleRate, (juce::uint32) juce::jmax (1, maximumBlockSize), 2 });
    delayLine.setMaximumDelayInSamples ((int) std::ceil ((delayRangeEnd + depthRangeEnd) / 1000.0 * newSampleRate) + 8);

    outputGainRamp.setLength ((int) std::floor (newSampleRate * 0.01));
    outputGainRamp.jumpToTarget();
    reset();
}

void Chorus::reset()
{
    const ScopedParentLock lock (*this);
    delayLine.reset();

    for (auto& p : lfoPhases)
        p = 0.0;

    outputGainRamp.jumpTo (outputGain->get());
}

void Chorus::parameterValueChanged (int parameterIndex, float newValue)
{
    ProcessorWithBypass::parameterValueChanged (parameterIndex, newValue);

    if (parameterIndex == outputGain->getParameterIndex())
        outputGainRamp.setTarget (outputGain->get());
}

void Chorus::processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto n = buffer.getNumSamples();
    buffer.setNotClear();

    if (n <= 0 || buffer.getNumChannels() < 2)
        return;

    const auto d = (double) delay->get();
    const auto w = (double) depth->get();
    const auto phi = (double) stereoPhase->get() * juce::MathConstants<double>::pi / 180.0;
    const auto msToSamples = sampleRate / 1000.0;
    const auto maxDelay = (double) delayLine.getMaximumDelayInSamples();
    constexpr auto twoPi = juce::MathConstants<double>::twoPi;

    double increments[numVoices];
    for (int k = 0; k < numVoices; ++k)
        increments[k] = twoPi * (double) lfoFrequencies[k]->get() / sampleRate;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    auto voiceDelay = [&] (double phase)
    {
        return (float) juce::jmin (maxDelay, ((std::sin (phase) * 0.5 + 0.5) * w + d) * msToSamples);
    };

    for (int i = 0; i < n; ++i)
    {
        // Only the last voice moves the read position on; the others read beside it.
        delayLine.pushSample (0, left[i]);
        float sum = 0.0f;
        for (int k = 0; k < numVoices; ++k)
            sum += delayLine.popSample (0, voiceDelay (lfoPhases[k]), k == numVoices - 1);
        left[i] = sum;

        delayLine.pushSample (1, right[i]);
        sum = 0.0f;
        for (int k = 0; k < numVoices; ++k)
            sum += delayLine.popSample (1, voiceDelay (lfoPhases[k] + phi), k == numVoices - 1);
        right[i] = sum;

        for (int k = 0; k < numVoices; ++k)
            lfoPhases[k] = std::fmod (lfoPhases[k] + increments[k], twoPi);
    }

    outputGainRamp.applyGain (buffer, n);
}

} // namespace qzfx
