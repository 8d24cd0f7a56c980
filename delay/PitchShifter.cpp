/*
 * A two-channel pitch shifter built on a delay line. A tap's delay changes by a fixed step on
 * every sample, so the read point moves at the shifted speed. When the tap leaves its window, it
 * jumps to the window's far edge, and the tap it left keeps sounding while the two crossfade.
 * makeGrain turns the five parameters into the window edges, the step, the jump target and the
 * crossfade length once per block. prepareToPlay sizes and clears the delay line, and reset leaves
 * the tap unset. The processor listens to its own parameters from construction until destruction.
 */
#include "delay/PitchShifter.h"

#include "fx/DspParameter.h"
#include "fx/ParameterFunctions.h"

#include <cmath>
#include <limits>

namespace qzfx
{

namespace
{
juce::AudioParameterFloatAttributes decimals (const juce::String& label, int places)
{
    // A places value of 1 gives one decimal; any other count uses the three-decimal formatter.
    if (places == 1)
        return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (
            [] (float value, int) { return juce::String (value, 1); });

    return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (
        [] (float value, int length) { return formatThreeDecimals (value, length); });
}
} // namespace

PitchShifter::PitchShifter() : ProcessorWithBypass (1, 1)
{
    using Range = juce::NormalisableRange<float>;

    delay = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "delay", 1 }, "Delay", Range (1.0f, 100.0f, 0.0f, 1.0f), 10.0f, decimals ("ms", 1));
    addParameter (delay);
    delay->addListener (this);

    shiftCoarse = new qzfx::DspParameter<juce::AudioParameterInt> ({ "shiftCoarse", 1 }, "Shift Coarse", -12, 12, 0,
                                               juce::AudioParameterIntAttributes().withLabel ("semitones"));
    addParameter (shiftCoarse);
    shiftCoarse->addListener (this);

    shiftFine = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "shiftFine", 1 }, "Shift Fine", Range (-0.5f, 0.5f, 0.0f, 1.0f), 0.0f,
                                               decimals ("semitones", 3));
    addParameter (shiftFine);
    shiftFine->addListener (this);

    grainSize = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "grainSize", 1 }, "Grain Size", Range (0.0f, 1.0f, 0.0f, 1.0f), 0.75f, decimals ({}, 3));
    addParameter (grainSize);
    grainSize->addListener (this);

    crossFade = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "crossFade", 1 }, "Grain Crossfade", Range (0.1f, 100.0f, 0.0f, 1.0f), 35.0f,
                                               decimals ("ms", 3));
    addParameter (crossFade);
    crossFade->addListener (this);
}

PitchShifter::~PitchShifter()
{
    for (auto* p : { (juce::AudioProcessorParameter*) delay, (juce::AudioProcessorParameter*) shiftCoarse,
                     (juce::AudioProcessorParameter*) shiftFine, (juce::AudioProcessorParameter*) grainSize,
                     (juce::AudioProcessorParameter*) crossFade })
        p->removeListener (this);
}

PitchShifter::Grain PitchShifter::makeGrain (double rate, float delayMs, int coarse, float fine, float grain, float crossFadeMs) noexcept
{
    Grain g;
    // For example, coarse 12 and fine 0 give a ratio of 2 and a step of -1. The delay shrinks by
    // one sample per sample, so the read point advances two samples per output sample, an octave
    // up.
    const auto ratio = std::pow (2.0f, ((float) coarse + fine) / 12.0f);
    // At 48 kHz, a delay of 10 ms gives a centre of 480 samples. A grain of 0.75 gives a
    // half-width of 360, so the window is 120..840. Because grain is at most 1, lo is never
    // negative.
    const auto centre = (float) rate * delayMs / 1000.0f;
    const auto half = grain * centre;
    g.lo = centre - half;
    g.hi = centre + half;
    g.step = 1.0f - ratio;
    // Shifting up, the tap starts at hi and falls; shifting down, it starts at lo and rises. With
    // no shift, it sits at the centre and never leaves the window.
    g.target = g.step < 0.0f ? g.hi : (g.step > 0.0f ? g.lo : centre);

    // A fade longer than the new tap's run through the window would restart and drop the fading
    // tap; shifting up, the fading tap must also stay at or above delay 0 until it is silent.
    double longest = std::numeric_limits<double>::max();
    const auto speed = std::abs ((double) g.step);

    if (speed > 0.0)
    {
        // The tap covers the window in (hi - lo) / speed samples. In the example above, 720 / 1 =
        // 720.
        longest = std::floor (((double) g.hi - (double) g.lo) / speed);

        if (g.step < 0.0f)
            longest = juce::jmin (longest, std::floor ((double) g.lo / speed));
    }

    const auto wanted = (double) juce::roundToInt (rate * (double) crossFadeMs / 1000.0);
    // A 35 ms fade at 48 kHz asks for 1680 samples, but the example limits it to 120. The floor of
    // 1 keeps the division by crossfadeLength in processBlockUnbypassed away from zero.
    g.crossfadeLength = (int) juce::jmax (1.0, juce::jmin (wanted, longest));
    return g;
}

void PitchShifter::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);

    const ScopedParentLock lock (*this);
    sampleRate = newSampleRate;
    const auto maxBlock = juce::jmax (1, maximumBlockSize);
    delayLine.prepare ({ newSampleRate, (juce::uint32) maxBlock, 2 });
    // The delay line holds one second of samples plus one block.
    delayLine.setMaximumDelayInSamples ((int) std::ceil (newSampleRate) + maxBlock);
    reset();
}

void PitchShifter::reset()
{
    const ScopedParentLock lock (*this);
    delayLine.reset();
    // Since step is always below 1, -1 plus one step lies below every window. The first sample
    // after a reset therefore moves the tap to the jump target and starts a fade from the unset
    // tap.
    tapDelay = -1.0f;
    crossfading = false;
}

void PitchShifter::processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto numSamples = buffer.getNumSamples();
    buffer.setNotClear();

    if (numSamples <= 0 || buffer.getNumChannels() < 2)
        return;

    const auto grain = makeGrain (sampleRate, delay->get(), shiftCoarse->get(), shiftFine->get(), grainSize->get(), crossFade->get());
    // Parameters are read once per block. A new length also applies to a fade already in progress,
    // which is why gNew is clamped.
    crossfadeLength = grain.crossfadeLength;

    float* channels[] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };

    for (int i = 0; i < numSamples; ++i)
    {
        // A fade that a shorter new length overtook ends at full weight, not beyond it.
        const auto gNew = crossfading ? juce::jmin (1.0f, (float) crossfadeCounter / (float) crossfadeLength) : 1.0f;
        const auto gOld = 1.0f - gNew;

        for (int ch = 0; ch < 2; ++ch)
        {
            delayLine.pushSample (ch, channels[ch][i]);
            // A negative delay keeps the delay last read (the delay line's own rule).
            const auto old = crossfading ? delayLine.popSample (ch, fadingTapDelay, false) : 0.0f;
            // Only this pop advances the delay line's read pointer, so each sample advances it
            // exactly once, whether or not a fade is running.
            const auto current = delayLine.popSample (ch, tapDelay, true);
            channels[ch][i] = gOld * old + gNew * current;
        }

        if (crossfading)
        {
            // The fading tap keeps the same step, so it goes on sounding at the same pitch while
            // it fades out.
            fadingTapDelay += grain.step;

            if (++crossfadeCounter >= crossfadeLength)
                crossfading = false;
        }

        tapDelay += grain.step;

        // The window is checked after the step, so the tap that leaves is the one that starts
        // fading.
        if (tapDelay < grain.lo || tapDelay > grain.hi)
        {
            crossfading = true;
            crossfadeCounter = 0;
            fadingTapDelay = tapDelay;
            tapDelay = grain.target;
        }
    }
}

} // namespace qzfx
