#pragma once

#include "framework/CountedChangeBroadcaster.h"
#include "framework/DuckerModule.h"
#include "framework/InOutGain.h"
#include "framework/ModeManager.h"
#include "framework/TarmelAudioProcessor.h"
#include "verb/ReverbModule.h"

#include <atomic>
#include <memory>

namespace qzfx
{
class Gain;
class VolumeMeter;
}

/** The processor of Lumidra Verb: the reverb's parameters, its graph, its mode list, the host
    tempo for the editor's synchronised pre-delay, the preset rules of the global-mix lock and the
    translation of mode numbers saved before states carried a version.

    The methods it shares with the delay's processor are in framework/CorvaneProcessorShared.h.
    The embedded resources (framework/EmbeddedResources.h) must be installed before construction:
    the mode list is read from "xml.dat" by the constructor. */
class CorvanePluginProcessor : public TarmelAudioProcessor
{
public:
    static constexpr const char* pluginType = "Reverb";
    static constexpr const char* productName = "Lumidra Verb";

    CorvanePluginProcessor();
    ~CorvanePluginProcessor() override;

    const juce::String getName() const override              { return productName; }

    /** How long the reverb rings on after its input stops: the pre-delay plus the decay time,
        or the longest built-in impulse response when that is longer. Hosts use
        it to keep processing (and rendering) a tail after the last note. */
    double getTailLengthSeconds() const override;

    /** Records the host tempo (announcing changes to the editor), keeps the graph's bypass the
        inverse of "globalEnable", then runs the shared processing body. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using TarmelAudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;

    /** Version-less states stored the mode as its position in the first release. */
    juce::String valueTextFromState (juce::AudioProcessorParameterWithID& parameter, const juce::String& text,
                                     int mode, int version) override;

    /** Announces changes of `reverbPreDelaySync` to the editor. */
    void parameterValueChanged (int parameterIndex, float newValue) override;

    /** Presets never store the global-mix lock, and leave the global mix alone while it is on. */
    bool isParameterStoredInPreset (int parameterIndex) override;
    bool isParameterLoadedFromPreset (int parameterIndex) override;

    void loadMode (ModeManager& manager, const ModeManager::Mode& mode) override;
    void createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void buildGraph() override;
    void loadModuleDefaults() override;
    void loadBackgroundPresets() override;

    /** The last tempo the host reported, in beats per minute (120 until then). Any thread. */
    double getHostTempo() const noexcept                      { return hostTempo.load(); }

    //==============================================================================
    InOutGain inOutGain;
    qzfx::VolumeMeter* inputMeter = nullptr;
    qzfx::VolumeMeter* outputMeter = nullptr;
    ReverbModule reverbModule;
    std::unique_ptr<ModeManager> modeManager;
    /** Tells the editor that the host tempo or `reverbPreDelaySync` changed. */
    CountedChangeBroadcaster tempoBroadcaster;
    DuckerModule duckerModule;
    juce::AudioParameterFloat* globalMixParam = nullptr;
    juce::AudioParameterBool* globalMixLockParam = nullptr;
    qzfx::Gain* dryGain = nullptr;
    qzfx::Gain* wetGain = nullptr;
    /** Written by the audio thread, read by the editor on the message thread. */
    std::atomic<double> hostTempo { 120.0 };

private:
    // Shared with the delay's processor (framework/CorvaneProcessorShared.h).
    static juce::Array<ModeManager::Mode> readModeList();
    static juce::AudioParameterFloatAttributes makePercentAttributes();
    void addGainAndMixParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);
    void addModeParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                           const juce::String& id, const juce::String& name);
    void addDuckerParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);
    void detachMemberListeners();

    void updateHostTempo();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanePluginProcessor)
};
