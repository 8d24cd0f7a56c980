#pragma once

// A plug-in processor with front-panel sources and a small graph of parameter-only nodes, for the
// tests of parameter mapping, processor state, background presets and modes.

#include "framework/embedded/EmbeddedArchives.h"
#include "framework/processor/ModeList.h"
#include "framework/processor/TarmelAudioProcessor.h"
#include "fx/processor/ConfigurableParamMapper.h"
#include "fx/processor/ParameterFunctions.h"

#include <atomic>
#include <functional>
#include <thread>

namespace lumidra::test
{

/** A node with parameters of each kind and no sound of its own:
    0 "level" float 0..10 (default 5), 1 "gain" linear gain in dB text (default 1 = 0 dB),
    2 "enabled" bool (default false), 3 "shape" choice {Soft, Medium, Hard} (default Soft). */
class MappingNode : public qzfx::Processor,
                    private qzfx::Processor::Listener
{
public:
    enum Index { level, gain, enabled, shape };

    MappingNode (const juce::String& nodeName, const juce::String& nodeGroup)
        : qzfx::Processor (1, 1)
    {
        setName (nodeName);
        setGroup (nodeGroup);
        addParameter (levelParameter = new juce::AudioParameterFloat (juce::ParameterID ("level", 1), "Level",
                                                                      juce::NormalisableRange<float> (0.0f, 10.0f), 5.0f));
        addParameter (gainParameter = qzfx::makeLogRangeParameter (juce::ParameterID ("gain", 1), "Gain",
                                                                  qzfx::makeDecibelAttributes(), 0.0f, 4.0f, 1.0f));
        addParameter (enabledParameter = new juce::AudioParameterBool (juce::ParameterID ("enabled", 1), "Enabled", false));
        addParameter (shapeParameter = new juce::AudioParameterChoice (juce::ParameterID ("shape", 1), "Shape",
                                                                       juce::StringArray { "Soft", "Medium", "Hard" }, 0));
        addListener (this);
    }

    ~MappingNode() override                                { removeListener (this); }

    void prepareToPlay (double, int) override              {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using qzfx::Processor::processBlock;
    void reset() override                                  {}

    juce::AudioParameterFloat* levelParameter = nullptr;
    juce::AudioParameterFloat* gainParameter = nullptr;
    juce::AudioParameterBool* enabledParameter = nullptr;
    juce::AudioParameterChoice* shapeParameter = nullptr;

    std::atomic<int> statesLoaded { 0 };
    std::atomic<int> mapperChanges { 0 };

private:
    void stateLoaded() override                            { ++statesLoaded; }
    void parameterMappersChanged() override                { ++mapperChanges; }
};

/** Front-panel parameters (after "globalEnable"): 1 "reverbDecayTime" 0..1 (default 0.5),
    2 "reverbDepth" 0..100 (default 50), 3 "duckAmount" 0..1 (default 0), 4 "reverbMode" choice
    over the modes of the test archive (plus one extra choice past the list); the three floats are
    mapper sources.

    Graph: "modeGain" (Reverb), "globalGain" (Global), "loose" (no group) and a sub-graph "sub"
    (no group) holding a second "modeGain" (Reverb) and a "modeGain" of the Global group.

    Background presets: the plain test resources (base behaviour) and every entry of the test
    archive under its full name, as the reverb registers its archive. */
class MappingTestProcessor : public TarmelAudioProcessor
{
public:
    enum Index { globalEnable = 0, decay, depth, duck, mode };

    explicit MappingTestProcessor (bool withModes = true)
        : TarmelAudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                                 .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        if (withModes)
        {
            auto archive = openEmbeddedArchive ("xml.dat");
            modeManager = std::make_unique<ModeManager> (*this, loadModeList (archive.get(), "Reverb"));
        }

        init();
    }

    const juce::String getName() const override            { return "Mapping Test"; }
    juce::AudioProcessorEditor* createEditor() override    { return nullptr; }

    void createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override
    {
        auto decayParam = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("reverbDecayTime", 1), "Decay",
                                                                       juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f);
        auto depthParam = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("reverbDepth", 1), "Depth",
                                                                       juce::NormalisableRange<float> (0.0f, 100.0f), 50.0f);
        auto duckParam = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("duckAmount", 1), "Duck",
                                                                      juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f);
        juce::StringArray modeNames;

        if (modeManager != nullptr)
            for (const auto& m : modeManager->getModes())
                modeNames.add (m.name.isNotEmpty() ? m.name : "Unnamed");

        modeNames.add ("Past the list");
        auto modeParam = std::make_unique<juce::AudioParameterChoice> (juce::ParameterID ("reverbMode", 1), "Mode", modeNames, 0);

        addParameterSource (decayParam.get());
        addParameterSource (depthParam.get());
        addParameterSource (duckParam.get());

        if (modeManager != nullptr)
            modeManager->setModeParameter (modeParam.get());

        layout.add (std::move (decayParam), std::move (depthParam), std::move (duckParam), std::move (modeParam));
    }

    void buildGraph() override
    {
        graph.addProcessor (modeGain = new MappingNode ("modeGain", "Reverb"));
        graph.addProcessor (globalGain = new MappingNode ("globalGain", "Global"));
        graph.addProcessor (loose = new MappingNode ("loose", {}));

        auto* inner = new qzfx::Graph();
        inner->setName ("sub");
        inner->addProcessor (nestedModeGain = new MappingNode ("modeGain", "Reverb"));
        inner->addProcessor (nestedGlobal = new MappingNode ("modeGain", "Global"));
        graph.addProcessor (sub = inner);
    }

    void loadBackgroundPresets() override
    {
        TarmelAudioProcessor::loadBackgroundPresets();

        if (auto archive = openEmbeddedArchive ("xml.dat"))
            for (int i = 0; i < archive->getNumEntries(); ++i)
                if (auto* entry = archive->getEntry (i))
                    if (auto document = readArchiveXml (*archive, entry->filename))
                        if (document->getTagName().equalsIgnoreCase ("BackgroundPreset"))
                            addBackgroundPreset (entry->filename, std::move (document));
    }

    void loadMode (ModeManager& manager, const ModeManager::Mode& m) override
    {
        ++modeLoads;
        lastModeThread = std::this_thread::get_id();
        TarmelAudioProcessor::loadMode (manager, m);
    }

    juce::RangedAudioParameter& parameter (int index)
    {
        return *static_cast<juce::RangedAudioParameter*> (getParameters()[index]);
    }

    /** Drops a registered background preset (tests and fuzzing reuse names). */
    void forgetBackgroundPreset (const juce::String& name)   { backgroundPresets.erase (name.toUpperCase()); }

    /** Sets a front-panel parameter as the host or the editor would (listeners hear it at once). */
    void set (int index, float normalised)         { parameter (index).setValueNotifyingHost (normalised); }

    MappingNode* modeGain = nullptr;
    MappingNode* globalGain = nullptr;
    MappingNode* loose = nullptr;
    qzfx::Graph* sub = nullptr;
    MappingNode* nestedModeGain = nullptr;
    MappingNode* nestedGlobal = nullptr;

    std::atomic<int> modeLoads { 0 };
    std::thread::id lastModeThread;

    using TarmelAudioProcessor::modeManager;
};

/** Parses a document written inline in a test. */
inline std::unique_ptr<juce::XmlElement> xml (const juce::String& text)
{
    auto e = juce::XmlDocument::parse (text);
    jassert (e != nullptr);
    return e;
}

/** A load context that refuses the parameters its filter refuses and counts its questions. */
struct FilterContext : qzfx::Processor::PresetLoadContext
{
    explicit FilterContext (std::function<bool (juce::AudioProcessorParameter*)> f = {}) : filter (std::move (f)) {}

    bool shouldLoadParameter (juce::AudioProcessorParameter* p) override  { ++questions; return ! filter || filter (p); }
    std::unique_ptr<juce::InputStream> createInputStream (const juce::String&) override { return {}; }

    std::function<bool (juce::AudioProcessorParameter*)> filter;
    int questions = 0;
};

} // namespace lumidra::test
