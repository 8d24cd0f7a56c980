#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qzfx
{
class Graph;
class Compressor;
class VolumeMeter;
}

/** The ducker's member of a plug-in processor: the `duckAmount` and `duckShape` parameters, the
    ducker's subgraph ("DuckerModule.graph") and its compressor and meter nodes.

    It reacts to nothing itself: the ducker's background document attaches parameter mappers that
    read the two parameters (registered as mapper sources by the parameter layout) and drive the
    compressor. The listener interface is kept so the member can be handed around like the other
    modules; no parameter is given a DuckerModule as listener. All pointers are non-owning: the
    parameters belong to the parameter tree, the nodes to the processor's graph. */
class DuckerModule : public juce::AudioProcessorParameter::Listener
{
public:
    DuckerModule() = default;
    ~DuckerModule() override = default;

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool) override {}

    qzfx::Graph* graph = nullptr;
    juce::AudioParameterFloat* amountParam = nullptr;
    juce::AudioParameterFloat* shapeParam = nullptr;
    /** `duckAmount` and `duckShape`, in that order: the ducker's mapper sources. */
    juce::Array<juce::AudioParameterFloat*> sourceParameters;
    qzfx::Compressor* compressor = nullptr;
    qzfx::VolumeMeter* meter = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE (DuckerModule)
};
