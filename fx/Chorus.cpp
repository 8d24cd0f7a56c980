/*
 * A three-voice stereo chorus that keeps its delay history in two power-of-two ring buffers, one
 * per channel. prepareToPlay sizes the rings from the sample rate and the longest delay plus
 * depth, then calls reset to clear them and the LFO phases. processBlockUnbypassed cuts each block
 * into segments and works out every voice's delay at both ends of each segment. processChannel
 * then writes each sample into the ring and sums the voices, read back through third-order
 * Lagrange interpolation along that linear delay ramp.
 */
#include "fx/Chorus.h"

#include "fx/ParameterFunctions.h"

#include <cmath>

namespace qzfx
{

namespace
{
// The two range ends also size the rings, because the longest read is delay plus depth, which is
// 120 ms.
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
        // Voice k defaults to (k + 1) * 0.5 Hz, so the voices start at 0.5, 1 and 1.5 Hz and drift
        // against one another.
        lfoFrequencies[k] = new juce::AudioParameterFloat ({ "lfoFreq" + juce::String (k), 1 },
                                                          "Voice " + juce::String (k + 1) + " LFO frequency",
                                                          Range (0.0f, 10.0f, 0.0f, 0.30102998f), (float) (k + 1) * 0.5f, decimals ("Hz", 3));
        addParameter (lfoFrequencies[k]);
    }

    outputGain = makeLogRangeParameter ({ "outputGain", 1 }, "Output Gain", makeDecibelAttributes(), 0.003981071f, 15.848933f, 1.0f);
    addParameter (outputGain);
    // The gain ramp follows this parameter through parameterValueChanged; the destructor removes
    // the listener again.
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
    // At 48 kHz this is ceil(0.12 * 48000) + 8 = 5768 samples, the clamp used by voiceDelay and
    // processChannel.
    maximumDelay = (float) ((int) std::ceil ((delayRangeEnd + depthRangeEnd) / 1000.0 * newSampleRate) + 8);

    // A power of two that holds the longest delay and the three samples the read reaches past it.
    const auto ringLength = (int) juce::nextPowerOfTwo ((int) maximumDelay + 4);
    // At 48 kHz, 5768 + 4 rounds up to 8192, so the mask 8191 wraps an index, a negative one
    // included, with a single AND.
    ringMask = ringLength - 1;

    for (auto& ring : rings)
        ring.assign ((size_t) ringLength, 0.0f);

    // A 10 ms gain ramp, which is 480 samples at 48 kHz.
    outputGainRamp.setLength ((int) std::floor (newSampleRate * 0.01));
    outputGainRamp.jumpToTarget();
    // reset clears the rings, so it must come after they are sized.
    reset();
}

void Chorus::reset()
{
    const ScopedParentLock lock (*this);

    for (int c = 0; c < 2; ++c)
    {
        std::fill (rings[c].begin(), rings[c].end(), 0.0f);
        writeIndex[c] = 0;
    }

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

float Chorus::voiceDelay (double phase, double delayMs, double depthMs) const noexcept
{
    // The sine is mapped to 0..1, so the delay sweeps from delayMs to delayMs + depthMs. For
    // example, 30 ms, a depth of 1 ms and phase 0 give 30.5 ms, which is 1464 samples at 48 kHz.
    const auto samples = (float) (((std::sin (phase) * 0.5 + 0.5) * depthMs + delayMs) * (sampleRate / 1000.0));
    return juce::jlimit (0.0f, maximumDelay, samples);
}

void Chorus::processChannel (float* samples, int numSamples, int channel, const float (&startDelays)[numVoices],
                             const float (&delaySteps)[numVoices]) noexcept
{
    auto* ring = rings[channel].data();
    const auto mask = ringMask;
    auto w = writeIndex[channel];

    for (int i = 0; i < numSamples; ++i)
    {
        ring[w] = samples[i];
        float sum = 0.0f;

        for (int k = 0; k < numVoices; ++k)
        {
            // JUCE's Lagrange3rd delay line: the four points start one sample nearer than the
            // whole delay, so that the fraction lies between 1 and 2.
            const auto delaySamples = juce::jlimit (0.0f, maximumDelay, startDelays[k] + delaySteps[k] * (float) i);
            auto whole = (int) delaySamples;
            auto fraction = delaySamples - (float) whole;

            // For 5.3 samples, whole is 5 and fraction is 0.3; these become whole 4 and fraction
            // 1.3, so the points sit at delays 4 to 7. Below one sample, whole stays 0 and the
            // read starts at the sample just written.
            if (whole >= 1)
            {
                fraction += 1.0f;
                --whole;
            }

            const auto i1 = (w - whole) & mask;
            const auto v1 = ring[i1];
            const auto v2 = ring[(i1 - 1) & mask];
            const auto v3 = ring[(i1 - 2) & mask];
            const auto v4 = ring[(i1 - 3) & mask];

            const auto d1 = fraction - 1.0f;
            const auto d2 = fraction - 2.0f;
            const auto d3 = fraction - 3.0f;
            // These are the Lagrange weights for points 0 to 3, evaluated at fraction. The three
            // later weights share the factor fraction, which the sum applies only once.
            const auto c1 = -d1 * d2 * d3 / 6.0f;
            const auto c2 = d2 * d3 * 0.5f;
            const auto c3 = -d1 * d3 * 0.5f;
            const auto c4 = d1 * d2 / 6.0f;
            sum += v1 * c1 + fraction * (v2 * c2 + v3 * c3 + v4 * c4);
        }

        samples[i] = sum;
        w = (w + 1) & mask;
    }

    writeIndex[channel] = w;
}

void Chorus::processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto n = buffer.getNumSamples();
    buffer.setNotClear();

    // With fewer than two channels, or before prepareToPlay has filled the rings, the block is
    // left as it came in.
    if (n <= 0 || buffer.getNumChannels() < 2 || rings[0].empty())
        return;

    const auto d = (double) delay->get();
    const auto w = (double) depth->get();
    const auto phi = (double) stereoPhase->get() * juce::MathConstants<double>::pi / 180.0;
    constexpr auto twoPi = juce::MathConstants<double>::twoPi;

    double increments[numVoices];
    for (int k = 0; k < numVoices; ++k)
        increments[k] = twoPi * (double) lfoFrequencies[k]->get() / sampleRate;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int start = 0; start < n; start += segmentLength)
    {
        const auto m = juce::jmin (segmentLength, n - start);
        float startLeft[numVoices], stepLeft[numVoices], startRight[numVoices], stepRight[numVoices];

        // Each voice's delay at the segment's two ends, ramped in between.
        for (int k = 0; k < numVoices; ++k)
        {
            const auto endPhase = lfoPhases[k] + increments[k] * (double) m;
            startLeft[k] = voiceDelay (lfoPhases[k], d, w);
            stepLeft[k] = (voiceDelay (endPhase, d, w) - startLeft[k]) / (float) m;
            startRight[k] = voiceDelay (lfoPhases[k] + phi, d, w);
            stepRight[k] = (voiceDelay (endPhase + phi, d, w) - startRight[k]) / (float) m;
            // Wrapping the phase keeps it small, so its double precision does not wear away over
            // long runs.
            lfoPhases[k] = std::fmod (endPhase, twoPi);
        }

        processChannel (left + start, m, 0, startLeft, stepLeft);
        processChannel (right + start, m, 1, startRight, stepRight);
    }

    // The gain is applied once to the whole block, after every segment of both channels has been
    // written.
    outputGainRamp.applyGain (buffer, n);
}

} // namespace qzfx
