#include "Acoustics.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>

namespace lumidra::acoustics
{

std::vector<float> bandPass (const float* samples, int numSamples, double sampleRate, double lowHz, double highHz)
{
    using Filter = juce::dsp::IIR::Filter<float>;
    using Coeffs = juce::dsp::IIR::Coefficients<float>;

    Filter hp1, hp2, lp1, lp2;
    hp1.coefficients = hp2.coefficients = Coeffs::makeHighPass (sampleRate, lowHz);
    lp1.coefficients = lp2.coefficients = Coeffs::makeLowPass (sampleRate, std::min (highHz, 0.45 * sampleRate));

    std::vector<float> out ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = lp2.processSample (lp1.processSample (hp2.processSample (hp1.processSample (samples[i]))));
    return out;
}

std::vector<double> energyDecayCurve (const std::vector<float>& samples)
{
    std::vector<double> edc (samples.size());
    double sum = 0.0;
    for (size_t i = samples.size(); i-- > 0;)
    {
        sum += (double) samples[i] * samples[i];
        edc[i] = sum;
    }

    const auto total = edc.empty() ? 0.0 : edc[0];
    for (auto& e : edc)
        e = (total > 0.0 && e > 0.0) ? 10.0 * std::log10 (e / total) : -300.0;
    return edc;
}

static double fitDecay (const std::vector<double>& edc, double sampleRate, double top, double bottom)
{
    int start = -1, end = -1;
    for (size_t i = 0; i < edc.size(); ++i)
    {
        if (start < 0 && edc[i] <= top)
            start = (int) i;
        if (edc[i] <= bottom)
        {
            end = (int) i;
            break;
        }
    }

    if (start < 0 || end <= start + 2)
        return 0.0;

    // Least-squares line through the curve between the two levels.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const int n = end - start + 1;
    for (int i = start; i <= end; ++i)
    {
        const double x = i / sampleRate, y = edc[(size_t) i];
        sx += x; sy += y; sxx += x * x; sxy += x * y;
    }
    const auto slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

double decayTime (const std::vector<double>& edcDb, double sampleRate)
{
    // The tail of a backward integral bends down at the end of the data; only trust levels
    // reached well before the last 5 % of the signal.
    std::vector<double> trimmed (edcDb.begin(), edcDb.begin() + (long) (edcDb.size() * 0.95));
    if (auto t30 = fitDecay (trimmed, sampleRate, -5.0, -35.0); t30 > 0.0)
        return t30;
    return fitDecay (trimmed, sampleRate, -5.0, -25.0);
}

std::vector<float> mono (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    if (length < 0)
        length = buffer.getNumSamples() - start;
    std::vector<float> out ((size_t) length, 0.0f);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < length; ++i)
            out[(size_t) i] += buffer.getSample (ch, start + i);
    return out;
}

std::vector<float> channel (const juce::AudioBuffer<float>& buffer, int ch, int start, int length)
{
    if (length < 0)
        length = buffer.getNumSamples() - start;
    std::vector<float> out ((size_t) length);
    for (int i = 0; i < length; ++i)
        out[(size_t) i] = buffer.getSample (ch, start + i);
    return out;
}

double reverbTime (const juce::AudioBuffer<float>& ir, double sampleRate, double lowHz, double highHz)
{
    // Channels are measured apart and averaged: their sum would cancel partly.
    double sum = 0.0;
    int count = 0;
    for (int ch = 0; ch < ir.getNumChannels(); ++ch)
    {
        const auto band = bandPass (ir.getReadPointer (ch), ir.getNumSamples(), sampleRate, lowHz, highHz);
        if (const auto t = decayTime (energyDecayCurve (band), sampleRate); t > 0.0)
        {
            sum += t;
            ++count;
        }
    }
    return count > 0 ? sum / count : 0.0;
}

std::vector<double> echoDensityProfile (const std::vector<float>& samples, double sampleRate, double windowMs, int hop)
{
    const auto window = std::max (8, (int) (windowMs * 0.001 * sampleRate));
    std::vector<double> weights ((size_t) window);
    for (int i = 0; i < window; ++i)
        weights[(size_t) i] = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (i + 0.5) / window);
    const auto weightSum = std::accumulate (weights.begin(), weights.end(), 0.0);
    for (auto& w : weights)
        w /= weightSum;

    const auto erfcNorm = 1.0 / std::erfc (1.0 / std::sqrt (2.0));
    std::vector<double> profile;

    for (int centre = 0; centre < (int) samples.size(); centre += hop)
    {
        const auto first = centre - window / 2;
        double variance = 0.0;
        for (int k = 0; k < window; ++k)
        {
            const auto i = first + k;
            const auto x = (i >= 0 && i < (int) samples.size()) ? (double) samples[(size_t) i] : 0.0;
            variance += weights[(size_t) k] * x * x;
        }
        const auto sigma = std::sqrt (variance);

        double above = 0.0;
        if (sigma > 0.0)
            for (int k = 0; k < window; ++k)
            {
                const auto i = first + k;
                const auto x = (i >= 0 && i < (int) samples.size()) ? (double) samples[(size_t) i] : 0.0;
                if (std::abs (x) > sigma)
                    above += weights[(size_t) k];
            }

        profile.push_back (above * erfcNorm);
    }

    return profile;
}

double timeToEchoDensity (const std::vector<float>& samples, double sampleRate, double threshold)
{
    const int hop = 64;
    const auto profile = echoDensityProfile (samples, sampleRate, 20.0, hop);
    for (size_t i = 0; i < profile.size(); ++i)
        if (profile[i] >= threshold)
            return (double) (i * hop) / sampleRate;
    return -1.0;
}

// Power spectrum of the whole signal, zero-padded to a power of two.
static std::vector<double> powerSpectrum (const std::vector<float>& samples, int& fftSize)
{
    int order = 1;
    while ((1 << order) < (int) samples.size())
        ++order;
    fftSize = 1 << order;

    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) fftSize * 2, 0.0f);
    std::copy (samples.begin(), samples.end(), data.begin());
    fft.performFrequencyOnlyForwardTransform (data.data());

    std::vector<double> power ((size_t) fftSize / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = (double) data[k] * data[k];
    return power;
}

static double bandPowerDb (const std::vector<double>& power, int fftSize, double sampleRate, double lowHz, double highHz)
{
    const auto binHz = sampleRate / fftSize;
    const auto first = std::max<size_t> (1, (size_t) std::ceil (lowHz / binHz));
    const auto last = std::min (power.size() - 1, (size_t) std::floor (highHz / binHz));
    double sum = 0.0;
    for (auto k = first; k <= last; ++k)
        sum += power[k];
    return sum > 0.0 ? 10.0 * std::log10 (sum) : -300.0;
}

std::vector<Band> thirdOctaveSpectrum (const std::vector<float>& samples, double sampleRate, double lowHz, double highHz)
{
    int fftSize = 0;
    const auto power = powerSpectrum (samples, fftSize);

    std::vector<Band> bands;
    for (int n = -20; n <= 20; ++n)
    {
        const auto centre = 1000.0 * std::pow (2.0, n / 3.0);
        if (centre < lowHz * 0.99 || centre > highHz * 1.01)
            continue;
        const auto edge = std::pow (2.0, 1.0 / 6.0);
        bands.push_back ({ centre, bandPowerDb (power, fftSize, sampleRate, centre / edge, centre * edge) });
    }
    return bands;
}

double deviationFromSmoothFit (const std::vector<Band>& bands)
{
    // Least squares of y = a + b x + c x^2, x = log2 (f / 1 kHz).
    const auto n = bands.size();
    if (n < 4)
        return 0.0;

    double s[5] = {}, t[3] = {};
    for (const auto& b : bands)
    {
        const auto x = std::log2 (b.centreHz / 1000.0);
        double p = 1.0;
        for (int k = 0; k < 5; ++k, p *= x)
        {
            s[k] += p;
            if (k < 3)
                t[k] += p * b.levelDb;
        }
    }

    // Solve the 3x3 normal equations by Cramer's rule.
    const double m[3][3] = { { s[0], s[1], s[2] }, { s[1], s[2], s[3] }, { s[2], s[3], s[4] } };
    const auto det3 = [] (const double a[3][3])
    {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1])
             - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
             + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const auto d = det3 (m);
    double coeff[3];
    for (int c = 0; c < 3; ++c)
    {
        double mc[3][3];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                mc[r][k] = (k == c) ? t[r] : m[r][k];
        coeff[c] = det3 (mc) / d;
    }

    double worst = 0.0;
    for (const auto& b : bands)
    {
        const auto x = std::log2 (b.centreHz / 1000.0);
        worst = std::max (worst, std::abs (b.levelDb - (coeff[0] + coeff[1] * x + coeff[2] * x * x)));
    }
    return worst;
}

double bandEnergyDb (const std::vector<float>& samples, double sampleRate, double lowHz, double highHz)
{
    int fftSize = 0;
    const auto power = powerSpectrum (samples, fftSize);
    return bandPowerDb (power, fftSize, sampleRate, lowHz, highHz);
}

double interChannelCorrelation (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    if (buffer.getNumChannels() < 2)
        return 1.0;

    double lr = 0, ll = 0, rr = 0;
    for (int i = start; i < std::min (buffer.getNumSamples(), start + length); ++i)
    {
        const double l = buffer.getSample (0, i), r = buffer.getSample (1, i);
        lr += l * r; ll += l * l; rr += r * r;
    }
    return (ll > 0 && rr > 0) ? lr / std::sqrt (ll * rr) : 0.0;
}

double toneDb (const float* samples, int length, double sampleRate, double hz)
{
    double re = 0.0, im = 0.0, window = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (length - 1));
        const auto phase = 2.0 * juce::MathConstants<double>::pi * hz * i / sampleRate;
        re += w * samples[i] * std::cos (phase);
        im -= w * samples[i] * std::sin (phase);
        window += w;
    }
    return 20.0 * std::log10 (2.0 * std::sqrt (re * re + im * im) / window + 1.0e-20);
}

double pitchSwingCents (const float* samples, int length, double sampleRate, double nominalHz, double frameMs)
{
    const auto tone = bandPass (samples, length, sampleRate, nominalHz / 1.25, nominalHz * 1.25);
    const auto frame = (int) (frameMs * 0.001 * sampleRate);
    const auto settle = (int) (0.02 * sampleRate);   // the band-pass's own start
    std::vector<double> frequencies;

    for (int start = settle; start + frame <= length; start += frame)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (int i = start + 1; i < start + frame; ++i)
        {
            const auto a = tone[(size_t) i - 1], b = tone[(size_t) i];
            if (a < 0.0f && b >= 0.0f)
            {
                const auto at = (double) (i - 1) + (double) a / ((double) a - (double) b);
                if (first < 0.0)
                    first = at;
                last = at;
                ++crossings;
            }
        }
        if (crossings >= 3)
            frequencies.push_back ((crossings - 1) * sampleRate / (last - first));
    }

    if (frequencies.size() < 2)
        return 0.0;
    const auto [low, high] = std::minmax_element (frequencies.begin(), frequencies.end());
    return 0.5 * 1200.0 * std::log2 (*high / *low);
}

double toneLevelSwingDb (const float* samples, int length, double sampleRate, double hz, double frameMs)
{
    const auto frame = (int) (frameMs * 0.001 * sampleRate);
    double low = 1000.0, high = -1000.0;
    for (int start = 0; start + frame <= length; start += frame / 2)
    {
        const auto level = toneDb (samples + start, frame, sampleRate, hz);
        low = std::min (low, level);
        high = std::max (high, level);
    }
    return high > low ? high - low : 0.0;
}

double risingShare (const float* samples, int length, double sampleRate)
{
    const auto frame = std::max (1, (int) (0.002 * sampleRate));
    std::vector<double> energy ((size_t) (length / frame), 0.0);
    for (size_t f = 0; f < energy.size(); ++f)
        for (int i = 0; i < frame; ++i)
            energy[f] += (double) samples[(int) f * frame + i] * samples[(int) f * frame + i];

    if (energy.size() < 2)
        return 0.0;
    const auto floor = *std::max_element (energy.begin(), energy.end()) * 1.0e-4;
    double rising = 0.0, total = 0.0;
    for (size_t f = 1; f < energy.size(); ++f)
        if (energy[f] > floor)
        {
            total += energy[f];
            if (energy[f] > energy[f - 1])
                rising += energy[f];
        }
    return total > 0.0 ? rising / total : 0.0;
}

//==============================================================================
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

double bandMeanSquareDb (const std::vector<float>& samples, double sampleRate, double lowHz, double highHz)
{
    // One-sided bins count twice; Parseval over the zero-padded transform divides by its size.
    int fftSize = 0;
    const auto power = powerSpectrum (samples, fftSize);
    const auto db = bandPowerDb (power, fftSize, sampleRate, lowHz, highHz);
    return db + 10.0 * std::log10 (2.0 / ((double) fftSize * (double) std::max<size_t> (1, samples.size())));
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

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned int) buffer.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

} // namespace lumidra::acoustics
