// A host state restored after the preparation, while the host's audio thread starts its first
// block (a VST3 host restores on its UI thread): the block runs from one whole preparation, never
// from a network the restore is preparing again.

#include "support/TestSupport.h"

#include "framework/processor/TarmelAudioProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace lumidra::test;

namespace
{
/** A fully wet effect's first samples: silence, whatever comes in. */
class SilentWetPath : public qzfx::Processor
{
public:
    SilentWetPath() : qzfx::Processor (1, 1) {}

    void prepareToPlay (double, int) override {}
    void reset() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override   { buffer.clear(); }
    using qzfx::Processor::processBlock;
};

/** A plug-in whose whole output is its wet path: any input heard at its output came through the
    network's bypass. A preparation can be held where it turns the network's bypass off again (the
    network then fades from its bypass to its wet path, until the preparation ends the fade). */
class WetOnlyProcessor : public TarmelAudioProcessor
{
public:
    WetOnlyProcessor()
        : TarmelAudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        init();
    }

    ~WetOnlyProcessor() override { beginDestruction(); }

    const juce::String getName() const override           { return "Lumidra Test"; }
    juce::AudioProcessorEditor* createEditor() override   { return nullptr; }

    void createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("level", 1), "Level", 0.0f, 1.0f, 0.5f));
    }

    void buildGraph() override
    {
        wet = new SilentWetPath();
        graph.addProcessor (wet);
        graph.connect (graph.getInputNodeId(), wet->nodeId, 0, 0);
        graph.connect (wet->nodeId, graph.getOutputNodeId(), 0, 0);
    }

    void audioProcessorParameterChanged (juce::AudioProcessor* source, int index, float value) override
    {
        TarmelAudioProcessor::audioProcessorParameterChanged (source, index, value);

        if (source == &graph && index == graph.bypassParameter->getParameterIndex() && value < 0.5f && onBypassOff)
            onBypassOff();
    }

    SilentWetPath* wet = nullptr;
    /** Called on the thread that turns the bypass off; set while no preparation runs. */
    std::function<void()> onBypassOff;
};

float peakOf (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = juce::jmax (peak, buffer.getMagnitude (c, 0, buffer.getNumSamples()));

    return peak;
}
} // namespace

TEST (FirstBlockRestore, ABlockStartedDuringTheRestoresPreparationRunsAfterIt)
{
    WetOnlyProcessor p;
    auto* level = dynamic_cast<juce::AudioParameterFloat*> (p.getParameters()[1]);
    ASSERT_NE (level, nullptr);
    level->setValueNotifyingHost (0.9f);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    level->setValueNotifyingHost (0.2f);

    p.setRateAndBufferSizeDetails (48000.0, 128);   // as JUCE's wrappers prepare
    p.prepareToPlay (48000.0, 128);
    EXPECT_EQ (peakOf (processOnce (p, makeConstant (2, 128))), 0.0f) << "a fresh instance plays its wet path only";

    p.releaseResources();
    p.prepareToPlay (48000.0, 128);

    // The restore prepares the network again. The audio thread starts its first block while that
    // preparation is held where it leaves the bypass (up to a fifth of a second, long enough for a
    // block that does not wait to run in it), and the restore then goes on.
    juce::WaitableEvent leavingBypass, blockDone;
    bool blockEndedInPreparation = false;
    p.onBypassOff = [&]
    {
        leavingBypass.signal();
        blockEndedInPreparation = blockDone.wait (200);
    };

    juce::AudioBuffer<float> firstBlock;
    std::thread audio ([&]
    {
        if (! leavingBypass.wait (10000))
            return;

        firstBlock = processOnce (p, makeConstant (2, 128, 0.5f));
        blockDone.signal();
    });

    p.setStateInformation (state.getData(), (int) state.getSize());
    audio.join();
    p.onBypassOff = nullptr;

    ASSERT_EQ (firstBlock.getNumSamples(), 128) << "the restore prepared the network again";
    EXPECT_FALSE (blockEndedInPreparation) << "the block ran inside the preparation";
    EXPECT_EQ (peakOf (firstBlock), 0.0f) << "the block heard the input through the network's bypass";
    EXPECT_EQ (level->get(), 0.9f);

    // The next block on, still only the wet path: no step where a dry block would end.
    EXPECT_EQ (peakOf (processOnce (p, makeConstant (2, 128, 0.5f))), 0.0f);
}
