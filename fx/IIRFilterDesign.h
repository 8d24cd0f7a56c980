#pragma once

#include <juce_dsp/juce_dsp.h>

/** Filter design apart from filter state: the cascades the IIRFilter node runs, as plain
    functions of the settings. Any thread; they allocate (the node designs off the audio path). */
namespace qzfx::iirdesign
{

using Coefficients = juce::dsp::IIR::Coefficients<float>;
using Sections = juce::Array<Coefficients::Ptr>;

/** Above this share of the sample rate the section designs lose their poles to rounding (the
    bilinear prewarp goes to infinity at Nyquist), so cutoffs are kept just below it. */
constexpr double maximumCutoffRatio = 0.49;

struct Settings
{
    int type = 0;                /** an IIRFilter::Type */
    double sampleRate = 44100.0;
    float cutoff = 1000.0f;      /** Hz; limited to 0.001 Hz .. maximumCutoffRatio × rate */
    float slope = 12.0f;         /** dB/octave, in steps of 6 (one order each); at least 6 */
    float q = 0.70710678f;
    float gainDb = 0.0f;         /** peak and shelves; -100 dB or less is silence */
};

/** The cutoff actually designed with. */
float limitCutoff (float cutoff, double sampleRate) noexcept;

/** The filter order a slope asks for: slope / 6, at least 1. */
int orderForSlope (float slope) noexcept;

/** The sections in processing order. LowPass/HighPass: a first-order section for an odd order,
    then order / 2 copies of one shared second-order section with the given Q; the Butterworth
    types: JUCE's high-order Butterworth design; Peak and the shelves: one section. */
Sections design (const Settings& settings);

} // namespace qzfx::iirdesign
