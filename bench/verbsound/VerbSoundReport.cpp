// Lumidra Verb's sound report (work in progress: algorithm documents alone).
//
//   verb_sound_report --algorithm <document.xml>

#include "Acoustics.h"
#include "AlgorithmHost.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace
{
using namespace lumidra;
namespace ac = lumidra::acoustics;

constexpr double rate = 48000.0;
constexpr int block = 512;

juce::AudioBuffer<float> renderImpulse (verbsound::AlgorithmHost& host, const juce::XmlElement& doc, double seconds)
{
    host.load (doc, rate, block);
    const int length = (int) (seconds * rate);
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    out.setSample (0, 0, 1.0f);
    out.setSample (1, 0, 1.0f);
    juce::MidiBuffer midi;
    const juce::ScopedLock sl (host.processingLock);
    for (int pos = 0; pos < length; pos += block)
    {
        const int n = std::min (block, length - pos);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, pos, n);
        host.reverb->processBlock (view, midi);
    }
    return out;
}

int onsetOf (const juce::AudioBuffer<float>& b)
{
    const auto threshold = b.getMagnitude (0, b.getNumSamples()) * 1.0e-3f;
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) > threshold || std::abs (b.getSample (1, i)) > threshold)
            return i;
    return 0;
}

void reportAlgorithm (const juce::File& file)
{
    auto doc = juce::parseXML (file);
    if (doc == nullptr)
    {
        std::printf ("cannot read %s\n", file.getFullPathName().toRawUTF8());
        return;
    }

    verbsound::AlgorithmHost host;
    std::printf ("%s\n", file.getFileName().toRawUTF8());
    std::printf ("%8s %8s %7s %8s %8s %8s %8s %8s\n", "knob s", "T30 s", "err %", "ED0.9 ms", "dev dB", "corr", "peak", "energy");

    for (double decay : { 0.3, 0.5, 1.0, 2.0, 4.0, 8.0, 20.0 })
    {
        host.setPlain ("reverbDecayTime", (float) decay);
        const auto ir = renderImpulse (host, *doc, std::max (1.5, decay * 0.9 + 0.5));
        if (std::getenv ("VERBSOUND_DEBUG") != nullptr)
            for (int i = 0; i < host.reverb->getNumNodes(); ++i)
                if (host.reverb->getNode (i).hasFeedback && host.reverb->getNode (i).type == 0)
                {
                    const auto& n = host.reverb->getNode (i);
                    std::printf ("   node %d fb %.5f lpf %.1f damp %.5f in %.4f\n", i, n.feedbackGain, n.lpfCutoff, n.dampingCoefficient, n.inputGain);
                }
        const auto onset = onsetOf (ir);
        const auto t30 = ac::reverbTime (ir, rate);
        const auto tail = ac::mono (ir, onset, ir.getNumSamples() - onset);
        const auto ed = ac::timeToEchoDensity (tail, rate);
        const int tailStart = onset + (int) (0.1 * rate);
        const int tailLength = std::min (ir.getNumSamples() - tailStart, (int) (std::max (0.3, 0.5 * decay) * rate));
        const auto dev = ac::deviationFromSmoothFit (ac::thirdOctaveSpectrum (ac::mono (ir, tailStart, tailLength), rate));
        const auto corr = ac::interChannelCorrelation (ir, tailStart, tailLength);
        double energy = 0.0;
        for (int i = 0; i < ir.getNumSamples(); ++i)
            energy += (double) ir.getSample (0, i) * ir.getSample (0, i);
        std::printf ("%8.2f %8.3f %7.1f %8.1f %8.2f %8.3f %8.3f %8.1f\n", decay, t30, 100.0 * (t30 / decay - 1.0),
                     ed * 1000.0, dev, corr, ir.getMagnitude (0, ir.getNumSamples()), 10.0 * std::log10 (energy));
    }

    host.setPlain ("reverbDecayTime", 4.0f);
    for (const char* id : { "reverbColor", "reverbMod" })
    {
        std::printf ("%s:", id);
        for (float v : { -1.0f, 0.0f, 1.0f })
        {
            host.setPlain (id, v);
            const auto ir = renderImpulse (host, *doc, 2.0);
            const int start = onsetOf (ir) + (int) (0.15 * rate);
            const auto tail = ac::mono (ir, start, (int) (0.8 * rate));
            const auto mid = ac::bandEnergyDb (tail, rate, 500.0, 2000.0);
            const auto hi = ac::bandEnergyDb (tail, rate, 4000.0, 8000.0) - mid;
            const auto lo = ac::bandEnergyDb (tail, rate, 80.0, 250.0) - mid;
            std::printf ("  [%+.0f] hi %+.1f lo %+.1f mid %.1f", v, hi, lo, mid);
        }
        host.setPlain (id, 0.0f);
        std::printf ("\n");
    }
}
} // namespace

int main (int argc, char** argv)
{
    // The processor's preset manager scans the home folder: keep it away from the real one.
    const auto home = juce::File::createTempFile ("verbsound-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI juce;

    for (int i = 1; i + 1 < argc; i += 2)
        if (juce::String (argv[i]) == "--algorithm")
            reportAlgorithm (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i + 1]));

    home.deleteRecursively();
    return 0;
}
