#include "delay/Phaser.h"

#include "delay/FrequencyParameter.h"
#include "fx/DspParameter.h"
#include "fx/ParameterFunctions.h"

#include <cmath>

namespace qzfx
{

namespace
{
juce::AudioParameterFloatAttributes threeDecimals (const juce::String& label)
{
    return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (
        [] (float value, int length) { return formatThreeDecimals (value, length); });
}

// Our own flush: JUCE's snap-to-zero does nothing outside Intel builds. Also clears NaN.
inline void flush (float& x) noexcept
{
    if (! (std::abs (x) > 1.0e-8f))
        x = 0.0f;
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

    for (auto& channel : state)
        std::fill (std::begin (channel), std::end (channel), 0.0f);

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
    auto* sL = state[0];
    auto* sR = state[1];

    for (int i = 0; i < numSamples; ++i)
    {
        auto xL = left[i] + fb * lastOutput[0];
        auto xR = right[i] + fb * lastOutput[1];

        if (stages > 0)
        {
            // Every stage of a channel shares the cutoff: one tangent per channel and sample.
            const auto gL = allPassCoefficient (std::exp (lnMin + (std::sin (lfoPhase) + 1.0) * halfSpan), sampleRate);
            const auto gR = allPassCoefficient (std::exp (lnMin + (std::sin (lfoPhase + offset) + 1.0) * halfSpan), sampleRate);

            // The all-pass v = G (x - s), y = v + s, s' = y + v, x' = 2y - x, written as
            // x' = (2G - 1) x + 2 (1 - G) s and s' = 2G x + (1 - 2G) s: the chain through the
            // stages then waits on one multiply-add per stage instead of four operations. The
            // two channels' chains are independent and run side by side.
            const auto aL = 2.0f * gL - 1.0f, bL = 2.0f * (1.0f - gL), cL = 2.0f * gL, dL = 1.0f - 2.0f * gL;
            const auto aR = 2.0f * gR - 1.0f, bR = 2.0f * (1.0f - gR), cR = 2.0f * gR, dR = 1.0f - 2.0f * gR;

            for (int k = 0; k < stages; ++k)
            {
                const auto stateL = sL[k], stateR = sR[k];
                sL[k] = cL * xL + dL * stateL;
                sR[k] = cR * xR + dR * stateR;
                xL = aL * xL + bL * stateL;
                xR = aR * xR + bR * stateR;
                flush (sL[k]);
                flush (sR[k]);
            }
        }

        left[i] = xL;
        right[i] = xR;
        // The fed-back memory is state too: flushed so that a feedback tail ends in zeros.
        lastOutput[0] = xL;
        lastOutput[1] = xR;
        flush (lastOutput[0]);
        flush (lastOutput[1]);

        // fmod only when the phase wraps: below that it returns its argument unchanged, and it
        // costs as much as the sine.
        lfoPhase += phaseIncrement;
        if (lfoPhase >= twoPi)
            lfoPhase = std::fmod (lfoPhase, twoPi);
    }
}

} // namespace qzfx
