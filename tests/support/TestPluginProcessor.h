/*
 * A test plug-in built on TarmelAudioProcessor, whose overridden hooks each append their name to
 * hooks, so a test can see which of them ran and in what order. buildGraph chains inputGain, a
 * bypassed CountingEffect, a DelayNode, a nested graph holding one gain, and ProbeNode from the
 * graph's input to its output. The node pointers stay as public fields after they are handed to
 * graph, so tests can reach each node later. ProbeNode sits last: it records what arrives there
 * and can alter its output, so a test can see what the base does with that output.
 */
#pragma once

// A plug-in processor for tests of the framework base: one front-panel parameter and a small tree
// (input gain -> bypassed effect -> latent delay -> nested graph with a gain -> probe), which as a
// whole passes its input through, delayed by the delay node's latency.

#include "framework/processor/TarmelAudioProcessor.h"
#include "fx/nodes/Gain.h"
#include "support/GraphTestNodes.h"

#include <atomic>
#include <functional>

namespace lumidra::test
{

/** Watches what reaches it and can add a constant or poison its output. */
class ProbeNode : public qzfx::Processor
{
public:
    ProbeNode() : qzfx::Processor (1, 1) {}

    void prepareToPlay (double, int) override {}
    // reset only counts its calls; the count is atomic, so a thread other than the one calling
    // reset can read it.
    void reset() override                          { ++resetCount; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // Only the first two channels are watched and shifted; any further channels pass through
        // untouched.
        for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
        {
            auto* d = buffer.getWritePointer (c);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                if (! std::isfinite (d[i]))
                    sawNonFinite = true;
                // The peak is taken before addConstant is applied and is kept across blocks; reset
                // does not clear it.
                maxSeen = juce::jmax (maxSeen, std::abs (d[i]));
                d[i] += addConstant;
            }
        }

        // This runs after the constant is added, so these three samples replace it; blocks shorter
        // than three samples pass through unpoisoned.
        if (poisonOutput && buffer.getNumSamples() >= 3)
        {
            buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
            buffer.setSample (1, 1, -std::numeric_limits<float>::infinity());
            buffer.setSample (0, 2, 3.0e6f);
        }

        // With recordPositions false, the block count stays where it last was.
        if (recordPositions)
            ++blocksSincePosition;
    }

    using qzfx::Processor::processBlock;

    void setPositionInfo (const juce::AudioPlayHead::PositionInfo& info) override
    {
        // A position without a tempo leaves lastBpm unchanged but still restarts the block count.
        if (auto bpm = info.getBpm())
            lastBpm = *bpm;
        blocksSincePosition = 0;
    }

    bool sawNonFinite = false;
    float maxSeen = 0.0f;
    float addConstant = 0.0f;
    bool poisonOutput = false;
    bool recordPositions = true;
    double lastBpm = 0.0;
    int blocksSincePosition = 0;
    std::atomic<int> resetCount { 0 };
};

struct TestPluginOptions
{
    // Passed to the DelayNode, so the whole chain's output is its input delayed by this many
    // samples.
    int latency = 0;        // of the delay node, in samples
    // Selects a mono input bus instead of stereo; the output bus is stereo either way.
    bool monoInput = false;
};

class TestPluginProcessor : public TarmelAudioProcessor
{
public:
    using Options = TestPluginOptions;

    explicit TestPluginProcessor (Options o = {})
        : TarmelAudioProcessor (BusesProperties()
                                    .withInput ("Input", o.monoInput ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          options (o)
    {
        init();
    }

    // First, as every plug-in does: the message thread's timer must not call into a processor
    // whose destruction has begun on another thread.
    ~TestPluginProcessor() override { beginDestruction(); }

    const juce::String getName() const override                  { return "Lumidra Test"; }
    // There is no editor; this always returns nullptr.
    juce::AudioProcessorEditor* createEditor() override          { return nullptr; }

    void createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override
    {
        hooks.add ("createParameterLayout");
        // A single float parameter: id "level", version 1, range 0 to 1, default 0.5.
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("level", 1), "Level", 0.0f, 1.0f, 0.5f));
    }

    void loadBackgroundPresets() override                        { hooks.add ("loadBackgroundPresets"); }
    void loadModuleDefaults() override                           { hooks.add ("loadModuleDefaults"); }

    void buildGraph() override
    {
        hooks.add ("buildGraph");
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        // This is false when no message manager exists, and true only if the building thread holds
        // its lock.
        builtWithMessageManagerLocked = mm != nullptr && mm->currentThreadHasLockedMessageManager();

        inputGain = new qzfx::Gain();
        inputGain->setName ("inputGain");
        effect = new CountingEffect (-1.0f);
        effect->bypassParameter->setValueNotifyingHost (1.0f);   // bypassed: passes its input
        delay = new DelayNode (options.latency);
        nested = new qzfx::Graph();
        nestedGain = new qzfx::Gain();
        nested->addProcessor (nestedGain);
        // The nested graph is wired input to gain to output before it joins the chain, so it
        // passes its audio through.
        nested->connect (nested->getInputNodeId(), nestedGain->nodeId, 0, 0);
        nested->connect (nestedGain->nodeId, nested->getOutputNodeId(), 0, 0);
        probe = new ProbeNode();

        // Each node is connected from the previous one with the same 0, 0 arguments, starting at
        // the graph input; after the loop, the last node is connected to the graph output.
        auto previous = graph.getInputNodeId();
        for (auto* node : std::initializer_list<qzfx::Processor*> { inputGain, effect, delay, nested, probe })
        {
            graph.addProcessor (node);
            graph.connect (previous, node->nodeId, 0, 0);
            previous = node->nodeId;
        }
        graph.connect (previous, graph.getOutputNodeId(), 0, 0);
    }

    // Test access to the base's state.
    void setHostType (juce::PluginHostType::HostType t)          { hostType = t; }
    // These expose the base's fade: its current gain and whether it is still moving.
    float getFadeGain() const                                     { return fadeGain.getCurrentValue(); }
    bool isFadeRunning() const                                    { return fadeGain.isRunning(); }

    Options options;
    juce::StringArray hooks;
    // This is set by buildGraph each time the graph is built.
    bool builtWithMessageManagerLocked = false;
    // These stay null until buildGraph runs.
    qzfx::Gain* inputGain = nullptr;
    CountingEffect* effect = nullptr;
    DelayNode* delay = nullptr;
    qzfx::Graph* nested = nullptr;
    qzfx::Gain* nestedGain = nullptr;
    ProbeNode* probe = nullptr;
};

} // namespace lumidra::test
