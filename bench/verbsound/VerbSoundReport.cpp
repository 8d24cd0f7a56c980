// Lumidra Verb's sound report: renders every mode through the whole processor (48 kHz, wet only,
// the plug-in's own embedded documents and impulse responses) and prints, per mode, the measures
// the sound tests check. It also writes each mode's impulse response as a WAV file and its
// spectrogram as a PNG image into a folder, so that a person can listen and look.
//
//   verb_sound_report [--out <folder>] [--rates yes|no|only]   (default: ./verb-sound-report, and
//       the table of every mode at every sample rate against 48 kHz)
//   verb_sound_report --algorithm <document.xml> [--out <folder>]
//                     [--early <response.wav> --early-db <dB> --late-db <dB>]
//       one network alone through the algorithmic reverb, for designing networks; with --early,
//       summed with a built-in impulse response (normalised as the convolution node does) at
//       the two branch gains, as the module sums them before its tone filter

#include "Acoustics.h"
#include "AlgorithmHost.h"
#include "SoundReportImages.h"

#include "framework/embedded/EmbeddedResources.h"
#include "fx/reverb/AlgorithmicReverb.h"
#include "verb/processor/CorvanePluginProcessor.h"

// The plug-in's packed documents and impulse responses; without them only networks are measured.
#if __has_include(<VerbBinaryData.h>)
 #include <VerbBinaryData.h>
 #define LUMIDRA_VERB_SOUND_HAS_PLUGIN_DATA 1
#else
 #define LUMIDRA_VERB_SOUND_HAS_PLUGIN_DATA 0
#endif

#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdio>
#include <cstdlib>

namespace
{
using namespace lumidra;
namespace ac = lumidra::acoustics;

constexpr double rate = 48000.0;
constexpr int block = 512;

//==============================================================================
int onsetOf (const juce::AudioBuffer<float>& b)
{
    // The onset is the first sample where either channel rises above a thousandth (-60 dB) of the
    // buffer's peak over all channels. For example, a peak of 0.5 gives a threshold of 0.0005.
    const auto threshold = b.getMagnitude (0, b.getNumSamples()) * 1.0e-3f;
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) > threshold || std::abs (b.getSample (1, i)) > threshold)
            return i;
    // A silent buffer has a threshold of 0 and no sample is strictly above it, so it reports 0 and
    // callers measure from the start.
    return 0;
}

// Drops everything before start, so that measures such as reverbTime see the response from its
// onset; reads two channels from the source.
[[maybe_unused]] juce::AudioBuffer<float> from (const juce::AudioBuffer<float>& b, int start)
{
    juce::AudioBuffer<float> out (2, juce::jmax (1, b.getNumSamples() - start));
    for (int c = 0; c < 2; ++c)
        out.copyFrom (c, 0, b, c, start, out.getNumSamples());
    return out;
}

// Window energy summed over every channel, clipped at the buffer's end. The 1e-30 floor keeps an
// empty or silent window near -300 dB instead of -infinity. For example, 48000 samples of 0.1 on
// two channels sum to 960, giving 29.8 dB.
double energyDb (const juce::AudioBuffer<float>& b, int start, int length)
{
    double sum = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < juce::jmin (b.getNumSamples(), start + length); ++i)
            sum += (double) b.getSample (c, i) * b.getSample (c, i);
    return 10.0 * std::log10 (sum + 1.0e-30);
}

// Band energy of the mono mix of the window, always at the fixed 48 kHz rate, whatever rate the
// buffer was rendered at.
[[maybe_unused]] double bandDb (const juce::AudioBuffer<float>& b, int start, int length, double lo, double hi)
{
    return ac::bandEnergyDb (ac::mono (b, start, length), rate, lo, hi);
}

juce::Image spectrogram (const juce::AudioBuffer<float>& b, const juce::String& title)
{
    return lumidra::report::labelledSpectrogram (b, rate, title);
}

bool writePng (const juce::File& file, const juce::Image& image)
{
    return lumidra::report::writePng (file, image);
}

//==============================================================================
// The whole plug-in.
#if LUMIDRA_VERB_SOUND_HAS_PLUGIN_DATA

template <typename NodeType>
NodeType* findNode (qzfx::Processor& root, const juce::String& name)
{
    // A node counts only when both its name and its dynamic type match. A node with the right name
    // but another type is passed over, and the depth-first search goes on into its children in
    // order.
    if (root.getName() == name)
        if (auto* node = dynamic_cast<NodeType*> (&root))
            return node;
    for (auto* child : root.getChildProcessors())
        if (auto* found = findNode<NodeType> (*child, name))
            return found;
    return nullptr;
}

// One processor prepared at one rate in one mode. set changes parameters as a host would; run and
// impulse render through the whole graph.
struct Plugin
{
    explicit Plugin (int mode, double rateToUse = rate) : sampleRate (rateToUse)
    {
        // Registers the packed documents and impulse responses before the processor is
        // constructed; the constructor keeps that order.
        setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
        processor = std::make_unique<CorvanePluginProcessor>();
        // The mode goes in as its plain index (0 to 3, in the order of the report's names); set
        // converts it.
        set ("reverbMode", (float) mode);
        // Seeds the reverb per mode, so repeated reports give the same response for a mode while
        // the modes still differ. If no node by that name is found, no seed is set.
        if (auto* reverb = findNode<qzfx::AlgorithmicReverb> (processor->graph, "algorithmicReverb"))
            reverb->setRandomSeed (4711 + mode);
        // The rate and block size are given to the processor before prepareToPlay.
        processor->setRateAndBufferSizeDetails (sampleRate, block);
        processor->prepareToPlay (sampleRate, block);
    }

    // Converts a plain value (seconds, a mode index, -1 to 1 for the colour knobs) through the
    // parameter's own range to 0..1 and notifies, as host automation does. The id must name an
    // existing parameter.
    void set (const juce::String& id, float plain)
    {
        auto* p = processor->valueTreeState->getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    // Takes the buffer by value, so the caller's input stays as it was. Each call resets the
    // processor first, so no tail from an earlier render leaks into this one.
    juce::AudioBuffer<float> run (juce::AudioBuffer<float> buffer)
    {
        processor->reset();
        juce::MidiBuffer midi;
        for (int pos = 0; pos < buffer.getNumSamples(); pos += block)
        {
            // The view points into the buffer's channel memory at offset pos without copying, so
            // processing writes straight into buffer. The last view covers the remainder: 1000
            // samples give views of 512 and 488.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, juce::jmin (block, buffer.getNumSamples() - pos));
            processor->processBlock (view, midi);
        }
        return buffer;
    }

    // A unit impulse at sample 0 on both channels, sized at the plug-in's own rate. For example, 6
    // s at 48 kHz is 288000 samples.
    juce::AudioBuffer<float> impulse (double seconds)
    {
        juce::AudioBuffer<float> b (2, (int) (seconds * sampleRate));
        b.clear();
        b.setSample (0, 0, 1.0f);
        b.setSample (1, 0, 1.0f);
        return run (b);
    }

    // The rate the processor was prepared at. Only impulse lengths use it; the measures still
    // assume 48 kHz.
    double sampleRate;
    std::unique_ptr<CorvanePluginProcessor> processor;
};

// Uniform noise within ±amplitude on both channels for the first sourceSeconds, then silence to
// the end. The seed makes every call alike. For example, noise (9, 2, 0.25, 5) holds 96000 noisy
// samples in a 432000-sample buffer.
juce::AudioBuffer<float> noise (double seconds, double sourceSeconds, float amplitude, juce::int64 seed)
{
    juce::AudioBuffer<float> b (2, (int) (seconds * rate));
    b.clear();
    juce::Random random (seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < (int) (sourceSeconds * rate); ++i)
            b.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return b;
}

void reportPlugin (const juce::File& folder)
{
    folder.createDirectory();
    std::printf ("Lumidra Verb sound report: 48 kHz, wet only; files in %s\n\n", folder.getFullPathName().toRawUTF8());
    std::printf ("%-6s | %-31s | %6s %6s %5s | %6s %6s %6s | %6s %5s %9s | %6s %-17s\n",
                 "mode", "T30 (s) at knob 0.5/2/8/20 s", "ED.9ms", "devdB", "corr",
                 "hi dB", "lo dB", "depth", "peakdB", "tail0", "mix0 err", "duckdB", "back s (shape 0/.4/1)");

    // Indexed by the mode value given to Plugin.
    const char* names[] = { "Hall", "Plate", "Room", "Space" };

    for (int mode = 0; mode < 4; ++mode)
    {
        // A fresh plug-in for each mode, so no parameter changed while measuring one mode carries
        // over into the next.
        Plugin plugin (mode);
        juce::String decays;

        for (const auto knob : { 0.5f, 2.0f, 8.0f, 20.0f })
        {
            plugin.set ("reverbDecayTime", knob);
            // The render grows with the knob, 0.9 × knob + 1 s, so an 8 s knob renders 8.2 s. T30
            // is measured from the onset.
            const auto ir = plugin.impulse (0.9 * knob + 1.0);
            decays << juce::String (ac::reverbTime (from (ir, onsetOf (ir)), rate), 2) << " ";
        }
        // Every later measure runs at a 4 s decay.
        plugin.set ("reverbDecayTime", 4.0f);

        // The default response: density, smoothness, width, peak; WAV and spectrogram.
        const auto ir = plugin.impulse (6.0);
        const auto onset = onsetOf (ir);
        // The tail window starts 100 ms after the onset, past the first echoes, and lasts 1.5 s
        // (72000 samples).
        const int tailStart = onset + (int) (0.1 * rate), tailLength = (int) (1.5 * rate);
        const auto density = ac::timeToEchoDensity (ac::mono (ir, onset), rate, 0.9);
        const auto deviation = ac::deviationFromSmoothFit (ac::thirdOctaveSpectrum (ac::mono (ir, tailStart, tailLength), rate));
        const auto correlation = ac::interChannelCorrelation (ir, tailStart, tailLength);
        // Peak in dBFS of a full-scale impulse; a silent response would print -inf.
        const auto peakDb = 20.0 * std::log10 (ir.getMagnitude (0, ir.getNumSamples()));
        ac::writeWav (folder.getChildFile (juce::String (names[mode]) + ".wav"), ir, rate);
        writePng (folder.getChildFile (juce::String (names[mode]) + ".png"), spectrogram (ir, "Lumidra Verb: " + juce::String (names[mode]) + ", impulse response"));

        // Colour and depth: tilt across each knob's range.
        const auto tilt = [&] (const char* id, double lo, double hi)
        {
            // Holds the band's tilt at the knob's -1 and +1 ends. The knob is put back to 0
            // afterwards.
            double t[2] {};
            for (int end = 0; end < 2; ++end)
            {
                plugin.set (id, end == 0 ? -1.0f : 1.0f);
                const auto r = plugin.impulse (1.5);
                const auto s = onsetOf (r) + (int) (0.15 * rate), n = (int) (1.0 * rate);
                // The band level is taken relative to 500 Hz–2 kHz, so a change in overall level
                // cancels. For example, -6 dB at -1 and +3 dB at +1 give a tilt of +9 dB.
                t[end] = bandDb (r, s, n, lo, hi) - bandDb (r, s, n, 500.0, 2000.0);
            }
            plugin.set (id, 0.0f);
            return t[1] - t[0];
        };
        const auto hiTilt = tilt ("reverbColor", 4000.0, 8000.0);
        // The low band is driven by the parameter named reverbMod; the legend calls it Low Color.
        const auto loTilt = tilt ("reverbMod", 80.0, 250.0);

        double depth[2] {};
        for (int end = 0; end < 2; ++end)
        {
            plugin.set ("reverbDepth", (float) end);
            const auto r = plugin.impulse (2.0);
            const auto o = onsetOf (r);
            // Late energy (0.2–1.7 s after the onset) minus early energy (first 50 ms). The report
            // prints how much this changes from depth 0 to depth 1.
            depth[end] = energyDb (r, o + (int) (0.2 * rate), (int) (1.5 * rate)) - energyDb (r, o, (int) (0.05 * rate));
        }
        plugin.set ("reverbDepth", 1.0f);

        // Silence after the tail (decay 1 s, 30 s), and the mix at 0 against the input.
        plugin.set ("reverbDecayTime", 1.0f);
        // A 30 s response at a 1 s decay. Its last second (48000 samples) must be exactly zero,
        // not merely quiet, for the tail0 column to read yes.
        const auto longIr = plugin.impulse (30.0);
        const auto silent = longIr.getMagnitude (longIr.getNumSamples() - (int) rate, (int) rate) == 0.0f;
        plugin.set ("reverbDecayTime", 4.0f);

        // At mix 0 the output should equal the input. The error is the largest absolute sample
        // difference over 1 s of noise at 0.5.
        plugin.set ("paramGlobalMix", 0.0f);
        const auto in = noise (1.0, 1.0, 0.5f, 21);
        const auto out = plugin.run (in);
        float mixError = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < in.getNumSamples(); ++i)
                mixError = juce::jmax (mixError, std::abs (out.getSample (c, i) - in.getSample (c, i)));
        plugin.set ("paramGlobalMix", 1.0f);

        // Ducking: a steady source for 2 s, then the time until the ducked reverb is back
        // within 3 dB of the open one.
        const auto source = noise (9.0, 2.0, 0.25f, 5);
        plugin.set ("duckAmount", 0.0f);
        const auto open = plugin.run (source);
        // src is the sample where the source stops (96000); window is 20 ms (960 samples).
        const int src = (int) (2.0 * rate), window = (int) (0.02 * rate);
        double duckDb = 0.0;
        juce::String backTimes;
        for (const auto shape : { 0.0f, 0.4f, 1.0f })
        {
            plugin.set ("duckAmount", 1.0f);
            plugin.set ("duckShape", shape);
            const auto ducked = plugin.run (source);
            // The ducking depth is taken only for the middle shape, over the source's second half
            // (1–2 s), where both renders are steady.
            if (shape == 0.4f)
                duckDb = energyDb (open, src / 2, src / 2) - energyDb (ducked, src / 2, src / 2);
            double back = -1.0;
            // Steps a quarter window (5 ms) from the source's end to the first window where the
            // ducked render is within 3 dB of the open one. Finding it at s = 120000 gives 0.5 s;
            // never finding it leaves -1.
            for (int s = src; s + window < source.getNumSamples(); s += window / 4)
                if (energyDb (open, s, window) - energyDb (ducked, s, window) <= 3.0)
                {
                    back = (s - src) / rate;
                    break;
                }
            backTimes << juce::String (back, 2) << " ";
        }
        // Puts the ducking parameters back before the next measures.
        plugin.set ("duckAmount", 0.0f);
        plugin.set ("duckShape", 0.4f);

        std::printf ("%-6s | %-31s | %6.1f %6.2f %5.2f | %+6.1f %+6.1f %+6.1f | %6.1f %5s %9.1e | %6.1f %-17s\n",
                     names[mode], decays.toRawUTF8(), density * 1000.0, deviation, correlation,
                     hiTilt, loTilt, depth[1] - depth[0], peakDb, silent ? "yes" : "NO", (double) mixError,
                     duckDb, backTimes.toRawUTF8());
    }

    std::printf ("\nED.9ms: time from the first echo to a normalised echo density of 0.9; devdB: largest\n"
                 "deviation of the tail's 1/3-octave spectrum (200 Hz-8 kHz) from a smooth fit; corr: tail's\n"
                 "inter-channel correlation; hi/lo dB: change of the tail's 4-8 kHz / 80-250 Hz level against\n"
                 "500 Hz-2 kHz from -100 %% to +100 %% Hi / Low Color; depth: change of late (0.2-1.7 s) over early\n"
                 "(0-50 ms) energy from 0 %% to 100 %% depth; peakdB: a full-scale impulse at default settings;\n"
                 "tail0: exact silence 29 s after an impulse (decay 1 s); mix0 err: largest difference from the\n"
                 "input at mix 0; duckdB: drop of the wet level at amount 100 %% under a steady source; back s:\n"
                 "time after the source stops until the ducked reverb is within 3 dB of the open one.\n");
}
#else
void reportPlugin (const juce::File&)
{
    std::printf ("built without the plug-in's data: only --algorithm is available\n");
}
#endif

#if LUMIDRA_VERB_SOUND_HAS_PLUGIN_DATA
//==============================================================================
// The same sound at every rate hosts use: each mode at its defaults against its 48 kHz figures.
void reportRates()
{
    // The order matters: index 3 (48 kHz) is the reference that every other rate is compared with.
    const double rates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const char* names[] = { "Hall", "Plate", "Room", "Space" };
    std::printf ("\nThe same sound at every rate: default settings, wet only; differences from 48 kHz\n");
    std::printf ("%-6s %6s | %6s %6s | %-41s | %6s %6s | %7s %6s | %s\n", "mode", "kHz", "noise", "tone",
                 "octaves 125 250 500 1k 2k 4k 8k", "T30 s", "dT30%", "onsetms", "ERms", "within");

    int failures = 0;

    for (int mode = 0; mode < 4; ++mode)
    {
        std::vector<ac::RateFigures> figures;

        for (const auto sampleRate : rates)
        {
            // A fresh plug-in prepared at each rate. measureAtRate receives a renderer that runs
            // it with a reset before every render.
            Plugin plugin (mode, sampleRate);
            figures.push_back (ac::measureAtRate ([&plugin] (const juce::AudioBuffer<float>& in) { return plugin.run (in); },
                                                  sampleRate, 4.0));
        }

        // figures[3] is 48 kHz only because of the rates array's order; changing one means
        // changing the other.
        const auto& reference = figures[3];

        for (const auto& f : figures)
        {
            // Rates below 40 kHz (22.05 and 32 kHz) get a looser 1.5 dB level bound.
            const auto low = f.sampleRate < 40000.0;
            const auto levelBound = low ? 1.5 : 1.0;
            juce::String octaves;
            // ok collects every check in this row; a single miss marks the row NO.
            auto ok = std::abs (f.noiseDb - reference.noiseDb) <= levelBound && std::abs (f.toneDb - reference.toneDb) <= levelBound;

            for (size_t b = 0; b < f.octaveDb.size(); ++b)
            {
                const auto d = f.octaveDb[b] - reference.octaveDb[b];
                ok = ok && std::abs (d) <= 1.5;
                octaves << juce::String (d, 1).paddedLeft (' ', 5) << " ";
            }

            // T30 error in percent: 2.1 s against 2.0 s gives +5.0 %, just inside the bound.
            const auto t30Error = 100.0 * (f.t30 / reference.t30 - 1.0);
            const auto reflections = ac::reflectionOffsetMs (reference, f);
            ok = ok && std::abs (t30Error) <= 5.0 && std::abs (f.onsetMs - reference.onsetMs) <= 0.1 && reflections <= 0.1;
            // The reference row goes through the same checks against itself, so it also adds to
            // failures if it misses any of them.
            failures += ok ? 0 : 1;

            // Comparing addresses picks out the reference row, which prints absolute figures
            // instead of differences.
            if (&f == &reference)
                std::printf ("%-6s %6.2f | %6.1f %6.1f | %-41s | %6.2f %6s | %7.2f %6s | (reference, dB: noise and octaves wet/dry, tone wet/burst)\n",
                             names[mode], f.sampleRate / 1000.0, f.noiseDb, f.toneDb, octaves.toRawUTF8(), f.t30, "",
                             f.onsetMs, "");
            else
                std::printf ("%-6s %6.2f | %+6.2f %+6.2f | %-41s | %6.2f %+6.1f | %7.2f %6.2f | %s\n",
                             names[mode], f.sampleRate / 1000.0, f.noiseDb - reference.noiseDb, f.toneDb - reference.toneDb,
                             octaves.toRawUTF8(), f.t30, t30Error, f.onsetMs, reflections, ok ? "yes" : "NO");
        }
    }

    std::printf ("\nnoise: band-limited noise 100 Hz-8 kHz at -20 dBFS, wet level (1-3 s) over the input's; tone: a\n"
                 "0.5 s 1 kHz burst, wet energy over the burst's; octaves: each octave band's wet/dry change from\n"
                 "48 kHz (the 48 kHz row shows the bands' zero); T30: Schroeder, 500 Hz-2 kHz; onsetms: first arrival;\n"
                 "ERms: around each of 48 kHz's four strongest early peaks (first 100 ms), the lag within 1 ms at\n"
                 "which the response here, band-limited alike, best matches 48 kHz's over 2 ms either side; the largest;\n"
                 "within: levels within 1 dB (1.5 dB at 22.05 and 32 kHz), octaves within 1.5 dB, T30 within 5 %%,\n"
                 "onset and reflections within 0.1 ms. Rows outside: %d\n", failures);
}
#else
void reportRates()
{
    std::printf ("built without the plug-in's data: no rate table\n");
}
#endif

//==============================================================================
// One network alone.

juce::AudioBuffer<float> renderNetwork (verbsound::AlgorithmHost& host, const juce::XmlElement& doc, double seconds)
{
    // The document is loaded again for every render, after setPlain has set the decay, at 48 kHz
    // and the fixed block size.
    host.load (doc, rate, block);
    juce::AudioBuffer<float> out (2, (int) (seconds * rate));
    out.clear();
    // The impulse is written into the output buffer, which is then processed in place.
    out.setSample (0, 0, 1.0f);
    out.setSample (1, 0, 1.0f);
    juce::MidiBuffer midi;
    // Holds the host's processing lock for the whole render.
    const juce::ScopedLock sl (host.processingLock);
    for (int pos = 0; pos < out.getNumSamples(); pos += block)
    {
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, pos, juce::jmin (block, out.getNumSamples() - pos));
        host.reverb->processBlock (view, midi);
    }
    return out;
}

/** A built-in impulse response as the convolution node prepares it: the louder channel's
    root-sum-square brought to 0.125. */
juce::AudioBuffer<float> readResponse (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // An unreadable file leaves a zero-length buffer, which is returned as is. With both flags
    // set, a mono file fills both channels.
    juce::AudioBuffer<float> b (2, reader != nullptr ? (int) reader->lengthInSamples : 0);
    if (reader != nullptr)
        reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    // e is the louder channel's sum of squares. The gain 0.125 / √e brings that channel's
    // root-sum-square to 0.125: an rss of 0.5 gets a gain of 0.25.
    double e = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        double s = 0.0;
        for (int i = 0; i < b.getNumSamples(); ++i)
            s += (double) b.getSample (c, i) * b.getSample (c, i);
        e = std::max (e, s);
    }
    // Near-silent responses are kept unscaled, which avoids an enormous gain.
    if (e > 1.0e-8)
        b.applyGain ((float) (0.125 / std::sqrt (e)));
    return b;
}

// Set from the command line. With no --early-db, earlyGain stays 0, so an early response adds
// nothing.
juce::File earlyResponse;
float earlyGain = 0.0f, lateGain = 1.0f;

void reportNetwork (const juce::File& file, const juce::File& folder)
{
    const auto doc = juce::parseXML (file);
    if (doc == nullptr)
    {
        std::printf ("cannot read %s\n", file.getFullPathName().toRawUTF8());
        return;
    }

    verbsound::AlgorithmHost host;
    std::printf ("%s\n%8s %8s %7s %8s %8s %8s %8s %8s\n", file.getFileName().toRawUTF8(),
                 "knob s", "T30 s", "err %", "ED0.9 ms", "dev dB", "corr", "peak", "energy");

    for (double decay : { 0.3, 0.5, 1.0, 2.0, 4.0, 8.0, 20.0 })
    {
        host.setPlain ("reverbDecayTime", (float) decay);
        // Renders at least 1.5 s, otherwise 0.9 × decay + 0.5 s: decay 0.3 gives 1.5 s, and decay
        // 20 gives 18.5 s.
        auto ir = renderNetwork (host, *doc, std::max (1.5, decay * 0.9 + 0.5));
        // With --early, the late render is scaled and the normalised response is added from sample
        // 0 up to the shorter length. The file is read again for every decay.
        if (earlyResponse.existsAsFile())
        {
            // The module's sum of both branches, without its tone filter and chorus.
            const auto early = readResponse (earlyResponse);
            ir.applyGain (lateGain);
            for (int c = 0; c < 2; ++c)
                ir.addFrom (c, 0, early, c, 0, juce::jmin (early.getNumSamples(), ir.getNumSamples()), earlyGain);
        }
        const auto onset = onsetOf (ir);
        // Here T30 is measured over the whole render, not from the onset as in reportPlugin.
        const auto t30 = ac::reverbTime (ir, rate);
        const auto ed = ac::timeToEchoDensity (ac::mono (ir, onset), rate);
        const int tailStart = onset + (int) (0.1 * rate);
        // The tail window lasts half the decay and at least 0.3 s, cut to what remains: 4 s gives
        // 2 s (96000 samples).
        const int tailLength = std::min (ir.getNumSamples() - tailStart, (int) (std::max (0.3, 0.5 * decay) * rate));
        const auto dev = ac::deviationFromSmoothFit (ac::thirdOctaveSpectrum (ac::mono (ir, tailStart, tailLength), rate));
        const auto corr = ac::interChannelCorrelation (ir, tailStart, tailLength);
        // The T30 error is relative to the knob value. The printed energy has 3 dB taken off,
        // about halving the two channels' summed energy.
        std::printf ("%8.2f %8.3f %7.1f %8.1f %8.2f %8.3f %8.3f %8.1f\n", decay, t30, 100.0 * (t30 / decay - 1.0),
                     ed * 1000.0, dev, corr, ir.getMagnitude (0, ir.getNumSamples()), energyDb (ir, 0, ir.getNumSamples()) - 3.0);

        // Files are written only for the 4 s decay and only when --out was given.
        if (decay == 4.0 && folder != juce::File())
        {
            folder.createDirectory();
            ac::writeWav (folder.getChildFile (file.getFileNameWithoutExtension() + ".wav"), ir, rate);
            writePng (folder.getChildFile (file.getFileNameWithoutExtension() + ".png"), spectrogram (ir, "Network " + file.getFileName() + ", impulse response"));
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    // The processor's preset manager scans the home folder: keep it away from the real one.
    const auto home = juce::File::createTempFile ("verbsound-home");
    home.createDirectory();
    // Both variables are set before any processor exists. The folder is deleted on both exits: a
    // refused argument and the normal end.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    {
        // JUCE is initialised only for this block, so everything built on it is gone before the
        // temporary home is deleted.
        juce::ScopedJuceInitialiser_GUI juce;
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        juce::File folder;
        juce::Array<juce::File> networks;

        // The default "yes" runs both the plug-in table and the rate table.
        juce::String rates ("yes");
        constexpr const char* usage = "verb_sound_report [--out <folder>] [--rates yes|no|only] | --algorithm <document.xml> [--out <folder>]"
                                      " [--early <response.wav> --early-db <dB> --late-db <dB>]";

        // Arguments are read in pairs, option then value.
        for (int i = 1; i < argc; i += 2)
        {
            const juce::String option (argv[i]);
            const auto known = option == "--algorithm" || option == "--out" || option == "--early" || option == "--rates"
                            || option == "--early-db" || option == "--late-db";

            // Every option takes a value: anything else (a folder without --out) is refused.
            if (! known || i + 1 >= argc)
            {
                home.deleteRecursively();
                return lumidra::report::refuse (argv[i], usage);
            }

            // Paths are relative to the working directory. --algorithm may repeat, and a later
            // --out replaces an earlier one.
            if (option == "--algorithm")
                networks.add (cwd.getChildFile (argv[i + 1]));
            else if (option == "--out")
                folder = cwd.getChildFile (argv[i + 1]);
            else if (option == "--rates")
                rates = argv[i + 1];
            else if (option == "--early")
                earlyResponse = cwd.getChildFile (argv[i + 1]);
            else if (option == "--early-db")
                earlyGain = juce::Decibels::decibelsToGain (juce::String (argv[i + 1]).getFloatValue());
            else if (option == "--late-db")
                lateGain = juce::Decibels::decibelsToGain (juce::String (argv[i + 1]).getFloatValue());
        }

        // Any --algorithm turns the run into network reports only: both conditions below require
        // an empty list.
        for (const auto& network : networks)
            reportNetwork (network, folder);

        // "only" skips the plug-in table, "no" skips the rate table, and any other value runs
        // both.
        if (networks.isEmpty() && rates != "only")
            reportPlugin (folder == juce::File() ? cwd.getChildFile ("verb-sound-report") : folder);

        if (networks.isEmpty() && rates != "no")
            reportRates();
    }

    // Removes the temporary home after the normal run.
    home.deleteRecursively();
    return 0;
}
