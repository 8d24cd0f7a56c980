#pragma once

#include "delay/DelayModule.h"
#include "framework/DuckerModule.h"
#include "framework/InOutGain.h"
#include "framework/ModeManager.h"
#include "framework/TarmelAudioProcessor.h"

#include <memory>

namespace qzfx
{
class Gain;
class VolumeMeter;
}

/** The processor of Lumidra Delay: the delay's parameters, its graph, its mode list, the preset
    rules of the global-mix lock and the translation of mode numbers saved before states carried
    a version. The tempo-synchronised nodes read the host tempo from the position the base hands
    every node each block; this class keeps none.

    The embedded resources (framework/EmbeddedResources.h) must be installed before
    construction: the mode list is read from "xml.dat" by the constructor. */
class CorvanePluginProcessor : public TarmelAudioProcessor
{
public:
    static constexpr const char* pluginType = "Delay";
    static constexpr const char* productName = "Lumidra Delay";

    CorvanePluginProcessor();
    ~CorvanePluginProcessor() override;

    const juce::String getName() const override              { return productName; }

    /** How long the echoes ring on after the input stops: until they have fallen by 60 dB at
        the current delay time and feedback, at most 60 s. Any thread. */
    double getTailLengthSeconds() const override;

    juce::AudioProcessorEditor* createEditor() override;

    /** Version-less states stored the mode as its position in the first release. */
    juce::String valueTextFromState (juce::AudioProcessorParameterWithID& parameter, const juce::String& text,
                                     int mode, int version) override;

    /** Waits for the block in progress on another thread, nothing else: every parameter change
        lands between blocks. Any thread. */
    void parameterValueChanged (int parameterIndex, float newValue) override;

    /** Presets never store the global-mix lock, and leave the global mix alone while it is on. */
    bool isParameterStoredInPreset (int parameterIndex) override;
    bool isParameterLoadedFromPreset (int parameterIndex) override;

    void createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void buildGraph() override;
    void loadModuleDefaults() override;
    void loadBackgroundPresets() override;

    //==============================================================================
    InOutGain inOutGain;
    qzfx::VolumeMeter* inputMeter = nullptr;
    qzfx::VolumeMeter* outputMeter = nullptr;
    DelayModule delayModule;
    std::unique_ptr<ModeManager> modeManager;
    DuckerModule duckerModule;
    juce::AudioParameterFloat* globalMixParam = nullptr;
    juce::AudioParameterBool* globalMixLockParam = nullptr;
    qzfx::Gain* dryGain = nullptr;
    qzfx::Gain* wetGain = nullptr;

private:
    // Shared with the reverb's processor (framework/CorvaneProcessorShared.h).
    static juce::Array<ModeManager::Mode> readModeList();
    static juce::AudioParameterFloatAttributes makePercentAttributes();
    void addGainAndMixParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);
    void addModeParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                           const juce::String& id, const juce::String& name);
    void addDuckerParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);
    void detachMemberListeners();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanePluginProcessor)
};
