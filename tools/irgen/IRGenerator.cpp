// Writes Lumidra Verb's built-in impulse responses as WAV files.
//
//   irgen <output folder>
//
// Every response is synthesised from a seed, so a build always embeds the same bytes:
//   1. Early reflections: a sparse pattern of single-sample taps between `earlyStart` and
//      `earlyEnd` seconds, at times drawn per channel (stereo decorrelation), amplitudes falling
//      with time, random signs.
//   2. Diffuse body: white noise per channel (independent seeds, so the channels decorrelate),
//      split into low, mid and high bands by fourth-order crossovers at 500 Hz and 4 kHz; each
//      band decays exponentially with its own T60, so high frequencies die first as in a real
//      space. The body builds up over `buildUp` seconds after `tailStart`.
//   3. A short fade at the end, then 24-bit WAV at 48 kHz. The convolution node normalises
//      responses itself, so absolute levels only set the balance of reflections and body.
// The same program and seeds always give the same files: nothing here is measured or copied.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <iostream>
#include <vector>

namespace
{
struct Recipe
{
    const char* fileName;
    double length;            // seconds
    double t60Low, t60Mid, t60High;
    double tailStart, buildUp;
    double earlyStart, earlyEnd;
    int earlyTaps;
    float earlyLevel;         // of the first tap, relative to the tail's start level
    juce::int64 seed;
};

// The built-in responses. Their file names are the choices the convolution node offers and are
// stored in hosts' projects: never rename one.
//
// They are the early part of each mode (reflections and a short body); the algorithmic network
// makes the tail that follows the decay knob, so every body here dies within well under a second.
const Recipe recipes[] = {
    // A concert hall: reflections from 8 to 80 ms thickening into a warm, short body.
    { "Hall.wav",  0.8, 0.55, 0.45, 0.25, 0.015, 0.050, 0.008, 0.080, 24, 1.0f, 1001 },
    // A steel plate: dense and bright at once, no discrete reflections to speak of.
    { "Plate.wav", 0.4, 0.30, 0.30, 0.25, 0.0005, 0.002, 0.0005, 0.004, 4, 0.3f, 2002 },
    // A small live room: strong reflections in the first 40 ms, a quick, slightly dull body.
    { "Room.wav",  0.5, 0.30, 0.28, 0.18, 0.006, 0.012, 0.002, 0.040, 26, 1.5f, 3003 },
    // A wide open space: sparse, late reflections and a slow, dark swell.
    { "Space.wav", 1.0, 0.80, 0.60, 0.30, 0.030, 0.120, 0.020, 0.150, 16, 0.7f, 4004 },
};

constexpr double sampleRate = 48000.0;

using Biquad = juce::dsp::IIR::Filter<float>;

struct Crossover
{
    Crossover (double frequency)
    {
        auto lp = juce::dsp::IIR::Coefficients<float>::makeLowPass (sampleRate, frequency);
        auto hp = juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, frequency);
        for (auto& f : low)  f.coefficients = lp;
        for (auto& f : high) f.coefficients = hp;
    }

    // Linkwitz-Riley: two Butterworth sections each way.
    void process (float in, float& lowOut, float& highOut)
    {
        lowOut = low[1].processSample (low[0].processSample (in));
        highOut = high[1].processSample (high[0].processSample (in));
    }

    Biquad low[2], high[2];
};

juce::AudioBuffer<float> synthesise (const Recipe& r)
{
    const auto length = (int) std::lround (r.length * sampleRate);
    juce::AudioBuffer<float> out (2, length);
    out.clear();

    for (int ch = 0; ch < 2; ++ch)
    {
        juce::Random random (r.seed * 7919 + ch);
        Crossover lowSplit (500.0), highSplit (4000.0);

        const auto decayPerSample = [] (double t60) { return std::exp (-6.907755 / (t60 * sampleRate)); };
        const double kLow = decayPerSample (r.t60Low), kMid = decayPerSample (r.t60Mid), kHigh = decayPerSample (r.t60High);
        double gLow = 1.0, gMid = 1.0, gHigh = 1.0;

        const auto tailStart = (int) (r.tailStart * sampleRate);
        const auto fadeLength = (int) (0.05 * sampleRate);
        auto* data = out.getWritePointer (ch);

        for (int i = 0; i < length; ++i)
        {
            const auto noise = 2.0f * random.nextFloat() - 1.0f;
            float low, rest, mid, high;
            lowSplit.process (noise, low, rest);
            highSplit.process (rest, mid, high);

            if (i >= tailStart)
            {
                const auto t = (i - tailStart) / sampleRate;
                const auto onset = 1.0 - std::exp (-t / std::max (1.0e-4, r.buildUp / 3.0));
                data[i] = (float) (onset * (gLow * low + gMid * mid + gHigh * high));
                gLow *= kLow;
                gMid *= kMid;
                gHigh *= kHigh;
            }

            if (i >= length - fadeLength)
                data[i] *= (float) (length - i) / (float) fadeLength;
        }

        // Sparse early reflections, drawn after the tail so the noise sequence stays the same
        // whatever their number.
        for (int tap = 0; tap < r.earlyTaps; ++tap)
        {
            const auto t = r.earlyStart + (r.earlyEnd - r.earlyStart) * random.nextDouble();
            const auto index = (int) (t * sampleRate);
            const auto fall = (float) std::pow (r.earlyStart / std::max (t, 1.0e-4), 0.8);
            const auto sign = random.nextBool() ? 1.0f : -1.0f;
            if (index < length)
                data[index] += sign * r.earlyLevel * fall * (0.5f + 0.5f * random.nextFloat());
        }
    }

    // Peak at -1 dBFS so the file is usable outside the plug-in too.
    const auto peak = out.getMagnitude (0, length);
    if (peak > 0.0f)
        out.applyGain (0.891f / peak);

    return out;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();   // the writer owns it now

    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: irgen <output folder>" << std::endl;
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1])));
    if (! folder.createDirectory())
    {
        std::cerr << "irgen: cannot create " << folder.getFullPathName() << std::endl;
        return 1;
    }

    for (const auto& recipe : recipes)
    {
        if (! writeWav (folder.getChildFile (recipe.fileName), synthesise (recipe)))
        {
            std::cerr << "irgen: cannot write " << recipe.fileName << std::endl;
            return 1;
        }
    }

    return 0;
}
