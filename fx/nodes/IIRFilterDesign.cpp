/*
 * Turns filter settings into cascades of first- and second-order sections normalised to a0 = 1,
 * built from JUCE's array coefficient makers so that no memory is allocated. designCascade clamps
 * the cutoff, turns the slope into an order capped at twice maximumSections, then picks a design
 * by type; add drops any section beyond the cascade's capacity. toCoefficients turns a cascade
 * into JUCE coefficient objects, and magnitudeAt evaluates a cascade's response directly.
 */
#include "fx/nodes/IIRFilterDesign.h"

#include "fx/nodes/IIRFilter.h"

#include <cmath>
#include <complex>

namespace qzfx::iirdesign
{

float limitCutoff (float cutoff, double sampleRate) noexcept
{
    // The lower bound is 0.001 Hz and the upper is 0.49 of the rate; at 44100 Hz a cutoff of 30000
    // Hz becomes 21609 Hz.
    return (float) juce::jlimit (1.0e-3, sampleRate * maximumCutoffRatio, (double) cutoff);
}

int orderForSlope (float slope) noexcept
{
    // A slope of 24 gives order 4; a slope of zero or below still gives order 1.
    return juce::jmax (1, juce::roundToInt (slope / 6.0f));
}

bool Section::operator== (const Section& other) const noexcept
{
    // Exact float comparison. Comparing the order keeps a first-order section from matching a
    // second-order one whose b2 and a2 are zero.
    return order == other.order && b0 == other.b0 && b1 == other.b1 && b2 == other.b2 && a1 == other.a1 && a2 == other.a2;
}

namespace
{
using Arrays = juce::dsp::IIR::ArrayCoefficients<float>;

float linearGain (float gainDb) noexcept
{
    // At -100 dB or below the gain is zero, then floored at 1e-15 so the peak and shelf makers
    // always get a positive gain.
    const auto g = gainDb <= -100.0f ? 0.0f : std::pow (10.0f, gainDb / 20.0f);
    return juce::jmax (g, 1.0e-15f);
}

// Normalised by a0 as JUCE's coefficient objects are, so both give the same numbers.
Section firstOrder (const std::array<float, 4>& v) noexcept
{
    // The first-order array is laid out b0, b1, a0, a1; a zero a0 yields all-zero coefficients
    // instead of a division by zero.
    const auto a0Inv = v[2] != 0.0f ? 1.0f / v[2] : 0.0f;
    Section s;
    s.order = 1;
    s.b0 = v[0] * a0Inv;
    s.b1 = v[1] * a0Inv;
    s.a1 = v[3] * a0Inv;
    return s;
}

Section secondOrder (const std::array<float, 6>& v) noexcept
{
    const auto a0Inv = v[3] != 0.0f ? 1.0f / v[3] : 0.0f;
    Section s;
    s.order = 2;
    s.b0 = v[0] * a0Inv;
    s.b1 = v[1] * a0Inv;
    s.b2 = v[2] * a0Inv;
    s.a1 = v[4] * a0Inv;
    s.a2 = v[5] * a0Inv;
    return s;
}

void add (Cascade& cascade, const Section& section) noexcept
{
    // Sections past maximumSections are dropped. designCascade caps the order at 10, so order 10
    // fills exactly five sections.
    if (cascade.numSections < maximumSections)
        cascade.sections[(size_t) cascade.numSections++] = section;
}

Section passSection (bool low, double rate, float fc, float q) noexcept
{
    return secondOrder (low ? Arrays::makeLowPass (rate, fc, q) : Arrays::makeHighPass (rate, fc, q));
}

Section firstOrderPass (bool low, double rate, float fc) noexcept
{
    return firstOrder (low ? Arrays::makeFirstOrderLowPass (rate, fc) : Arrays::makeFirstOrderHighPass (rate, fc));
}

void plainPass (Cascade& cascade, bool low, double rate, float fc, float q, int order) noexcept
{
    // Order 5 gives one first-order section followed by two copies of one second-order section.
    if (order % 2 == 1)
        add (cascade, firstOrderPass (low, rate, fc));

    if (order >= 2)
    {
        const auto section = passSection (low, rate, fc, q);

        for (int i = 0; i < order / 2; ++i)
            add (cascade, section);
    }
}

// JUCE's high-order Butterworth design (FilterDesign), section by section.
void butterworth (Cascade& cascade, bool low, double rate, float fc, int order) noexcept
{
    const auto pi = juce::MathConstants<double>::pi;

    if (order % 2 == 1)
    {
        add (cascade, firstOrderPass (low, rate, fc));

        for (int i = 0; i < order / 2; ++i)
            add (cascade, passSection (low, rate, fc, static_cast<float> (1.0 / (2.0 * std::cos ((i + 1.0) * pi / order)))));
    }
    else
    {
        for (int i = 0; i < order / 2; ++i)
            add (cascade, passSection (low, rate, fc, static_cast<float> (1.0 / (2.0 * std::cos ((2.0 * i + 1.0) * pi / (order * 2.0))))));
    }
}
} // namespace

Cascade designCascade (const Settings& s) noexcept
{
    const auto rate = s.sampleRate;
    const auto fc = limitCutoff (s.cutoff, rate);
    // A slope of 72 asks for order 12, which is designed as order 10.
    const auto order = juce::jmin (2 * maximumSections, orderForSlope (s.slope));
    Cascade cascade;

    switch (s.type)
    {
        case IIRFilter::LowPass:             plainPass (cascade, true, rate, fc, s.q, order); break;
        case IIRFilter::HighPass:            plainPass (cascade, false, rate, fc, s.q, order); break;
        case IIRFilter::LowPassButterworth:  butterworth (cascade, true, rate, fc, order); break;
        case IIRFilter::HighPassButterworth: butterworth (cascade, false, rate, fc, order); break;
        case IIRFilter::LowShelf:            add (cascade, secondOrder (Arrays::makeLowShelf (rate, fc, s.q, linearGain (s.gainDb)))); break;
        case IIRFilter::HighShelf:           add (cascade, secondOrder (Arrays::makeHighShelf (rate, fc, s.q, linearGain (s.gainDb)))); break;
        // Any type not listed falls back to the peak design.
        case IIRFilter::Peak:
        default:                             add (cascade, secondOrder (Arrays::makePeakFilter (rate, fc, s.q, linearGain (s.gainDb)))); break;
    }

    return cascade;
}

Sections design (const Settings& s)
{
    return toCoefficients (designCascade (s));
}

Sections toCoefficients (const Cascade& cascade)
{
    Sections sections;

    for (int i = 0; i < cascade.numSections; ++i)
    {
        const auto& c = cascade.sections[(size_t) i];

        // Repeated sections share one object, matching the copies made by plainPass.
        if (i > 0 && c == cascade.sections[(size_t) i - 1])
            sections.add (sections.getLast());
        else if (c.order == 1)
            sections.add (new Coefficients (c.b0, c.b1, 1.0f, c.a1));
        else
            sections.add (new Coefficients (c.b0, c.b1, c.b2, 1.0f, c.a1, c.a2));
    }

    return sections;
}

double magnitudeAt (const Cascade& cascade, double frequency, double sampleRate) noexcept
{
    using Complex = std::complex<double>;
    // z1 = e^(-jω) with ω = 2πf / sampleRate; z2 is its square, used only by second-order
    // sections.
    const auto z1 = std::exp (Complex (0.0, -juce::MathConstants<double>::twoPi * frequency / sampleRate));
    const auto z2 = z1 * z1;
    double magnitude = 1.0;

    for (int i = 0; i < cascade.numSections; ++i)
    {
        const auto& c = cascade.sections[(size_t) i];
        const auto numerator = (double) c.b0 + (double) c.b1 * z1 + (c.order == 2 ? (double) c.b2 * z2 : Complex());
        const auto denominator = 1.0 + (double) c.a1 * z1 + (c.order == 2 ? (double) c.a2 * z2 : Complex());
        // The cascade's magnitude is the product of each section's |H(z)|.
        magnitude *= std::abs (numerator / denominator);
    }

    return magnitude;
}

} // namespace qzfx::iirdesign
