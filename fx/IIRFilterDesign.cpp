/*
 * Turns filter Settings into coefficient sections in processing order. design clamps the cutoff
 * and converts the slope to an order, then picks a builder by type: plainPass, butterworth, or a
 * single shelf or peak section. Only peak and shelves convert their dB gain to linear.
 */
#include "fx/IIRFilterDesign.h"

#include "fx/IIRFilter.h"

#include <cmath>

namespace qzfx::iirdesign
{

float limitCutoff (float cutoff, double sampleRate) noexcept
{
    // Clamped to 0.001 Hz up to 0.49 of the rate; at 48000 Hz a 30000 Hz request becomes 23520 Hz.
    return (float) juce::jlimit (1.0e-3, sampleRate * maximumCutoffRatio, (double) cutoff);
}

int orderForSlope (float slope) noexcept
{
    // 24 dB/oct gives order 4; zero or negative slopes still give order 1.
    return juce::jmax (1, juce::roundToInt (slope / 6.0f));
}

namespace
{
float linearGain (float gainDb) noexcept
{
    // -100 dB or less means silence, but the floor keeps the gain passed to the section makers
    // above zero.
    const auto g = gainDb <= -100.0f ? 0.0f : std::pow (10.0f, gainDb / 20.0f);
    return juce::jmax (g, 1.0e-15f);
}

Sections plainPass (bool low, double rate, float fc, float q, int order)
{
    Sections sections;

    // Order 5 gives one first-order section, then two entries pointing at the same second-order
    // coefficients.
    if (order % 2 == 1)
        sections.add (low ? Coefficients::makeFirstOrderLowPass (rate, fc)
                          : Coefficients::makeFirstOrderHighPass (rate, fc));

    if (order >= 2)
    {
        // One coefficient object shared by every second-order section.
        auto shared = low ? Coefficients::makeLowPass (rate, fc, q) : Coefficients::makeHighPass (rate, fc, q);

        for (int i = 0; i < order / 2; ++i)
            sections.add (shared);
    }

    return sections;
}

Sections butterworth (bool low, double rate, float fc, int order)
{
    using Design = juce::dsp::FilterDesign<float>;
    Sections sections;

    for (auto& c : low ? Design::designIIRLowpassHighOrderButterworthMethod (fc, rate, order)
                       : Design::designIIRHighpassHighOrderButterworthMethod (fc, rate, order))
        sections.add (c);

    return sections;
}
} // namespace

Sections design (const Settings& s)
{
    const auto rate = s.sampleRate;
    const auto fc = limitCutoff (s.cutoff, rate);
    const auto order = orderForSlope (s.slope);

    switch (s.type)
    {
        case IIRFilter::LowPass:             return plainPass (true, rate, fc, s.q, order);
        case IIRFilter::HighPass:            return plainPass (false, rate, fc, s.q, order);
        case IIRFilter::LowPassButterworth:  return butterworth (true, rate, fc, order);
        case IIRFilter::HighPassButterworth: return butterworth (false, rate, fc, order);
        case IIRFilter::LowShelf:            return { Coefficients::makeLowShelf (rate, fc, s.q, linearGain (s.gainDb)) };
        case IIRFilter::HighShelf:           return { Coefficients::makeHighShelf (rate, fc, s.q, linearGain (s.gainDb)) };
        case IIRFilter::Peak:
        // Any unlisted type value also falls back to a peak section.
        default:                             return { Coefficients::makePeakFilter (rate, fc, s.q, linearGain (s.gainDb)) };
    }
}

} // namespace qzfx::iirdesign
