#pragma once

// Test signals and the levels of stereo renders, for the host tests (any thread).

#include <juce_audio_basics/juce_audio_basics.h>

namespace lumidra::host
{

/** Silence, then an impulse of this height on both channels at sample leadIn, then silence for
    the rest of the length (leadIn + length samples in all). */
juce::AudioBuffer<float> impulseAfter (int leadIn, int length, float height);

/** Stereo, 0.6 s long: an impulse of this height on sample 0, then noise of peak 0.3 (seed 3)
    from noiseStart to noiseEnd seconds, silence elsewhere: a plug-in's start and a steady input. */
juce::AudioBuffer<float> impulseThenNoise (double sampleRate, float height, double noiseStart, double noiseEnd);

/** The RMS of both channels together over samples [start, start + length) (to the end when
    length is negative). */
double stereoRms (const juce::AudioBuffer<float>& buffer, int start = 0, int length = -1);

/** A level in dB, -400 for silence. */
double decibels (double gain);

/** stereoRms in dB. */
double rmsDb (const juce::AudioBuffer<float>& buffer, int start = 0, int length = -1);

/** How far the difference of two renders lies below the reference's level, in dB. */
double nullDb (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& other);

} // namespace lumidra::host
