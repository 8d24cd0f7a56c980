// Lumidra Delay's sound report: renders every mode through the whole processor (48 kHz, wet
// only, the plug-in's own embedded documents, the host at a tempo, ping-pong off unless a mode
// sets it in the editor) and prints, per mode, the measures the sound tests check: first the
// front panel's meaning (echo times, levels, cutoffs, image, ducking, mix, tail), then what each
// stage of the graph adds and the mode's character. It also writes each mode's response to an
// impulse and to a short phrase as WAV files with labelled spectrograms (PNG) into a folder, so
// that a person can listen and look.
//
//   delay_sound_report [--out <folder>]            (default: ./delay-sound-report)

#include "Acoustics.h"
#include "SoundReportImages.h"
#include "tests/delay/DelayModeCharacter.h"

#include "delay/processor/CorvanePluginProcessor.h"
#include "framework/embedded/EmbeddedResources.h"

#include <DelayBinaryData.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
namespace ac = lumidra::acoustics;

constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int leadIn = 4800;

struct Transport : juce::AudioPlayHead
{
    double bpm = 120.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (true);
        return info;
    }
};

juce::AudioBuffer<float> silence (int length)
{
    juce::AudioBuffer<float> b (2, length);
    b.clear();
    return b;
}

/** A fresh processor in one mode, prepared, with the host at a tempo. */
struct Plugin
{
    Plugin (int mode, bool pingPong, double bpm)
    {
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData));
        processor = std::make_unique<CorvanePluginProcessor>();
        transport.bpm = bpm;
        processor->setPlayHead (&transport);
        set ("delayMode", (float) mode);
        set ("delayPingPong", pingPong ? 1.0f : 0.0f);
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
        run (silence (block));   // the nodes settle on the settings
    }

    ~Plugin() { processor->setPlayHead (nullptr); }

    void set (const juce::String& id, float plain)
    {
        auto* p = processor->valueTreeState->getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    juce::AudioBuffer<float> run (juce::AudioBuffer<float> buffer)
    {
        juce::MidiBuffer midi;
        for (int pos = 0; pos < buffer.getNumSamples(); pos += block)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, juce::jmin (block, buffer.getNumSamples() - pos));
            processor->processBlock (view, midi);
        }
        return buffer;
    }

    Transport transport;
    std::unique_ptr<CorvanePluginProcessor> processor;
};


juce::AudioBuffer<float> impulseAt (int position, int length, float value = 0.25f)
{
    auto b = silence (length);
    b.setSample (0, position, value);
    b.setSample (1, position, value);
    return b;
}

/** A 20 ms tone burst at -18 dBFS on both channels after the lead-in. */
juce::AudioBuffer<float> burstAt (double hz, int length, float amplitude = 0.125f, int burstLength = 960)
{
    auto b = silence (length);
    for (int i = 0; i < burstLength; ++i)
    {
        const auto ramp = std::min (1.0f, std::min ((float) i, (float) (burstLength - 1 - i)) / 96.0f);
        const auto v = amplitude * ramp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate);
        b.setSample (0, leadIn + i, v);
        b.setSample (1, leadIn + i, v);
    }
    return b;
}

/** A few plucked notes (A minor arpeggio), then room for the echoes. */
juce::AudioBuffer<float> phrase (double seconds)
{
    auto b = silence ((int) (seconds * rate));
    const double notes[] = { 220.0, 261.63, 329.63, 440.0 };
    for (int n = 0; n < 4; ++n)
    {
        const auto start = (int) (n * 0.18 * rate);
        for (int i = 0; i < (int) (0.5 * rate) && start + i < b.getNumSamples(); ++i)
        {
            const auto t = i / rate;
            const auto v = 0.2f * (float) (std::exp (-6.0 * t) * (std::sin (2.0 * juce::MathConstants<double>::pi * notes[n] * t)
                                                                   + 0.3 * std::sin (4.0 * juce::MathConstants<double>::pi * notes[n] * t)));
            b.setSample (0, start + i, b.getSample (0, start + i) + v);
            b.setSample (1, start + i, b.getSample (1, start + i) + v);
        }
    }
    return b;
}

/** RMS level in dB, at least -120 dB (digital silence). */
double rmsDb (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    return std::max (-120.0, 20.0 * std::log10 (b.getRMSLevel (channel, start, length) + 1.0e-20));
}

/** Where the first echo arrives: the first sample that reaches a third of its peak. */
int echoOnset (const juce::AudioBuffer<float>& out)
{
    const auto magnitude = [&out] (int i) { return std::max (std::abs (out.getSample (0, i)), std::abs (out.getSample (1, i))); };
    for (int i = leadIn; i < out.getNumSamples(); ++i)
        if (magnitude (i) >= 1.0e-3f)
        {
            float top = 0.0f;
            for (int j = i; j < std::min (out.getNumSamples(), i + 64); ++j)
                top = std::max (top, magnitude (j));
            while (magnitude (i) < top / 3.0f)
                ++i;
            return i - leadIn;
        }
    return -1;
}

/** The level of one frequency in a stretch of the left channel. */
double toneDb (const juce::AudioBuffer<float>& b, int start, int length, double hz)
{
    return ac::toneDb (b.getReadPointer (0) + start, length, rate, hz);
}

void report (const juce::File& folder)
{
    folder.createDirectory();
    std::printf ("Lumidra Delay sound report: 48 kHz, wet only; files in %s\n\n", folder.getFullPathName().toRawUTF8());
    std::printf ("%-9s | %-22s | %-8s | %-27s | %-15s | %-13s | %-19s | %-15s | %s | %s\n",
                 "mode", "1/4 echo error 90/120/174 BPM, ms, custom (samples)", "", "first echo re input, knob .1/.4/.7/1 (dB)",
                 "decay/echo at 1", "LPF/HPF (dB)", "echo 1/2 L-R (dB, floor -120)", "duck/back (dB)", "mix0 peak", "tail at 50 %");

    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData));
    juce::Array<ModeManager::Mode> modes;
    {
        CorvanePluginProcessor probe;
        modes = probe.modeManager->getModes();
    }

    juce::StringArray characterRows;

    for (int m = 0; m < modes.size(); ++m)
    {
        const auto& mode = modes.getReference (m);
        const auto pingPong = (int) mode.properties.getWithDefault ("pingpong", 0) != 0;
        const auto fresh = [&] (double bpm) { return std::make_unique<Plugin> (m, pingPong, bpm); };

        // Echo times: the mode's own lag at a whole number of samples first.
        const auto echoAt = [&] (Plugin& p, double expected) { return echoOnset (p.run (impulseAt (leadIn, leadIn + (int) expected + 2400))); };
        auto reference = fresh (120.0);
        reference->set ("delayRateType", 2.0f);
        reference->set ("delayRateMS", 500.0f);
        const auto lag = echoAt (*reference, 24000.0) - 24000;

        juce::String times;
        for (const auto bpm : { 90.0, 120.0, 174.0 })
        {
            auto p = fresh (bpm);
            p->set ("delayRateSync", 7.0f);
            times << juce::String (echoAt (*p, 60.0 / bpm * rate) - lag - 60.0 / bpm * rate, 2) << " ";
        }
        {
            auto p = fresh (174.0);
            p->set ("delayRateType", 2.0f);
            p->set ("delayRateMS", 321.0f);
            times << juce::String (echoAt (*p, 0.321 * rate) - lag - 0.321 * rate, 2) << " ";
            auto c = fresh (174.0);
            c->set ("delayRateType", 1.0f);
            c->set ("delayRateBPM", 100.0f);
            c->set ("delayRateSync", 4.0f);
            times << juce::String (echoAt (*c, 0.3 * rate) - lag - 0.3 * rate, 2);
        }

        // First echo level and the decay per echo (per side) at the knob's top.
        const auto delay = (int) (0.25 * rate);
        const auto inputDb = 20.0 * std::log10 (0.125 / std::sqrt (2.0));
        juce::String firsts, decay;
        for (const auto knob : { 0.1f, 0.4f, 0.7f, 1.0f })
        {
            auto p = fresh (120.0);
            p->set ("delayFeedback", knob);
            const auto out = p->run (burstAt (1000.0, leadIn + 5 * delay));
            const auto first = std::max (rmsDb (out, 0, leadIn + delay, 960), rmsDb (out, 1, leadIn + delay, 960));
            firsts << juce::String (first - inputDb, 1) << " ";

            if (knob == 1.0f)
            {
                const auto step = pingPong ? 2 : 1;
                decay = juce::String (rmsDb (out, 0, leadIn + (1 + step) * delay, 960) - rmsDb (out, 0, leadIn + delay, 960), 2);
            }
        }

        // Cutoffs: a tone an octave past each, with the filter at the cutoff against open.
        const auto filterEffect = [&] (const char* id, float cutoff, double probe)
        {
            const auto level = [&] (bool filtered)
            {
                auto p = fresh (120.0);
                if (filtered)
                    p->set (id, cutoff);
                auto input = silence (leadIn + delay + 2400);
                for (int i = 0; i < 2400; ++i)
                    for (int c = 0; c < 2; ++c)
                        input.setSample (c, leadIn + i, 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * probe * i / rate));
                return toneDb (p->run (input), leadIn + delay + 600, 1200, probe);
            };
            return level (false) - level (true);
        };
        const auto lpf = filterEffect ("delayLPFCutoff", 2000.0f, 4000.0), hpf = filterEffect ("delayHPFCutoff", 400.0f, 200.0);

        // Image: a left-only burst, the first two echoes' left-minus-right level.
        juce::String image;
        {
            auto p = fresh (120.0);
            p->set ("delayFeedback", 0.8f);
            auto input = burstAt (1000.0, leadIn + 3 * delay + 1200);
            input.clear (1, 0, input.getNumSamples());
            const auto out = p->run (input);
            for (int k = 1; k <= 2; ++k)
                image << juce::String (juce::roundToInt (rmsDb (out, 0, leadIn + k * delay, 960) - rmsDb (out, 1, leadIn + k * delay, 960))) << " ";
        }

        // Ducking: 2 s of noise, then 1 s of silence, at amounts 0 and 1.
        const auto duckRun = [&] (float amount)
        {
            auto p = fresh (120.0);
            p->set ("delayFeedback", 0.8f);
            p->set ("duckAmount", amount);
            auto input = silence (3 * (int) rate);
            juce::Random random (4);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 2 * (int) rate; ++i)
                    input.setSample (c, i, 0.1f * (2.0f * random.nextFloat() - 1.0f));
            return p->run (input);
        };
        const auto open = duckRun (0.0f), ducked = duckRun (1.0f);
        const auto duckDepth = rmsDb (open, 0, (int) rate, (int) rate / 2) - rmsDb (ducked, 0, (int) rate, (int) rate / 2);
        const auto back = rmsDb (open, 0, (int) (2.8 * rate), (int) rate / 5) - rmsDb (ducked, 0, (int) (2.8 * rate), (int) rate / 5);

        // Mix 0 against the input.
        float mixPeak = 0.0f;
        {
            auto p = fresh (120.0);
            p->set ("paramGlobalMix", 0.0f);
            p->run (silence (block));   // the gains' ramps
            juce::AudioBuffer<float> input (2, (int) rate);
            juce::Random random (9);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    input.setSample (c, i, 0.3f * (2.0f * random.nextFloat() - 1.0f));
            auto out = p->run (input);
            for (int c = 0; c < 2; ++c)
                out.addFrom (c, 0, input, c, 0, input.getNumSamples(), -1.0f);
            mixPeak = out.getMagnitude (0, out.getNumSamples());
        }

        // The reported tail (feedback 50 %) and whether the output is exact silence after it.
        double tail = 0.0;
        bool silentAfterTail = false;
        {
            auto p = fresh (120.0);
            p->set ("delayFeedback", 0.5f);
            p->run (silence (block));
            tail = p->processor->getTailLengthSeconds();
            const auto source = (int) rate / 2;
            auto input = silence (source + (int) ((tail + 1.0) * rate));
            juce::Random random (6);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < source; ++i)
                    input.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
            const auto out = p->run (input);
            const auto from = source + (int) std::ceil (tail * rate);
            silentAfterTail = out.getMagnitude (from, out.getNumSamples() - from) == 0.0f;
        }

        std::printf ("%-9s | %-31s | %-41s | %-15s | %5.1f / %5.1f | %-19s | %5.1f / %5.1f | %.1e | %5.2f s %s\n",
                     mode.name.toRawUTF8(), times.toRawUTF8(), firsts.toRawUTF8(), decay.toRawUTF8(), lpf, hpf,
                     image.toRawUTF8(), duckDepth, back, (double) mixPeak, tail, silentAfterTail ? "silent after" : "NOT silent after");

        // What each stage adds to a phrase's echoes (dB re the echoes; "off" where the mode does
        // not run it), and the mode's character.
        namespace dc = delaycharacter;
        const dc::Render render = [&] (const juce::AudioBuffer<float>& input, const std::function<void (DelayModule&)>& adjust)
        {
            auto p = fresh (120.0);
            adjust (p->processor->delayModule);
            p->run (silence (block));
            return p->run (input);
        };
        juce::String row = juce::String (mode.name).paddedRight (' ', 9) + " |";
        {
            auto probe = fresh (120.0);
            for (const auto& stage : dc::stages())
                row << juce::String (stage.running (probe->processor->delayModule)
                                         ? juce::String (dc::stageContributionDb (render, stage), 1)
                                         : juce::String ("off")).paddedLeft (' ', 12);
        }
        const auto c = dc::measure (render);
        row << " | " << juce::String (c.pluckRising, 2).paddedLeft (' ', 6) << " /" << juce::String (c.echoRising, 2).paddedLeft (' ', 6)
            << " | " << juce::String (c.imageDb, 1).paddedLeft (' ', 7) << " | " << juce::String (c.phaserSwingDb, 1).paddedLeft (' ', 6)
            << " | " << juce::String (c.harmonicDb, 1).paddedLeft (' ', 7) << " | " << juce::String (c.wobbleCents, 2).paddedLeft (' ', 6)
            << " | " << juce::String (c.correlation, 3).paddedLeft (' ', 6);
        characterRows.add (row);

        // The files: an impulse and a phrase, at the default settings.
        const auto name = mode.name.replaceCharacter (' ', '-');
        {
            auto p = fresh (120.0);
            const auto ir = p->run (impulseAt (0, 3 * (int) rate, 0.5f));
            ac::writeWav (folder.getChildFile (name + "-impulse.wav"), ir, rate);
            lumidra::report::writePng (folder.getChildFile (name + "-impulse.png"),
                                       lumidra::report::labelledSpectrogram (ir, rate, "Lumidra Delay: " + mode.name + ", impulse response (1/8 at 120 BPM)"));
        }
        {
            auto p = fresh (120.0);
            const auto out = p->run (phrase (4.0));
            ac::writeWav (folder.getChildFile (name + "-phrase.wav"), out, rate);
            lumidra::report::writePng (folder.getChildFile (name + "-phrase.png"),
                                       lumidra::report::labelledSpectrogram (out, rate, "Lumidra Delay: " + mode.name + ", a phrase of four notes"));
        }
    }

    std::printf ("\nStages: the level of what each adds to a phrase's echoes (dB re the echoes; heard above -60 dB; off = not run)."
                 "\nCharacter: the rising share of a struck note's envelope and of its echoes' (energy-weighted share of 2 ms frames"
                 "\nlouder than the one before: near 0 decays, near 1 rises into a cut, reversed); a 1.1 kHz tone's image at 7.1 kHz (above"
                 "\na 6 kHz rate) and third harmonic re the tone; the tone's level swing (a phaser's moving notches) and pitch"
                 "\nswing (wow); the left/right correlation of echoes of a centred noise (1 = no widening).\n\n");
    std::printf ("%-9s |", "mode");
    for (const auto& stage : delaycharacter::stages())
        std::printf ("%12s", stage.name);
    std::printf (" | %-14s | %-7s | %-6s | %-7s | %-6s | %s\n", "rising in/echo", "image", "swing", "H3", "cents", "L/R corr");
    for (const auto& row : characterRows)
        std::printf ("%s\n", row.toRawUTF8());
}
} // namespace

int main (int argc, char** argv)
{
    // The processor's preset manager scans the home folder: keep it away from the real one.
    const auto home = juce::File::createTempFile ("delaysound-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        auto folder = cwd.getChildFile ("delay-sound-report");

        for (int i = 1; i < argc && result == 0; i += 2)
        {
            if (juce::String (argv[i]) == "--out" && i + 1 < argc)
                folder = cwd.getChildFile (argv[i + 1]);
            else
                result = lumidra::report::refuse (argv[i], "delay_sound_report [--out <folder>]");
        }

        if (result == 0)
            report (folder);
        juce::DeletedAtShutdown::deleteAll();
    }

    home.deleteRecursively();
    return result;
}
