// Times the algorithmic reverb at 48 kHz on a representative network (input diffusers, then a
// feedback group of 8 modulatable delays with two damping filters in its loop), in blocks of 32,
// 128 and 512 samples: steady, while mapped fields are being smoothed, and with the delays'
// modulation on. Counts the heap allocations made inside processBlock after a warm-up (the audio
// path must make none) and times loadNetwork.

#include "fx/processor/ParamMapperSourceSet.h"
#include "fx/reverb/AlgorithmicReverb.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "AllocationCounter.h"

using lumidra::bench::threadAllocations;

namespace
{
using qzfx::AlgorithmicReverb;

constexpr double sampleRate = 48000.0;
constexpr int warmUpSamples = 48000;
constexpr int timedSamples = 48000 * 20;

juce::String field (const char* name, double value)
{
    return "<Field name=\"" + juce::String (name) + "\" value=\"" + juce::String (value) + "\"/>";
}

/** Node 0 the root; node 1 the diffusers (2-5); node 6 the tank; node 7 its delay group (8-15);
    nodes 16 and 17 the damping filters. */
juce::String representativeDocument (bool modulation, double tankFeedback = 0.75)
{
    juce::String doc ("<Algorithm><Node type=\"Group\" routing=\"Series\">");

    doc << "<Node type=\"Group\" routing=\"Series\">";
    for (auto [ms, g] : { std::pair { 4.7, 0.75 }, { 3.6, 0.7 }, { 12.7, 0.625 }, { 9.3, 0.625 } })
        doc << "<Node filterType=\"Off\">" << field ("delayLengthMS", ms) << field ("feedbackGain", g)
            << field ("feedforwardGain", -g) << "</Node>";
    doc << "</Node>";

    doc << "<Node type=\"Group\" routing=\"Series\" filterType=\"Off\">" << field ("feedbackGain", tankFeedback)
        << field ("feedbackWidth", 0.8);
    doc << "<Node type=\"Group\">" << field ("outputGain", 0.35);

    const double lengths[] = { 29.7, 37.1, 41.1, 43.7, 53.9, 59.3, 67.1, 71.3 };
    for (int i = 0; i < 8; ++i)
        doc << "<Node filterType=\"Off\" delayChannel=\"" << (i % 2 == 0 ? "Left" : "Right") << "\" lfoShape=\""
            << (modulation ? "Sine" : "Off") << "\">" << field ("delayLengthMS", lengths[i]) << field ("lfoDepthMS", 0.125)
            << field ("lfoPeriodMS", 900 + 137 * i) << "</Node>";
    doc << "</Node>";

    doc << "<Node type=\"Filter\" filterNodeType=\"Low Pass\">" << field ("filterNodeCutoff", 6000) << "</Node>";
    doc << "<Node type=\"Filter\" filterNodeType=\"High Pass\">" << field ("filterNodeCutoff", 60) << "</Node>";
    doc << "</Node></Node></Algorithm>";
    return doc;
}

struct Result
{
    double nsPerSample = 0.0;
    double allocationsPerBlock = 0.0;
};

enum class Case { steady, smoothing, modulation, blockPath };

Result measure (Case c, int blockSize)
{
    AlgorithmicReverb reverb;
    reverb.setRandomSeed (1);
    reverb.setRateAndBufferSizeDetails (sampleRate, blockSize);
    reverb.prepareToPlay (sampleRate, blockSize);

    const auto xml = juce::parseXML (representativeDocument (c == Case::modulation, c == Case::blockPath ? 0.0 : 0.75));
    reverb.loadNetwork (*xml);

    // While smoothing, two fields always have a change on its way: the output gain and the
    // length of one tank delay (which moves its read position every sample).
    AlgorithmicReverb::MapperTarget gain (reverb, 0, AlgorithmicReverb::outputGain);
    AlgorithmicReverb::MapperTarget length (reverb, 8, AlgorithmicReverb::delayLengthMS);

    juce::Random random (3);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    std::chrono::nanoseconds total {};
    long long counted = 0;
    int blocks = 0;

    for (int done = 0; done < warmUpSamples + timedSamples; done += blockSize)
    {
        if (c == Case::smoothing && (done / blockSize) % juce::jmax (1, 1024 / blockSize) == 0)
        {
            const auto flip = ((done / 1024) % 2) == 0;
            gain.setValue (flip ? 0.6f : 0.625f);
            length.setValue (flip ? 0.03f : 0.031f);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < blockSize; ++s)
                block.setSample (ch, s, (random.nextFloat() - 0.5f) * 0.5f);

        const auto allocationsBefore = threadAllocations();
        const auto start = std::chrono::steady_clock::now();
        reverb.processBlock (block, midi);
        const auto end = std::chrono::steady_clock::now();

        if (done >= warmUpSamples)
        {
            total += end - start;
            counted += threadAllocations() - allocationsBefore;
            ++blocks;
        }
    }

    const auto samples = (double) blocks * blockSize;
    return { (double) total.count() / samples, (double) counted / blocks };
}

/** The front-panel sources the plug-in's algorithm documents map from (ids, ranges and defaults
    of the reverb's parameters). */
struct FrontPanel
{
    FrontPanel()
    {
        for (auto* p : { &decay, &lowColor, &hiColor })
            set.addParameterSource (p);
    }

    juce::AudioParameterFloat decay { juce::ParameterID { "reverbDecayTime", 1 }, "Decay", { 0.2f, 75.0f, 0.0f, 0.30749899f }, 4.0f };
    juce::AudioParameterFloat lowColor { juce::ParameterID { "reverbMod", 1 }, "Low Color", { -1.0f, 1.0f }, 0.0f };
    juce::AudioParameterFloat hiColor { juce::ParameterID { "reverbColor", 1 }, "Hi Color", { -1.0f, 1.0f }, 0.0f };
    qzfx::ParamMapperSourceSet set;
};

/** One of the plug-in's algorithm documents at a rate (smoothing resolution 4, as the plug-in's
    modes set it), steady or while the decay knob turns (every comb's mapped fields then move
    through smoothing); through the per-sample reference or the kernels. */
Result measureDocument (const juce::XmlElement& document, int blockSize, bool turning, bool reference, double rate = sampleRate,
                        std::uint64_t* hash = nullptr)
{
    FrontPanel panel;
    AlgorithmicReverb reverb;
    reverb.setRandomSeed (1);
    reverb.setReferenceProcessing (reference);
    // As the plug-in's mode documents set it.
    *reverb.smoothingResolutionParam = 4;
    reverb.setParentProcessor (nullptr, false, &panel.set);
    reverb.setRateAndBufferSizeDetails (rate, blockSize);
    reverb.prepareToPlay (rate, blockSize);
    reverb.loadNetwork (document);

    juce::Random random (3);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    std::chrono::nanoseconds total {};
    long long counted = 0;
    int blocks = 0;

    for (int done = 0; done < warmUpSamples + timedSamples / 4; done += blockSize)
    {
        if (turning && (done / blockSize) % juce::jmax (1, 2048 / blockSize) == 0)
            panel.decay.setValueNotifyingHost (((done / 2048) % 2) == 0 ? 0.45f : 0.5f);

        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < blockSize; ++s)
                block.setSample (ch, s, (random.nextFloat() - 0.5f) * 0.5f);

        const auto allocationsBefore = threadAllocations();
        const auto start = std::chrono::steady_clock::now();
        reverb.processBlock (block, midi);
        const auto end = std::chrono::steady_clock::now();

        if (done >= warmUpSamples)
        {
            total += end - start;
            counted += threadAllocations() - allocationsBefore;
            ++blocks;
        }

        if (hash != nullptr)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                for (int s = 0; s < blockSize; ++s)
                {
                    std::uint32_t bits;
                    const auto sample = block.getSample (ch, s);
                    std::memcpy (&bits, &sample, sizeof (bits));
                    *hash = (*hash ^ bits) * 1099511628211ull;
                }
            }
        }
    }

    return { (double) total.count() / ((double) blocks * blockSize), (double) counted / blocks };
}

double loadNetworkMilliseconds (int repeats)
{
    AlgorithmicReverb reverb;
    reverb.setRateAndBufferSizeDetails (sampleRate, 512);
    reverb.prepareToPlay (sampleRate, 512);
    const auto xml = juce::parseXML (representativeDocument (true));

    double best = 1e9;

    for (int i = 0; i < repeats; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        reverb.loadNetwork (*xml);
        const auto end = std::chrono::steady_clock::now();
        best = std::min (best, std::chrono::duration<double, std::milli> (end - start).count());
    }

    return best;
}
} // namespace

int main (int argc, char** argv)
{
    // An argument limits the run to the plug-in documents whose file name contains it.
    const juce::String only (argc > 1 ? argv[1] : "");

    const juce::ScopedJuceInitialiser_GUI juce;

    // "--profile DOCUMENT BLOCK [turning] [reference] [rate=HZ] [hash]": one pass over one plug-in
    // document and nothing else (at 48 kHz unless a rate is given), for callgrind or perf. With
    // "hash", also a hash of every output sample's bits: a change of the code that must leave the
    // sound exactly as it was leaves it unchanged.
    if (only == "--profile" && argc > 3)
    {
        const auto file = juce::File (LUMIDRA_SOURCE_DIR).getChildFile ("verb/resources/xml/Algorithms").getChildFile (juce::String (argv[2]) + ".xml");
        const auto xml = juce::parseXML (file);
        juce::StringArray options;
        for (int i = 4; i < argc; ++i)
            options.add (argv[i]);

        if (xml == nullptr)
            return 1;

        auto rate = sampleRate;
        for (const auto& option : options)
            if (option.startsWith ("rate="))
                rate = option.fromFirstOccurrenceOf ("=", false, false).getDoubleValue();

        std::uint64_t hash = 14695981039346656037ull;
        const auto hashOutput = options.contains ("hash");
        const auto r = measureDocument (*xml, juce::String (argv[3]).getIntValue(), options.contains ("turning"), options.contains ("reference"), rate,
                                        hashOutput ? &hash : nullptr);
        std::printf ("%s %s: %.1f ns per stereo sample, %.3f allocations per block\n", argv[2], argv[3], r.nsPerSample, r.allocationsPerBlock);

        if (hashOutput)
            std::printf ("output hash %016llx\n", (unsigned long long) hash);
        return 0;
    }

    std::printf ("Algorithmic reverb, 48 kHz, representative network (4 diffusers, feedback group of 8 delays, 2 damping filters)\n\n");
    std::printf ("%-34s %8s %14s %18s\n", "case", "block", "ns/stereo smp", "allocs/block");

    const std::pair<Case, const char*> cases[] = {
        { Case::steady, "steady (program for the tank)" },
        { Case::smoothing, "while smoothing (root program)" },
        { Case::modulation, "modulation on (8 sine LFOs)" },
        { Case::blockPath, "tank without feedback (block)" },
    };

    for (const auto& [c, name] : cases)
    {
        if (only.isNotEmpty())
            break;

        for (auto blockSize : { 32, 128, 512 })
        {
            // The best of three runs, to keep other load on the machine out of the figure.
            Result best { 1e18, 0.0 };
            for (int run = 0; run < 3; ++run)
            {
                const auto r = measure (c, blockSize);
                best.nsPerSample = std::min (best.nsPerSample, r.nsPerSample);
                best.allocationsPerBlock = std::max (best.allocationsPerBlock, r.allocationsPerBlock);
            }

            std::printf ("%-34s %8d %14.1f %18.3f\n", name, blockSize, best.nsPerSample, best.allocationsPerBlock);
        }
    }

    if (only.isEmpty())
        std::printf ("\nloadNetwork (18 nodes, rings of 2.1 s at 48 kHz): %.3f ms (best of 20)\n", loadNetworkMilliseconds (20));

    // The plug-in's own algorithm documents.
    const auto folder = juce::File (LUMIDRA_SOURCE_DIR).getChildFile ("verb/resources/xml/Algorithms");
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.xml");

    if (! files.isEmpty())
    {
        std::printf ("\n%-38s %6s %6s %14s %14s %13s\n", "plug-in document", "block", "nodes", "per-sample ns", "kernels ns", "allocs/block");

        for (const auto& file : files)
        {
            const auto xml = juce::parseXML (file);
            if (xml == nullptr || ! file.getFileName().contains (only))
                continue;

            AlgorithmicReverb counter;
            counter.loadNetwork (*xml);

            for (auto blockSize : { 128, 512 })
                for (auto turning : { false, true })
                {
                    // Per-sample reference and kernels, each the best of three runs.
                    Result best[2] { { 1e18, 0.0 }, { 1e18, 0.0 } };
                    for (int run = 0; run < 3; ++run)
                        for (int k = 0; k < 2; ++k)
                        {
                            const auto r = measureDocument (*xml, blockSize, turning, k == 0);
                            best[k].nsPerSample = std::min (best[k].nsPerSample, r.nsPerSample);
                            best[k].allocationsPerBlock = std::max (best[k].allocationsPerBlock, r.allocationsPerBlock);
                        }

                    const auto name = file.getFileName() + (turning ? " (decay knob turning)" : " (steady)");
                    std::printf ("%-38s %6d %6d %14.1f %14.1f %13.3f\n", name.toRawUTF8(), blockSize, counter.getNumNodes(),
                                 best[0].nsPerSample, best[1].nsPerSample, std::max (best[0].allocationsPerBlock, best[1].allocationsPerBlock));
                }
        }
    }

    return 0;
}
