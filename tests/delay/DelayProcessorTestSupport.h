#pragma once

#include "delay/processor/CorvanePluginProcessor.h"
#include "framework/EmbeddedResources.h"
#include "support/TestSupport.h"

#include <DelayBinaryData.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace delaytest
{

/** A delay processor over the plug-in's own embedded documents. */
inline std::unique_ptr<CorvanePluginProcessor> makeProcessor()
{
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData));
    return std::make_unique<CorvanePluginProcessor>();
}

inline juce::RangedAudioParameter& parameter (CorvanePluginProcessor& processor, const juce::String& id)
{
    auto* p = processor.valueTreeState->getParameter (id);
    jassert (p != nullptr);
    return *p;
}

/** Sets a parameter to a plain value, as the host would. */
inline void setPlain (CorvanePluginProcessor& processor, const juce::String& id, float value)
{
    auto& p = parameter (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (value));
}

/** A node parameter's plain value. */
inline float nodePlain (juce::AudioProcessor& node, const juce::String& id)
{
    for (auto* p : node.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->paramID == id)
                return ranged->convertFrom0to1 (ranged->getValue());

    ADD_FAILURE() << "no parameter " << id << " on " << node.getName();
    return -1.0f;
}

/** The first node of that name and class at or below the processor, or null. */
template <typename NodeType = qzfx::Processor>
NodeType* findNode (qzfx::Processor& root, const juce::String& name)
{
    if (root.getName() == name)
        if (auto* node = dynamic_cast<NodeType*> (&root))
            return node;

    for (auto* child : root.getChildProcessors())
        if (auto* found = findNode<NodeType> (*child, name))
            return found;

    return nullptr;
}

/** A play head with a tempo, or with no position at all. */
struct TestPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;

    void setTempo (double bpm)
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (true);
        position = info;
    }

    juce::Optional<PositionInfo> getPosition() const override    { return position; }
};

/** Counts the notifications a parameter sends. */
struct ParameterCounter : juce::AudioProcessorParameter::Listener
{
    std::atomic<int> count { 0 };
    void parameterValueChanged (int, float) override  { ++count; }
    void parameterGestureChanged (int, bool) override {}
};

// The processor with a host at this tempo; renders at 48 kHz, the first one preparing.
struct Prepared
{
    static constexpr double sampleRate = 48000.0;

    explicit Prepared (double bpm = 120.0, int blockSize = 512) : block (blockSize)
    {
        playHead.setTempo (bpm);
    }

    lumidra::test::RenderResult run (const juce::AudioBuffer<float>& input, bool countAllocations = false)
    {
        lumidra::test::RenderOptions options;
        options.sampleRate = sampleRate;
        options.blocks = lumidra::test::BlockPlan::fixed (block);
        options.prepare = ! prepared;
        options.countAllocations = countAllocations;
        options.playHead = &playHead;
        prepared = true;
        return lumidra::test::render (*processor, input, options);
    }

    int block;
    bool prepared = false;
    TestPlayHead playHead;
    std::unique_ptr<CorvanePluginProcessor> processor = makeProcessor();
};

} // namespace delaytest
