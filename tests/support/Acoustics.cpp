// Room-acoustic measures of rendered responses: band filters and spectra, decay curves and times,
// echo density, and the level, pitch and direction of tones. The figures compared across sample
// rates are in AcousticsAcrossRates.cpp.

#include "Acoustics.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lumidra::acoustics
{

// Two identical second-order high-passes then two second-order low-passes, giving steeper skirts
// on both sides. The low edge is clamped below Nyquist, e.g. at 44.1 kHz a 24 kHz request becomes
// 19845 Hz. Filters start from zero state on each call, so the first samples carry their start-up
// transient.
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

// Finds the first sample at or below top and the first at or below bottom (which sets start too,
// since top is higher) and fits a line in dB per second. The time to fall 60 dB follows, e.g. a
// slope of -120 dB/s gives 0.5 s. Returns 0 if either level is never reached, if fewer than four
// points lie between them, or if the slope is not negative.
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
    // T30 first; when the trimmed curve never reaches -35 dB, falls back to T20, and 0 means
    // neither fit.
    if (auto t30 = fitDecay (trimmed, sampleRate, -5.0, -35.0); t30 > 0.0)
        return t30;
    return fitDecay (trimmed, sampleRate, -5.0, -25.0);
}

// Sums channels rather than averaging, so two identical channels double the level. A negative
// length means up to the end of the buffer.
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

// Channels whose decay could not be fitted are left out of the average; 0 when none fits.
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

// Normalized echo density: within a Hann window whose weights sum to 1, the weighted share of
// samples above the window's weighted RMS, divided by the share Gaussian noise would give
// (erfc(1/sqrt 2), about 0.317). Dense diffuse noise reads about 1, sparse early echoes near 0.
// Windows shorter than 8 samples are widened; e.g. 20 ms at 48 kHz is 960. Samples outside the
// signal count as zero; a silent window reads 0.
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

// Time of the first hop whose density reaches the threshold, in steps of 64 samples (1.33 ms at 48
// kHz); -1 if it never does.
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
    // Starts at order 1, so the smallest transform is 2; e.g. 1000 samples pad to 1024.
    int order = 1;
    while ((1 << order) < (int) samples.size())
        ++order;
    fftSize = 1 << order;

    juce::dsp::FFT fft (order);
    // JUCE's frequency-only transform needs twice fftSize floats of working space.
    std::vector<float> data ((size_t) fftSize * 2, 0.0f);
    std::copy (samples.begin(), samples.end(), data.begin());
    fft.performFrequencyOnlyForwardTransform (data.data());

    // Keeps bins 0 to Nyquist, squaring magnitudes into power.
    std::vector<double> power ((size_t) fftSize / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = (double) data[k] * data[k];
    return power;
}

static double bandPowerDb (const std::vector<double>& power, int fftSize, double sampleRate, double lowHz, double highHz)
{
    const auto binHz = sampleRate / fftSize;
    // Whole bins inside the band only, skipping DC and capped at Nyquist; e.g. 48 kHz and 4096
    // points give 11.72 Hz bins, so 1 to 2 kHz sums bins 86 to 170. A band narrower than a bin
    // sums nothing and reads -300 dB.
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
    // Base-two third-octave centres around 1 kHz, from about 9.8 Hz to about 102 kHz before the
    // range test; 1 % slack keeps a centre that sits on a limit.
    for (int n = -20; n <= 20; ++n)
    {
        const auto centre = 1000.0 * std::pow (2.0, n / 3.0);
        if (centre < lowHz * 0.99 || centre > highHz * 1.01)
            continue;
        // Edges a sixth of an octave either side, e.g. 2000 Hz spans about 1782 to 2245 Hz.
        const auto edge = std::pow (2.0, 1.0 / 6.0);
        bands.push_back ({ centre, bandPowerDb (power, fftSize, sampleRate, centre / edge, centre * edge) });
    }
    return bands;
}

double deviationFromSmoothFit (const std::vector<Band>& bands)
{
    // Least squares of y = a + b x + c x^2, x = log2 (f / 1 kHz).
    const auto n = bands.size();
    // Three bands would fit a quadratic exactly, so at least four are needed for a residual to
    // mean anything.
    if (n < 4)
        return 0.0;

    double s[5] = {}, t[3] = {};
    for (const auto& b : bands)
    {
        const auto x = std::log2 (b.centreHz / 1000.0);
        double p = 1.0;
        // s holds the sums of x^0 to x^4 and t the sums of x^0 to x^2 times the level, the entries
        // of the normal equations.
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
    // Each coefficient is the determinant with column c replaced by t, over the system
    // determinant.
    for (int c = 0; c < 3; ++c)
    {
        double mc[3][3];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                mc[r][k] = (k == c) ? t[r] : m[r][k];
        coeff[c] = det3 (mc) / d;
    }

    // Result is the largest absolute residual in dB, not an RMS.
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

double bandMeanSquareDb (const std::vector<float>& samples, double sampleRate, double lowHz, double highHz)
{
    // One-sided bins count twice; Parseval over the zero-padded transform divides by its size.
    int fftSize = 0;
    const auto power = powerSpectrum (samples, fftSize);
    const auto db = bandPowerDb (power, fftSize, sampleRate, lowHz, highHz);
    // Parseval gives sum |X|^2 = N sum x^2; doubling for one-sided bins and dividing by N and the
    // true sample count L turns the bin sum into the band's mean square, e.g. N 1024 and L 1000
    // add 10 log10(2 / 1024000).
    return db + 10.0 * std::log10 (2.0 / ((double) fftSize * (double) std::max<size_t> (1, samples.size())));
}

// Zero-lag correlation of channels 0 and 1, from -1 to 1; one channel reads 1 and a silent channel
// 0. The range is cut at the buffer's end.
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
        // Hann-windowed single-frequency DFT; 2|X| over the window sum gives the sine's peak
        // amplitude, so a full-scale sine reads about 0 dB. The 1e-20 floor keeps silence finite
        // at about -400 dB.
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
    // Keeps a band a factor 1.25 either side of the nominal pitch so zero crossings follow the
    // tone alone.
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
            // Upward crossings only, placed by linear interpolation between the two samples.
            if (a < 0.0f && b >= 0.0f)
            {
                const auto at = (double) (i - 1) + (double) a / ((double) a - (double) b);
                if (first < 0.0)
                    first = at;
                last = at;
                ++crossings;
            }
        }
        // crossings - 1 whole cycles lie between the first and last crossing; fewer than three
        // leave too few for a reading.
        if (crossings >= 3)
            frequencies.push_back ((crossings - 1) * sampleRate / (last - first));
    }

    if (frequencies.size() < 2)
        return 0.0;
    const auto [low, high] = std::minmax_element (frequencies.begin(), frequencies.end());
    // Half the spread between the highest and lowest frame, in cents; e.g. 990 and 1010 Hz give
    // about 17.3 cents. Fewer than two frames give 0.
    return 0.5 * 1200.0 * std::log2 (*high / *low);
}

double toneLevelSwingDb (const float* samples, int length, double sampleRate, double hz, double frameMs)
{
    const auto frame = (int) (frameMs * 0.001 * sampleRate);
    double low = 1000.0, high = -1000.0;
    // Frames overlap by half. When the signal is shorter than one frame no level is read and the
    // result is 0.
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
    // 2 ms energy frames, at least one sample; a trailing partial frame is dropped.
    const auto frame = std::max (1, (int) (0.002 * sampleRate));
    std::vector<double> energy ((size_t) (length / frame), 0.0);
    for (size_t f = 0; f < energy.size(); ++f)
        for (int i = 0; i < frame; ++i)
            energy[f] += (double) samples[(int) f * frame + i] * samples[(int) f * frame + i];

    if (energy.size() < 2)
        return 0.0;
    // Frames more than 40 dB below the loudest are ignored, so the noise floor's small ups and
    // downs do not count.
    const auto floor = *std::max_element (energy.begin(), energy.end()) * 1.0e-4;
    double rising = 0.0, total = 0.0;
    for (size_t f = 1; f < energy.size(); ++f)
        if (energy[f] > floor)
        {
            total += energy[f];
            if (energy[f] > energy[f - 1])
                rising += energy[f];
        }
    // Share of the counted energy in frames louder than the frame before; frame 0 has no
    // predecessor and is never counted.
    return total > 0.0 ? rising / total : 0.0;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // A JUCE file stream opened on an existing file writes after its old content, so the old file
    // is removed first.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    // 24-bit WAV at the buffer's channel count and rate, with no metadata.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned int) buffer.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer now owns the stream; if creating the writer failed, the unique_ptr still deleted
    // it on the early return.
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

} // namespace lumidra::acoustics
