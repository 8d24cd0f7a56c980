#pragma once

// A plug-in processor's parameters set and read as a host would, and stand-ins for what a host
// hands a processor (its play head) or listens with. For the test's own thread; ParameterCounter
// may be notified from any thread.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace lumidra::test
{

/** The plug-in's parameter of that id (its value tree state holds them all). */
template <typename PluginProcessor>
juce::RangedAudioParameter& parameter (PluginProcessor& processor, const juce::String& id)
{
    auto* p = processor.valueTreeState->getParameter (id);
    jassert (p != nullptr);
    return *p;
}

/** Sets a parameter to a plain value, as the host would. */
template <typename PluginProcessor>
void setPlain (PluginProcessor& processor, const juce::String& id, float value)
{
    auto& p = parameter (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (value));
}

/** A parameter's plain value. */
template <typename PluginProcessor>
float getPlain (PluginProcessor& processor, const juce::String& id)
{
    auto& p = parameter (processor, id);
    return p.convertFrom0to1 (p.getValue());
}

/** A play head whose answer the test sets: a tempo (playing or stopped), or no position at all. */
struct TestPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;

    void setTempo (double bpm, bool playing = false)
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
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

} // namespace lumidra::test
