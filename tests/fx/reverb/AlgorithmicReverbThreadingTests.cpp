// The reverb inside a plug-in processor: front-panel changes from another thread write mapped
// fields (and recompile programs) while the audio thread runs the network.

#include "AlgorithmicReverbTestSupport.h"

#include "framework/processor/TarmelAudioProcessor.h"

#include <atomic>
#include <thread>

using namespace algotest;

namespace
{
/** A plug-in processor with one front-panel parameter, "decay", and the reverb in its graph. */
class ReverbHost : public TarmelAudioProcessor
{
public:
    ReverbHost()
        : TarmelAudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                                 .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        init();
    }

    const juce::String getName() const override           { return "Reverb Host"; }
    juce::AudioProcessorEditor* createEditor() override   { return nullptr; }
    bool hasEditor() const override                       { return false; }

    void createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override
    {
        decay = new juce::AudioParameterFloat (juce::ParameterID { "decay", 1 }, "Decay", 0.0f, 1.0f, 0.5f);
        layout.add (std::unique_ptr<juce::RangedAudioParameter> (decay));
        addParameterSource (decay);
    }

    void buildGraph() override
    {
        reverb = new AlgorithmicReverb();
        reverb->setRandomSeed (99);
        graph.addProcessor (reverb);
        reverb->setName ("algorithmicReverb");
        graph.connect (graph.getInputNodeId(), reverb->nodeId, 0, 0);
        graph.connect (reverb->nodeId, graph.getOutputNodeId(), 0, 0);
    }

    juce::AudioParameterFloat* decay = nullptr;
    AlgorithmicReverb* reverb = nullptr;
};

const char* const mapperOf = R"(<ConfigurableParamMapper sourceId="decay" min="%s" max="%s" skew="1"/>)";

juce::String mappedField (const char* name, const char* min, const char* max)
{
    char mapper[256];
    std::snprintf (mapper, sizeof (mapper), mapperOf, min, max);
    return "<Field name=\"" + juce::String (name) + "\" value=\"0\">" + juce::String (mapper) + "</Field>";
}
} // namespace

TEST (AlgorithmicReverbThreading, FrontPanelChangesFromAnotherThreadNeverTearTheNetwork)
{
    ReverbHost host;
    ASSERT_NE (host.reverb, nullptr);
    EXPECT_EQ (host.reverb->getParentProcessor(), &host);

    // A loop whose feedback crosses zero as "decay" moves (so programs are rebuilt), with mapped
    // delay lengths, damping and a filter redesigned at once.
    const auto doc = document (
        "<Node type=\"Group\">"
          "<Node type=\"Group\" routing=\"Series\">" + mappedField ("feedbackGain", "-0.3", "0.6") + mappedField ("lpfCutoff", "500", "15000")
          + "<Node delayChannel=\"Left\" lfoShape=\"Sine\">" + mappedField ("delayLengthMS", "5", "60") + field ("lfoDepthMS", 4) + "</Node>"
          + "<Node type=\"Filter\">" + mappedField ("filterNodeCutoff", "800", "12000") + "</Node>"
          + "</Node>"
          + "<Node delayChannel=\"Right\">" + mappedField ("outputGain", "0", "1") + field ("delayLengthMS", 7) + "</Node>"
        "</Node>");

    {
        const juce::ScopedLock sl (host.processingLock);
        host.reverb->setRateAndBufferSizeDetails (48000.0, 256);
        host.reverb->prepareToPlay (48000.0, 256);
        host.reverb->loadNetwork (*doc);
    }

    ASSERT_EQ (host.reverb->getNumMappers(), 5);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> nonFinite { false };

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (5);

        while (running.load() || blocks.load() < 400)
        {
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < 256; ++s)
                    block.setSample (c, s, (random.nextFloat() - 0.5f) * 0.2f);

            host.reverb->processBlock (block, midi);

            if (! lumidra::test::allFinite (block))
                nonFinite = true;

            ++blocks;
        }
    });

    // The "host automation" thread: this one.
    juce::Random random (6);
    for (int i = 0; i < 3000; ++i)
    {
        host.decay->setValueNotifyingHost (random.nextFloat());
        if (i % 16 == 0)
            std::this_thread::yield();
    }

    running = false;
    audio.join();

    EXPECT_FALSE (nonFinite.load());
    EXPECT_GE (blocks.load(), 400);

    // The last value arrives once its smoothing has run its course.
    host.decay->setValueNotifyingHost (1.0f);
    run (*host.reverb, silence (48000), 256);
    EXPECT_EQ (host.reverb->getNumPendingChanges(), 0);
    EXPECT_NEAR (host.reverb->getNode (1).feedbackGain, 0.6f, 1e-5f);
    EXPECT_NEAR (host.reverb->getNode (2).delayLengthMS, 60.0f, 1e-3f);

    // Posted notifications of the mappers run and find everything still alive.
    lumidra::test::runMessageLoopFor (50);
}
