#pragma once

#include "framework/EmbeddedResources.h"
#include "verb/processor/CorvanePluginProcessor.h"

#include <VerbTestData.h>

#include <memory>

namespace verbtest
{

/** A reverb processor over the tests' own mode list (Hall, Plate, Room, Bloom, with first-release
    positions 2, 0, 3 and none). */
inline std::unique_ptr<CorvanePluginProcessor> makeProcessor()
{
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbTestData));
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

inline float getPlain (CorvanePluginProcessor& processor, const juce::String& id)
{
    auto& p = parameter (processor, id);
    return p.convertFrom0to1 (p.getValue());
}

/** A play head whose answer the test sets per block. */
struct TestPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;

    void setTempo (double bpm)
    {
        PositionInfo info;
        info.setBpm (bpm);
        position = info;
    }

    juce::Optional<PositionInfo> getPosition() const override    { return position; }
};

/** Counts the change messages delivered to it. */
struct ChangeCounter : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override   { ++count; }
};

} // namespace verbtest
