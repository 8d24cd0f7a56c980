#pragma once

#include "framework/processor/DuckerModule.h"
#include "framework/processor/InOutGain.h"
#include "framework/processor/ModeManager.h"
#include "framework/processor/TarmelAudioProcessor.h"

namespace qzfx
{
class Gain;
class Graph;
class VolumeMeter;
}

/** What both plug-ins' processors share, between TarmelAudioProcessor and each plug-in's
    CorvanePluginProcessor: the input and output gains, the global mix and its lock, the mode list,
    the ducker, the top-level network around the plug-in's own module graph, the default documents,
    the background presets of the embedded archive, the generic editor, the translation of legacy
    mode numbers and the preset rules of the global-mix lock.

    A plug-in supplies its identity to the constructor and its own module through three hooks;
    like every TarmelAudioProcessor it calls init() as the last statement of its constructor.
    Construction, the hooks and destruction run on the message thread.

    Destruction: the plug-in's destructor calls beginDestruction() first; then the plug-in's own
    members go, then this class detaches its members from the parameters (which outlive them)
    and deletes the mode manager, and the TarmelAudioProcessor base goes last. */
class CorvaneProcessorBase : public TarmelAudioProcessor
{
public:
    /** What differs between the plug-ins besides their module. */
    struct Identity
    {
        /** "Reverb" or "Delay": the mode index ("modeindex_" + type + ".xml"), the mode parameter
            (lower-cased type + "Mode", named type + " Mode") and the module graph's group. */
        const char* pluginType;
        /** getName(): "Lumidra Verb" or "Lumidra Delay". */
        const char* productName;
        /** The background presets applied at start-up, by archive entry name. */
        const char* globalDocument;
        const char* duckerDocument;
    };

    ~CorvaneProcessorBase() override;

    const juce::String getName() const override              { return identity.productName; }
    const Identity& getIdentity() const noexcept             { return identity; }

    /** JUCE's generic editor, until the plug-ins' own editors exist. */
    juce::AudioProcessorEditor* createEditor() override;

    /** Version-less states stored the mode as its position in the first release ("index_in_v1_0"). */
    juce::String valueTextFromState (juce::AudioProcessorParameterWithID& parameter, const juce::String& text,
                                     int mode, int version) override;

    /** Presets never store the global-mix lock, and leave the global mix alone while it is on. */
    bool isParameterStoredInPreset (int parameterIndex) override;
    bool isParameterLoadedFromPreset (int parameterIndex) override;

    /** input_gain, output_gain, paramGlobalMix, paramGlobalMixLock, the mode choice, the module's
        parameters (addModuleParameters), duckAmount, duckShape. */
    void createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout) final;

    /** The top-level network: input gain and meter, the module graph (buildModuleGraph) into the
        ducker, dry and wet gains summed at the output gain and meter, the wet path between two
        fades of the processor's (WetPathFade); groups "Global", the plug-in type for the module
        graph, "Ducker". */
    void buildGraph() final;

    /** Applies the global and ducker documents and the current mode, then pushes every parameter
        to parameterValueChanged and to the module (moduleParameterValueChanged). */
    void loadModuleDefaults() final;

    /** The base's plain resources, then every archive entry whose root is "BackgroundPreset",
        under its full entry name. */
    void loadBackgroundPresets() final;

    /** Percent text (value × 100), label "%": the front panel's 0..1 parameters. */
    static juce::AudioParameterFloatAttributes makePercentAttributes();

    //==============================================================================
    using TarmelAudioProcessor::modeManager;

    InOutGain inOutGain;
    /** These and the ducker's meter measure only while watched (qzfx::VolumeMeterWatcher). */
    qzfx::VolumeMeter* inputMeter = nullptr;
    qzfx::VolumeMeter* outputMeter = nullptr;
    DuckerModule duckerModule;
    juce::AudioParameterFloat* globalMixParam = nullptr;
    juce::AudioParameterBool* globalMixLockParam = nullptr;
    qzfx::Gain* dryGain = nullptr;
    qzfx::Gain* wetGain = nullptr;

protected:
    /** Stereo in and out; reads the mode list from the embedded "xml.dat" (the embedded resources
        must be installed before construction). Calls no hook. */
    explicit CorvaneProcessorBase (const Identity& identity);

    //==============================================================================
    // The plug-in's own module.

    /** Appends the module's parameters (and registers its mapper sources), after the mode choice. */
    virtual void addModuleParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) = 0;

    /** Builds the module's graph and returns it (not yet added; the caller adds and wires it:
        the input meter feeds its inputs 0-1, its outputs 0-1 feed the ducker). */
    virtual qzfx::Graph* buildModuleGraph() = 0;

    /** Called for every parameter index at the end of loadModuleDefaults: the module copies the
        values it forwards to its nodes. */
    virtual void moduleParameterValueChanged (int parameterIndex) = 0;

    /** Stops the members listening to the parameters; idempotent. The destructor calls it, and a
        plug-in's destructor may call it earlier. */
    void detachMemberListeners();

    /** The module graph and the ducker. */
    void resetWetPath() override;

private:
    static juce::Array<ModeManager::Mode> readModeList (const char* pluginType);

    void addGainAndMixParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);
    void addModeParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout);
    void addDuckerParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);

    const Identity identity;
    qzfx::Graph* moduleGraph = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneProcessorBase)
};
