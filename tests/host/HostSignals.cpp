/*
 * Builds stereo test signals and measures their level in decibels. stereoRms underlies rmsDb, and
 * nullDb uses rmsDb to compare two renders of the same signal.
 */
#include "HostSignals.h"

#include <cmath>

namespace lumidra::host
{

// The buffer holds leadIn silent samples, then the impulse at index leadIn on both channels,
// length samples in all from there.
juce::AudioBuffer<float> impulseAfter (int leadIn, int length, float height)
{
    juce::AudioBuffer<float> b (2, leadIn + length);
    b.clear();
    b.setSample (0, leadIn, height);
    b.setSample (1, leadIn, height);
    return b;
}

// The buffer is always 0.6 s long. Noise of peak 0.3 from seed 3 fills [noiseStart, noiseEnd)
// seconds; for example, 48000 Hz with 0.1 to 0.3 gives samples 4800 to 14399. A noiseStart of 0
// overwrites the impulse.
juce::AudioBuffer<float> impulseThenNoise (double sampleRate, float height, double noiseStart, double noiseEnd)
{
    juce::AudioBuffer<float> b (2, (int) (0.6 * sampleRate));
    b.clear();
    b.setSample (0, 0, height);
    b.setSample (1, 0, height);

    juce::Random r (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = (int) (noiseStart * sampleRate); i < (int) (noiseEnd * sampleRate); ++i)
            b.setSample (ch, i, 0.3f * (2.0f * r.nextFloat() - 1.0f));
    return b;
}

// A negative length measures from start to the end. The mean is taken over both channels, and a
// length of zero gives 0 rather than dividing by zero.
double stereoRms (const juce::AudioBuffer<float>& b, int start, int length)
{
    if (length < 0)
        length = b.getNumSamples() - start;

    double sum = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = start; i < start + length; ++i)
            sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return std::sqrt (sum / (2.0 * juce::jmax (1, length)));
}

double decibels (double x)
{
    // Any non-positive value maps to a -400 dB floor instead of minus infinity.
    return x > 0.0 ? 20.0 * std::log10 (x) : -400.0;
}

double rmsDb (const juce::AudioBuffer<float>& b, int start, int length)
{
    return decibels (stereoRms (b, start, length));
}

// Gives the difference level relative to the reference: a difference half as loud as the reference
// gives about -6 dB, and identical buffers sit near the -400 dB floor.
double nullDb (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& other)
{
    juce::AudioBuffer<float> difference (reference);
    for (int ch = 0; ch < 2; ++ch)
        difference.addFrom (ch, 0, other, ch, 0, reference.getNumSamples(), -1.0f);
    return rmsDb (difference) - rmsDb (reference);
}

} // namespace lumidra::host
