#pragma once

#include "framework/processor/CorvaneProcessorBase.h"
#include "framework/threads/CountedChangeBroadcaster.h"
#include "verb/processor/ReverbModule.h"

#include <atomic>

/** The processor of Lumidra Verb: the reverb module and its parameters, the host tempo for the
    editor's synchronised pre-delay, the tail length and the algorithmic network of each mode.
    Everything it shares with the delay's processor is in CorvaneProcessorBase.

    The embedded resources (framework/embedded/EmbeddedResources.h) must be installed before construction:
    the mode list is read from "xml.dat" by the constructor. */
class CorvanePluginProcessor : public CorvaneProcessorBase
{
public:
    static constexpr const char* pluginType = "Reverb";
    static constexpr const char* productName = "Lumidra Verb";

    CorvanePluginProcessor();
    ~CorvanePluginProcessor() override;

    /** How long the reverb rings on after its input stops: the pre-delay plus the decay time,
        or the longest built-in impulse response when that is longer. Hosts use
        it to keep processing (and rendering) a tail after the last note. */
    double getTailLengthSeconds() const override;

    /** Records the host tempo (announcing changes to the editor), keeps the graph's bypass the
        inverse of "globalEnable", then runs the shared processing body. Audio thread. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using TarmelAudioProcessor::processBlock;

    /** The host's editor: the scalable wrapper around the reverb's own editor, set up in full.
        Message thread. Defined beside the editor, in verb/editor/CreateEditor.cpp. */
    juce::AudioProcessorEditor* createEditor() override;

    /** Announces changes of `reverbPreDelaySync` to the editor. Any thread. */
    void parameterValueChanged (int parameterIndex, float newValue) override;

    /** The base's mode load, then (for this processor's own modes) the mode's algorithmic network. */
    void loadMode (ModeManager& manager, const ModeManager::Mode& mode) override;

    /** The last tempo the host reported, in beats per minute (120 until then). Any thread. */
    double getHostTempo() const noexcept                      { return hostTempo.load(); }

    //==============================================================================
    ReverbModule reverbModule;
    /** Tells the editor that the host tempo or `reverbPreDelaySync` changed. */
    CountedChangeBroadcaster tempoBroadcaster;
    /** Written by the audio thread, read by the editor on the message thread. */
    std::atomic<double> hostTempo { 120.0 };

protected:
    void addModuleParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    qzfx::Graph* buildModuleGraph() override;
    void moduleParameterValueChanged (int parameterIndex) override;

private:
    void updateHostTempo();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanePluginProcessor)
};
