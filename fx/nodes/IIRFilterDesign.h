#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

/** Filter design apart from filter state: the cascades the IIRFilter node runs, as plain
    functions of the settings. Any thread. designCascade allocates nothing (the node designs on
    whatever thread changes a setting, the audio thread included); design returns JUCE's
    coefficient objects and allocates. */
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

/** The most sections a cascade holds: slope 60 dB/octave, order 10. Orders above are designed
    as order 10. */
constexpr int maximumSections = 5;

/** One section with a0 = 1: first order (b0, b1, a1) or second order (b0, b1, b2, a1, a2). */
struct Section
{
    int order = 2;
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

    bool operator== (const Section& other) const noexcept;
};

/** A cascade in processing order, held by value. */
struct Cascade
{
    int numSections = 0;
    std::array<Section, maximumSections> sections {};
};

/** The sections in processing order, as plain values (the same numbers as design). */
Cascade designCascade (const Settings& settings) noexcept;

/** The sections in processing order. LowPass/HighPass: a first-order section for an odd order,
    then order / 2 copies of one shared second-order section with the given Q; the Butterworth
    types: JUCE's high-order Butterworth design; Peak and the shelves: one section. */
Sections design (const Settings& settings);

/** JUCE's coefficient objects for a cascade; consecutive equal sections share one object. */
Sections toCoefficients (const Cascade& cascade);

/** The magnitude of a cascade at a frequency. */
double magnitudeAt (const Cascade& cascade, double frequency, double sampleRate) noexcept;

} // namespace qzfx::iirdesign
