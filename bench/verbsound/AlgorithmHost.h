#pragma once

// A minimal plug-in processor that hosts one qzfx::AlgorithmicReverb, with the reverb's
// front-panel mapper sources (same ids, ranges and defaults as Lumidra Verb's), so that an
// algorithm document and its mappers can be heard and measured on their own, without the
// rest of the plug-in's graph.

#include "framework/processor/TarmelAudioProcessor.h"
#include "fx/reverb/AlgorithmicReverb.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace lumidra::verbsound
{

class AlgorithmHost : public TarmelAudioProcessor
{
public:
    AlgorithmHost()
        : TarmelAudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                                 .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        init();
    }

    const juce::String getName() const override           { return "Algorithm Host"; }
    juce::AudioProcessorEditor* createEditor() override   { return nullptr; }
    bool hasEditor() const override                       { return false; }

    void createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override
    {
        const auto add = [&] (const char* id, juce::NormalisableRange<float> range, float defaultValue)
        {
            auto* p = new juce::AudioParameterFloat (juce::ParameterID { id, 1 }, id, range, defaultValue);
            layout.add (std::unique_ptr<juce::RangedAudioParameter> (p));
            addParameterSource (p);
        };

        add ("paramGlobalMix", { 0.0f, 1.0f, 0.0f, 1.0f }, 1.0f);
        add ("reverbDecayTime", { 0.2f, 75.0f, 0.0f, 0.30749899f }, 4.0f);
        add ("reverbDepth", { 0.0f, 1.0f, 0.0f, 1.0f }, 1.0f);
        add ("reverbPreDelay", { 0.0f, 500.0f, 0.0f, 0.44335863f }, 20.0f);
        add ("reverbMod", { -1.0f, 1.0f, 0.0f, 1.0f }, 0.0f);
        add ("reverbColor", { -1.0f, 1.0f, 0.0f, 1.0f }, 0.0f);
        add ("duckAmount", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.0f);
        add ("duckShape", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.4f);
    }

    void buildGraph() override
    {
        reverb = new qzfx::AlgorithmicReverb();
        reverb->setRandomSeed (20240607);
        graph.addProcessor (reverb);
        reverb->setName ("algorithmicReverb");
        graph.connect (graph.getInputNodeId(), reverb->nodeId, 0, 0);
        graph.connect (reverb->nodeId, graph.getOutputNodeId(), 0, 0);
    }

    /** Sets a front-panel value in its own units, as a host would. */
    void setPlain (const juce::String& id, float value)
    {
        auto* p = valueTreeState->getParameter (id);
        jassert (p != nullptr);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    /** Prepares the reverb alone at the rate and loads the document into it. */
    void load (const juce::XmlElement& document, double sampleRate, int maximumBlockSize)
    {
        const juce::ScopedLock sl (processingLock);
        reverb->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
        reverb->prepareToPlay (sampleRate, maximumBlockSize);
        reverb->loadNetwork (document);
    }

    qzfx::AlgorithmicReverb* reverb = nullptr;
};

} // namespace lumidra::verbsound
