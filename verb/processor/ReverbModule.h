#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qzfx
{
class AlgorithmicReverb;
class Chorus;
class Convolution;
class DelayLine;
class DryWetMixer;
class Gain;
class Graph;
class IIRFilter;
}

/** The reverb's member of the reverb processor: its front-panel parameters (created by the
    processor's parameter layout) and, once the graph is built, the reverb subgraph's nodes.

    Of the parameters only `reverbPreDelay` drives a node directly (the "preDelay" delay time,
    through parameterValueChanged); the others reach the nodes as mapper sources. All pointers
    are non-owning: parameters belong to the parameter tree, nodes to the graphs they were added
    to. */
class ReverbModule : public juce::AudioProcessorParameter::Listener
{
public:
    ReverbModule() = default;
    ~ReverbModule() override = default;

    /** Builds "ReverbModule.graph": one pre-delay feeding a convolution branch and an algorithmic
        branch in parallel, their sum through the tone filter and a chorus mixed back with its
        own input, then a final gain. Reads the built-in impulse responses from "irs.dat". The
        caller holds the processing lock and adds `graph` to its own graph afterwards; the
        parameter members must be set. Ends by pushing the pre-delay value. */
    void buildGraph();

    /** For `reverbPreDelay` only: copies its current value in milliseconds (the argument is not
        used) into the "preDelay" node's delay time. Nothing before that node exists. */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** "ReverbModule.graph"; null until the graph is built. */
    qzfx::Graph* graph = nullptr;

    juce::AudioParameterFloat* decayTimeParam = nullptr;
    juce::AudioParameterFloat* depthParam = nullptr;
    juce::AudioParameterFloat* preDelayParam = nullptr;
    juce::AudioParameterBool* preDelaySyncParam = nullptr;
    /** `reverbColor`, shown as "Reverb Hi Color". */
    juce::AudioParameterFloat* hiColorParam = nullptr;
    /** `reverbMod`, shown as "Reverb Low Color". */
    juce::AudioParameterFloat* lowColorParam = nullptr;

    /** Decay time, depth, pre-delay, low colour, hi colour: the reverb's mapper sources. */
    juce::Array<juce::AudioParameterFloat*> sourceParameters;

    /** Node "preDelay"; null until the graph is built. */
    qzfx::DelayLine* preDelay = nullptr;

    // The other nodes of the module, null until the graph is built.
    qzfx::Graph* convolutionGraph = nullptr;
    qzfx::Convolution* convolution = nullptr;
    qzfx::Gain* convolutionGain = nullptr;
    qzfx::Graph* algorithmicGraph = nullptr;
    /** Node "algorithmicReverb", whose network each mode replaces. */
    qzfx::AlgorithmicReverb* algorithmicReverb = nullptr;
    qzfx::Gain* algorithmicGain = nullptr;
    /** Node "reverbToneFilter": a high shelf. */
    qzfx::IIRFilter* toneFilter = nullptr;
    /** Node "reverbChorus". */
    qzfx::Chorus* chorus = nullptr;
    /** Node "reverbChorusDryWetMix": the tone filter's output dry, the chorus wet. */
    qzfx::DryWetMixer* chorusDryWetMix = nullptr;
    /** Node "reverbGain". */
    qzfx::Gain* reverbGain = nullptr;

    /** Length of the longest built-in impulse response, in seconds; set by the build. */
    double longestImpulseResponseSeconds = 0.0;

private:
    JUCE_DECLARE_NON_COPYABLE (ReverbModule)
};
