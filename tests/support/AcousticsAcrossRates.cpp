// The same reverb at different sample rates: test signals made and figures taken in seconds, hertz
// and dB, so that a figure at one rate compares with the figure at another.

#include "Acoustics.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace lumidra::acoustics
{

juce::AudioBuffer<float> bandLimitedNoise (double sampleRate, double seconds, double rmsDb, juce::int64 seed)
{
    // Tones at the same frequencies and phases whatever the rate (64 to an octave, equal power
    // in every octave, random phases per channel): the same signal in seconds at every rate, so
    // that two rates compare without the spread of two noise draws.
    const auto length = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    juce::Random random (seed);
    std::vector<double> sum ((size_t) length);

    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill (sum.begin(), sum.end(), 0.0);

        for (double hz = 100.0; hz <= 8000.0; hz *= std::pow (2.0, 1.0 / 64.0))
        {
            const auto step = std::polar (1.0, juce::MathConstants<double>::twoPi * hz / sampleRate);
            auto phasor = std::polar (1.0, juce::MathConstants<double>::twoPi * random.nextDouble());

            for (int i = 0; i < length; ++i)
            {
                sum[(size_t) i] += phasor.imag();
                phasor *= step;
            }
        }

        double power = 0.0;
        for (auto x : sum)
            power += x * x;

        const auto gain = std::pow (10.0, rmsDb / 20.0) / std::sqrt (std::max (1.0e-30, power / length));
        for (int i = 0; i < length; ++i)
            out.setSample (ch, i, (float) (sum[(size_t) i] * gain));
    }

    return out;
}

juce::AudioBuffer<float> toneBurst (double sampleRate, double hz, double burstSeconds, double totalSeconds)
{
    const auto length = (int) std::lround (totalSeconds * sampleRate);
    const auto burst = std::min (length, (int) std::lround (burstSeconds * sampleRate));
    const auto ramp = std::max (1, (int) std::lround (0.005 * sampleRate));
    juce::AudioBuffer<float> out (2, length);
    out.clear();

    for (int i = 0; i < burst; ++i)
    {
        const auto edge = std::min (i, burst - 1 - i);
        const auto window = edge >= ramp ? 1.0 : 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * edge / ramp);
        const auto x = (float) (0.5 * window * std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate));
        out.setSample (0, i, x);
        out.setSample (1, i, x);
    }

    return out;
}

const std::vector<double>& octaveCentres()
{
    static const std::vector<double> centres { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };
    return centres;
}

namespace
{
double energyPerSecondDb (const juce::AudioBuffer<float>& b, int start, int length, double sampleRate)
{
    double sum = 0.0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = start; i < std::min (b.getNumSamples(), start + length); ++i)
            sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return 10.0 * std::log10 (sum / sampleRate + 1.0e-30);
}

// One channel band-limited to 100 Hz - 8 kHz without phase shift: a mask in the frequency domain
// with raised-cosine edges (50-100 Hz, 8-9.2 kHz), the same in hertz at every rate.
std::vector<float> zeroPhaseBand (const float* samples, int length, double sampleRate)
{
    int order = 1;
    while ((1 << order) < 2 * length)
        ++order;
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) 2 * (size_t) size, 0.0f);
    std::copy (samples, samples + length, data.begin());
    fft.performRealOnlyForwardTransform (data.data(), true);

    const auto edge = [] (double x) { return x <= 0.0 ? 0.0 : x >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * x); };
    for (int k = 0; k <= size / 2; ++k)
    {
        const auto hz = k * sampleRate / size;
        const auto gain = (float) (edge ((hz - 50.0) / 50.0) * edge ((9200.0 - hz) / 1200.0));
        data[(size_t) 2 * (size_t) k] *= gain;
        data[(size_t) 2 * (size_t) k + 1] *= gain;
    }

    fft.performRealOnlyInverseTransform (data.data());
    data.resize ((size_t) length);
    return data;
}
} // namespace

std::vector<std::vector<float>> fineBand (const juce::AudioBuffer<float>& ir, int length, double sampleRate)
{
    // The band ends below 0.84 of the lowest rate's Nyquist, so a Kaiser-windowed sinc of 16 zero
    // crossings each side reads between the samples to well under 0.1 %.
    constexpr int halfWidth = 16, steps = 1024;
    static const auto kernel = []
    {
        const auto i0 = [] (double x)
        {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 50; ++k)
            {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };
        std::vector<double> table ((size_t) (halfWidth * steps + 2), 0.0);
        for (size_t i = 0; i + 1 < table.size(); ++i)
        {
            const auto x = (double) i / steps, r = x / halfWidth;
            const auto sinc = i == 0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
            table[i] = r < 1.0 ? sinc * i0 (8.0 * std::sqrt (1.0 - r * r)) / i0 (8.0) : 0.0;
        }
        return table;
    }();

    // The band's ring reaches a few milliseconds past the end: cut 30 ms later.
    const auto cut = std::min (ir.getNumSamples(), length + (int) (0.03 * sampleRate));
    const auto points = (int) std::floor ((length - 1) * fineRate / sampleRate) + 1;
    std::vector<std::vector<float>> fine;

    for (int ch = 0; ch < ir.getNumChannels(); ++ch)
    {
        const auto band = zeroPhaseBand (ir.getReadPointer (ch), cut, sampleRate);
        auto& out = fine.emplace_back ((size_t) std::max (0, points), 0.0f);

        for (int m = 0; m < points; ++m)
        {
            const auto position = m * sampleRate / fineRate;
            const auto centre = (int) std::floor (position);
            double sum = 0.0;
            for (int i = std::max (0, centre - halfWidth + 1); i <= std::min (cut - 1, centre + halfWidth); ++i)
            {
                const auto x = std::abs (position - i) * steps;
                const auto j = (size_t) x;
                sum += band[(size_t) i] * (kernel[j] + (x - (double) j) * (kernel[j + 1] - kernel[j]));
            }
            // A sample of a response made at a rate stands for 1 / rate seconds of it.
            out[(size_t) m] = (float) (sum * sampleRate);
        }
    }

    return fine;
}

void measureImpulseResponse (RateFigures& figures, const juce::AudioBuffer<float>& ir)
{
    const auto rate = figures.sampleRate;
    const auto n = ir.getNumSamples();

    // The band both rates share: what lies above 8 kHz differs by design (Nyquist).
    std::vector<std::vector<float>> band;
    double energy = 0.0;
    for (int ch = 0; ch < ir.getNumChannels(); ++ch)
    {
        band.push_back (bandPass (ir.getReadPointer (ch), n, rate, 100.0, 8000.0));
        for (auto x : band.back())
            energy += (double) x * x;
    }
    // A response's samples stand for 1 / rate seconds each: its energy times the rate is its
    // mean power gain over the band, what noise in that band hears of it.
    figures.impulseDb = 10.0 * std::log10 (energy * rate + 1.0e-30);

    std::vector<float> envelope ((size_t) n, 0.0f);
    for (const auto& b : band)
        for (size_t i = 0; i < b.size(); ++i)
            envelope[i] = std::max (envelope[i], std::abs (b[i]));

    const auto peak = envelope.empty() ? 0.0f : *std::max_element (envelope.begin(), envelope.end());
    int onset = 0;
    while (onset < n && envelope[(size_t) onset] <= 0.01f * peak)
        ++onset;
    onset = std::min (onset, n - 1);
    figures.onsetMs = 1000.0 * onset / rate;

    juce::AudioBuffer<float> tail (ir.getNumChannels(), n - onset);
    for (int ch = 0; ch < ir.getNumChannels(); ++ch)
        tail.copyFrom (ch, 0, ir, ch, onset, n - onset);
    figures.t30 = reverbTime (tail, rate);

    // Reflections are found on one fine grid at every rate, in the response band-limited without
    // phase shift: a peak's place then depends on the sound alone, not on where the samples fall
    // (between them a crest can be 30 % higher than either at low rates) nor on how a filter
    // designed at each rate bends the phase and the highs.
    figures.early = fineBand (ir, std::min (n, onset + (int) (0.12 * rate)), rate);
    const auto fine = [] (double ms) { return (int) std::lround (ms * fineRate / 1000.0); };
    std::vector<float> peaks (figures.early.empty() ? 0 : figures.early[0].size(), 0.0f);
    for (const auto& b : figures.early)
        for (size_t i = 0; i < b.size(); ++i)
            peaks[i] = std::max (peaks[i], std::abs (b[i]));

    // The strongest peaks of the first 100 ms, each blanking 1.5 ms either side of it.
    const auto begin = fine (figures.onsetMs);
    const auto end = std::min ((int) peaks.size(), fine (figures.onsetMs + 100.0));
    const auto guard = fine (1.5);
    figures.reflectionsMs.clear();
    for (int k = 0; k < 8; ++k)
    {
        int best = -1;
        for (int i = begin; i < end; ++i)
            if (peaks[(size_t) i] > 0.0f && (best < 0 || peaks[(size_t) i] > peaks[(size_t) best]))
                best = i;
        if (best < 0)
            break;
        figures.reflectionsMs.push_back (1000.0 * best / fineRate);
        for (int i = std::max (begin, best - guard); i < std::min (end, best + guard + 1); ++i)
            peaks[(size_t) i] = 0.0f;
    }
}

RateFigures measureAtRate (const Renderer& render, double sampleRate, double irSeconds)
{
    RateFigures figures;
    figures.sampleRate = sampleRate;

    auto impulse = juce::AudioBuffer<float> (2, (int) std::lround (irSeconds * sampleRate));
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    impulse.setSample (1, 0, 1.0f);
    measureImpulseResponse (figures, render (impulse));

    // Steady noise: the second and third second, when both rates have built up alike.
    const auto noise = bandLimitedNoise (sampleRate, 3.0, -20.0, 38);
    const auto wet = render (noise);
    const auto start = (int) std::lround (1.0 * sampleRate), length = noise.getNumSamples() - start;
    figures.noiseDb = energyPerSecondDb (wet, start, length, sampleRate) - energyPerSecondDb (noise, start, length, sampleRate);

    const auto wetMono = mono (wet, start, length), dryMono = mono (noise, start, length);
    figures.octaveDb.clear();
    for (auto centre : octaveCentres())
    {
        const auto lo = centre / std::sqrt (2.0), hi = centre * std::sqrt (2.0);
        figures.octaveDb.push_back (bandMeanSquareDb (wetMono, sampleRate, lo, hi) - bandMeanSquareDb (dryMono, sampleRate, lo, hi));
    }

    const auto burst = toneBurst (sampleRate, 1000.0, 0.5, 2.5);
    const auto toneWet = render (burst);
    figures.toneDb = energyPerSecondDb (toneWet, 0, toneWet.getNumSamples(), sampleRate)
                   - energyPerSecondDb (burst, 0, burst.getNumSamples(), sampleRate);
    return figures;
}

double reflectionOffsetMs (const RateFigures& reference, const RateFigures& figures)
{
    // Each reflection is matched by its neighbourhood, not by its crest: the lag within a
    // millisecond at which the response here best correlates with 2 ms either side of the
    // reference's. Near-equal crests that trade places leave the lag at 0; a reflection that
    // moved moves the whole neighbourhood, and the lag with it.
    const auto window = (int) std::lround (0.002 * fineRate), reach = (int) std::lround (0.001 * fineRate);
    const auto channels = std::min (reference.early.size(), figures.early.size());
    double worst = 0.0;

    for (size_t k = 0; k < std::min<size_t> (4, reference.reflectionsMs.size()); ++k)
    {
        const auto centre = (int) std::lround (reference.reflectionsMs[k] * fineRate / 1000.0);
        double best = -2.0;
        int bestLag = reach + 1;

        for (int lag = -reach; lag <= reach; ++lag)
        {
            double product = 0.0, referenceEnergy = 0.0, energy = 0.0;

            for (size_t ch = 0; ch < channels; ++ch)
            {
                const auto& r = reference.early[ch];
                const auto& f = figures.early[ch];

                for (int i = centre - window; i <= centre + window; ++i)
                {
                    const auto j = i + lag;
                    if (i < 0 || j < 0 || i >= (int) r.size() || j >= (int) f.size())
                        continue;
                    product += (double) r[(size_t) i] * f[(size_t) j];
                    referenceEnergy += (double) r[(size_t) i] * r[(size_t) i];
                    energy += (double) f[(size_t) j] * f[(size_t) j];
                }
            }

            const auto correlation = product / std::sqrt (referenceEnergy * energy + 1.0e-30);
            if (correlation > best)
            {
                best = correlation;
                bestLag = lag;
            }
        }

        worst = std::max (worst, 1000.0 * std::abs (bestLag) / fineRate);
    }

    return worst;
}

} // namespace lumidra::acoustics
