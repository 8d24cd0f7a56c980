// Lumidra Verb's algorithm documents (verb/resources/xml), each run through a
// qzfx::AlgorithmicReverb alone with the plug-in's front-panel parameters as mapper sources:
// every document the mode index names is there and maps what it means to, every comb's loop
// decays at the rate the decay knob asks for, and no knob setting or knob movement makes a
// network grow.

#include "bench/verbsound/AlgorithmHost.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <set>

namespace
{
using lumidra::verbsound::AlgorithmHost;
using qzfx::AlgorithmicReverb;

/** The repository's folder of embedded documents. */
juce::File documentFolder()
{
    return lumidra::test::getSourceFolder().getChildFile ("verb/resources/xml");
}

struct ModeFiles
{
    juce::String name;
    std::unique_ptr<juce::XmlElement> algorithm;
    std::unique_ptr<juce::XmlElement> module;
};

std::vector<ModeFiles> readModes()
{
    std::vector<ModeFiles> modes;
    const auto folder = documentFolder();
    const auto index = juce::parseXML (folder.getChildFile ("modeindex_Reverb.xml"));

    if (index == nullptr)
        return modes;

    for (auto* mode : index->getChildWithTagNameIterator ("Mode"))
        modes.push_back ({ mode->getStringAttribute ("name"),
                           juce::parseXML (folder.getChildFile ("Algorithms/" + mode->getStringAttribute ("algo"))),
                           juce::parseXML (folder.getChildFile ("Reverb/" + mode->getStringAttribute ("xml"))) });

    return modes;
}

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** A comb: a Delay node that feeds itself back through its damping filter. */
bool isComb (const AlgorithmicReverb::Node& n)
{
    return n.type == AlgorithmicReverb::Delay && n.filterType == AlgorithmicReverb::DampingLPF && n.feedbackGain != 0.0f;
}

/** The gain of a node's damping filter at a frequency, as the reverb runs it. */
double dampingGain (const AlgorithmicReverb& reverb, const AlgorithmicReverb::Node& n, double frequency)
{
    const auto& design = reverb.getDampingDesign();
    const auto c = (double) n.dampingCoefficient;
    const auto z = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency / design.sampleRate);
    return std::abs ((1.0 - c) * ((double) design.now + (double) design.before * z) / (1.0 - c * z));
}

/** The decay time at 1 kHz of a comb as its fields stand: its loop is the delay, and each pass
    loses its feedback gain and the damping's loss. */
double combDecayAt1kHz (const AlgorithmicReverb& reverb, const AlgorithmicReverb::Node& n)
{
    const auto sampleRate = reverb.getSampleRateInUse();
    const auto lossDb = -20.0 * std::log10 ((double) n.feedbackGain * dampingGain (reverb, n, 1000.0));
    return 60.0 * (n.delayLengthSamples / sampleRate) / lossDb;
}

void runBlocks (AlgorithmHost& host, juce::AudioBuffer<float>& buffer, const std::function<void (int)>& beforeBlock = {})
{
    juce::MidiBuffer midi;
    const juce::ScopedLock sl (host.processingLock);

    for (int pos = 0, index = 0; pos < buffer.getNumSamples(); pos += blockSize, ++index)
    {
        if (beforeBlock)
            beforeBlock (index);

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, juce::jmin (blockSize, buffer.getNumSamples() - pos));
        host.reverb->processBlock (view, midi);
    }
}
} // namespace

TEST (ReverbAlgorithmDocuments, EveryModeHasItsDocumentsAndEveryMapperIsLive)
{
    const auto modes = readModes();
    ASSERT_EQ (modes.size(), 4u) << documentFolder().getFullPathName();

    for (const auto& mode : modes)
    {
        SCOPED_TRACE (mode.name);
        ASSERT_NE (mode.algorithm, nullptr);
        ASSERT_NE (mode.module, nullptr);
        EXPECT_TRUE (mode.module->hasTagName ("BackgroundPreset"));
        EXPECT_EQ (mode.module->getStringAttribute ("tag"), "Reverb");

        AlgorithmHost host;
        host.load (*mode.algorithm, rate, blockSize);
        auto& reverb = *host.reverb;
        ASSERT_GT (reverb.getNumNodes(), 20);

        // A misspelt source id or a broken expression leaves a mapper silently without one.
        int mappers = 0;
        for (int i = 0; i < reverb.getNumNodes(); ++i)
            for (int f = 0; f < AlgorithmicReverb::numMappedFields; ++f)
                if (auto* mapper = reverb.getMapper (i, (AlgorithmicReverb::NodeField) f))
                {
                    ++mappers;
                    EXPECT_TRUE (mapper->hasExpression()) << "node " << i << " " << AlgorithmicReverb::getFieldName ((AlgorithmicReverb::NodeField) f);
                    EXPECT_GE (mapper->getNumSources(), 1);
                }

        EXPECT_GT (mappers, 16);
    }
}

TEST (ReverbAlgorithmDocuments, ModeDocumentsSetTheSameParametersAndLeaveThePanelsOwnAlone)
{
    // A value only one mode sets would stay behind when another mode is chosen; the pre-delay
    // time and the input and output gains belong to the front panel.
    const auto settings = [] (const juce::XmlElement& document)
    {
        std::set<juce::String> keys;
        for (auto* processor : document.getChildIterator())
            for (auto* parameter : processor->getChildIterator())
                keys.insert (processor->getStringAttribute ("name") + "/" + parameter->getStringAttribute ("id"));
        return keys;
    };

    const auto modes = readModes();
    ASSERT_FALSE (modes.empty());
    const auto first = settings (*modes.front().module);

    for (const auto& mode : modes)
    {
        const auto keys = settings (*mode.module);
        EXPECT_EQ (keys, first) << mode.name;
        EXPECT_EQ (keys.count ("preDelay/delayTime"), 0u);
        EXPECT_EQ (keys.count ("inputGain/gain") + keys.count ("outputGain/gain"), 0u);
    }

    // The global document drives only the mix's two gains, and nothing else names them.
    const auto folder = documentFolder();
    const auto global = juce::parseXML (folder.getChildFile ("Global/verb-global.xml"));
    const auto ducker = juce::parseXML (folder.getChildFile ("Ducker/verb-ducker.xml"));
    ASSERT_NE (global, nullptr);
    ASSERT_NE (ducker, nullptr);
    EXPECT_EQ (global->getStringAttribute ("tag"), "Global");
    EXPECT_EQ (settings (*global), (std::set<juce::String> { "dryGain/gain", "wetGain/gain" }));
    EXPECT_EQ (ducker->getStringAttribute ("tag"), "Ducker");

    for (const auto& key : settings (*ducker))
        EXPECT_TRUE (key.startsWith ("duckCompressor/")) << key;
}

TEST (ReverbAlgorithmDocuments, DelayLengthsArePrimeNumbersOfSamplesAndNeverRepeat)
{
    const auto isPrime = [] (int n)
    {
        for (int k = 2; k * k <= n; ++k)
            if (n % k == 0)
                return false;
        return n > 1;
    };

    for (const auto& mode : readModes())
    {
        SCOPED_TRACE (mode.name);
        AlgorithmHost host;
        host.load (*mode.algorithm, rate, blockSize);

        std::set<int> lengths;
        int delays = 0;

        for (int i = 0; i < host.reverb->getNumNodes(); ++i)
            if (const auto& n = host.reverb->getNode (i); n.type == AlgorithmicReverb::Delay)
            {
                // Combs keep their lengths unrounded (a few millionths of a sample off here).
                const auto samples = (int) std::lround (n.delayLengthSamples);
                EXPECT_TRUE (isPrime (samples)) << samples;
                lengths.insert (samples);
                ++delays;
            }

        EXPECT_EQ ((int) lengths.size(), delays);
    }
}

TEST (ReverbAlgorithmDocuments, EveryCombDecaysAtTheKnobsRate)
{
    // The loops are set in milliseconds: the decay must not depend on the host's rate.
    for (const auto& mode : readModes())
      for (const auto sampleRate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
      {
        SCOPED_TRACE (mode.name + " at " + juce::String (sampleRate) + " Hz");
        std::map<int, double> at20s;

        for (const auto decay : { 0.3f, 0.5f, 2.0f, 8.0f, 20.0f, 75.0f })
            for (const auto colour : { -1.0f, 0.0f, 1.0f })
            {
                AlgorithmHost host;
                host.setPlain ("reverbDecayTime", decay);
                host.setPlain ("reverbColor", colour);
                host.load (*mode.algorithm, sampleRate, blockSize);

                int combs = 0;
                for (int i = 0; i < host.reverb->getNumNodes(); ++i)
                    if (const auto& n = host.reverb->getNode (i); isComb (n))
                    {
                        ++combs;
                        EXPECT_LT (n.feedbackGain, 0.9998f);

                        // Beyond 20 s the shortest loops lose more in their damping than the
                        // decay allows; they must at least not get shorter.
                        const auto measured = combDecayAt1kHz (*host.reverb, n);

                        if (decay <= 20.0f)
                            EXPECT_NEAR (measured / decay, 1.0, 0.05) << "decay " << decay << " colour " << colour << " node " << i;
                        else
                            EXPECT_GE (measured, at20s[i]) << "colour " << colour << " node " << i;

                        if (decay == 20.0f && colour == 0.0f)
                            at20s[i] = measured;
                    }

                EXPECT_GE (combs, 8);
            }
      }
}

TEST (ReverbAlgorithmDocuments, HiColorLengthensTheDecayOfTheHighs)
{
    // At 6 kHz a comb's pass loses more with the colour down: the highs die sooner.
    const auto lossAt6kHz = [] (const AlgorithmicReverb& reverb, const AlgorithmicReverb::Node& n)
    {
        return -20.0 * std::log10 ((double) n.feedbackGain * dampingGain (reverb, n, 6000.0));
    };

    for (const auto& mode : readModes())
    {
        SCOPED_TRACE (mode.name);
        double loss[2] {};

        for (int k = 0; k < 2; ++k)
        {
            AlgorithmHost host;
            host.setPlain ("reverbDecayTime", 2.0f);
            host.setPlain ("reverbColor", k == 0 ? -1.0f : 1.0f);
            host.load (*mode.algorithm, rate, blockSize);

            for (int i = 0; i < host.reverb->getNumNodes(); ++i)
                if (const auto& n = host.reverb->getNode (i); isComb (n))
                    loss[k] += lossAt6kHz (*host.reverb, n);
        }

        EXPECT_GT (loss[0], loss[1] * 1.2);
    }
}

TEST (ReverbAlgorithmDocuments, ASourceOnOneSideFillsBothSides)
{
    for (const auto& mode : readModes())
    {
        AlgorithmHost host;
        host.load (*mode.algorithm, rate, blockSize);

        auto buffer = lumidra::test::makeNoise (2, (int) (1.5 * rate), 3, 0.5f);
        buffer.clear (1, 0, buffer.getNumSamples());
        runBlocks (host, buffer);

        const auto start = (int) (0.5 * rate), length = (int) rate;
        const auto left = lumidra::test::toDecibels (lumidra::test::rms (buffer, 0, start, length));
        const auto right = lumidra::test::toDecibels (lumidra::test::rms (buffer, 1, start, length));
        EXPECT_GT (right, left - 15.0) << mode.name;
        EXPECT_LT (right, left - 3.0) << mode.name;
    }
}

TEST (ReverbAlgorithmDocuments, NoKnobSettingOrMovementMakesANetworkGrow)
{
    for (const auto& mode : readModes())
    {
        SCOPED_TRACE (mode.name);

        // The corners of the knobs that reach the loops, each with a burst of noise and then
        // silence: the tail may ring for a long time but must never rise.
        for (const auto decay : { 0.2f, 75.0f })
            for (const auto colour : { -1.0f, 1.0f })
                for (const auto low : { -1.0f, 1.0f })
                {
                    AlgorithmHost host;
                    host.setPlain ("reverbDecayTime", decay);
                    host.setPlain ("reverbColor", colour);
                    host.setPlain ("reverbMod", low);
                    host.load (*mode.algorithm, rate, blockSize);

                    auto buffer = lumidra::test::makeNoise (2, (int) (2.5 * rate), 7, 0.5f);
                    buffer.clear ((int) (0.3 * rate), buffer.getNumSamples() - (int) (0.3 * rate));
                    runBlocks (host, buffer);

                    ASSERT_TRUE (lumidra::test::allFinite (buffer)) << decay << " " << colour << " " << low;
                    const auto early = lumidra::test::rms (buffer, 0, (int) (0.5 * rate), (int) (0.5 * rate));
                    const auto late = lumidra::test::rms (buffer, 0, (int) (2.0 * rate), (int) (0.5 * rate));
                    EXPECT_LE (late, early * 1.01f) << decay << " " << colour << " " << low;
                    EXPECT_LT (lumidra::test::peak (buffer), 4.0f);
                }

        // Knobs thrown about while the network runs (mapped fields are smoothed towards their
        // targets, so loop gain and damping move apart for a while).
        AlgorithmHost host;
        host.load (*mode.algorithm, rate, blockSize);
        juce::Random random (99);
        auto buffer = lumidra::test::makeNoise (2, (int) (4.0 * rate), 8, 0.5f);
        runBlocks (host, buffer, [&] (int block)
        {
            if (block % 8 == 0)
            {
                host.setPlain ("reverbDecayTime", 0.2f + 74.8f * random.nextFloat());
                host.setPlain ("reverbColor", 2.0f * random.nextFloat() - 1.0f);
                host.setPlain ("reverbMod", 2.0f * random.nextFloat() - 1.0f);
            }
        });

        ASSERT_TRUE (lumidra::test::allFinite (buffer));
        EXPECT_LT (lumidra::test::peak (buffer), 8.0f);
    }
}

TEST (ReverbAlgorithmDocuments, KernelsRenderWhatThePerSamplePathRenders)
{
    // Block sizes that do not divide the kernels' chunks, with knob moves (smoothed changes of
    // loop gains, damping and the banks' input gain) at some block starts.
    const int blockSizes[] = { 512, 37, 128, 441, 1, 300, 256, 64 };

    for (const auto& mode : readModes())
        for (const auto resolution : { 1, 4 })
        {
            SCOPED_TRACE (mode.name + " resolution " + juce::String (resolution));

            AlgorithmHost kernels, reference;
            juce::AudioBuffer<float> outputs[2];

            for (auto* host : { &kernels, &reference })
            {
                host->load (*mode.algorithm, rate, blockSize);
                host->reverb->setReferenceProcessing (host == &reference);
                auto* res = host->reverb->smoothingResolutionParam;
                res->setValueNotifyingHost (res->convertTo0to1 ((float) resolution));

                // An impulse, then noise.
                auto buffer = lumidra::test::makeNoise (2, (int) (1.2 * rate), 21, 0.5f);
                buffer.clear (0, (int) (0.4 * rate));
                buffer.setSample (0, 0, 1.0f);
                buffer.setSample (1, 0, 0.5f);

                juce::MidiBuffer midi;
                const juce::ScopedLock sl (host->processingLock);

                for (int pos = 0, index = 0; pos < buffer.getNumSamples(); ++index)
                {
                    if (index % 12 == 5)
                        host->setPlain ("reverbDecayTime", 0.5f + 5.0f * (float) (index % 7));
                    if (index % 17 == 9)
                        host->setPlain ("reverbColor", index % 2 == 0 ? 0.7f : -0.4f);
                    if (index % 23 == 3)
                        host->setPlain ("reverbMod", index % 2 == 0 ? -0.8f : 0.6f);

                    const auto n = juce::jmin (blockSizes[index % 8], buffer.getNumSamples() - pos);
                    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, n);
                    host->reverb->processBlock (view, midi);
                    pos += n;
                }

                outputs[host == &reference ? 1 : 0] = buffer;
            }

            ASSERT_TRUE (lumidra::test::allFinite (outputs[0]));
            ASSERT_GT (lumidra::test::peak (outputs[0]), 1.0e-3f);

            int differing = 0;
            float worst = 0.0f;

            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < outputs[0].getNumSamples(); ++s)
                {
                    const auto d = std::abs (outputs[0].getSample (c, s) - outputs[1].getSample (c, s));
                    differing += d > 0.0f ? 1 : 0;
                    worst = std::max (worst, d);
                }

            EXPECT_EQ (differing, 0) << "worst difference " << worst;
        }
}
