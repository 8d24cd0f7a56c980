#include "verb/CorvanePluginProcessor.h"

#include "framework/EmbeddedArchives.h"
#include "fx/ApproximatelyEqual.h"
#include "fx/AlgorithmicReverb.h"
#include "fx/Gain.h"
#include "fx/VolumeMeter.h"
#include "fx/Graph.h"
#include "fx/Compressor.h"
#include "fx/ParameterFunctions.h"

#include <cmath>

CorvanePluginProcessor::CorvanePluginProcessor()
    : TarmelAudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      modeManager (std::make_unique<ModeManager> (*this, readModeList()))
{
    init();
}

CorvanePluginProcessor::~CorvanePluginProcessor()
{
    beginDestruction();
    detachMemberListeners();

    if (reverbModule.preDelayParam != nullptr)
        reverbModule.preDelayParam->removeListener (&reverbModule);

    tempoBroadcaster.removeAllChangeListeners();
}

//==============================================================================
double CorvanePluginProcessor::getTailLengthSeconds() const
{
    const auto& module = reverbModule;
    if (module.decayTimeParam == nullptr || module.preDelayParam == nullptr)
        return 0.0;

    // The decay time is a 60 dB decay; one more half of it takes the tail well below the noise
    // floor.
    const auto decay = std::max ((double) module.decayTimeParam->get() * 1.5, module.longestImpulseResponseSeconds);
    return module.preDelayParam->get() / 1000.0 + decay;
}

void CorvanePluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    updateHostTempo();

    // The base keeps the graph's bypass the inverse of "globalEnable" and runs the block.
    TarmelAudioProcessor::processBlock (buffer, midi);
}

void CorvanePluginProcessor::updateHostTempo()
{
    // Some wrappers report a position only in blocks in which the host sent one (JUCE's LV2
    // wrapper): without one the last tempo stands.
    auto* head = getPlayHead();

    if (head == nullptr)
        return;

    const auto position = head->getPosition();

    if (! position.hasValue())
        return;

    const auto bpm = position->getBpm();

    // A tempo that is not a positive number would reach the editor's pre-delay display as
    // garbage; it counts as no tempo.
    if (! bpm.hasValue() || ! std::isfinite (*bpm) || *bpm <= 0.0)
        return;

    if (qzfx::approximatelyEqual (hostTempo.load(), *bpm))
        return;

    hostTempo.store (*bpm);

    if (tempoBroadcaster.hasListeners())
        tempoBroadcaster.sendChangeMessage();
}

void CorvanePluginProcessor::parameterValueChanged (int parameterIndex, float)
{
    const juce::ScopedLock sl (processingLock);

    if (reverbModule.preDelaySyncParam != nullptr
        && parameterIndex == reverbModule.preDelaySyncParam->getParameterIndex()
        && tempoBroadcaster.hasListeners())
        tempoBroadcaster.sendChangeMessage();
}

//==============================================================================
void CorvanePluginProcessor::createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    addGainAndMixParameters (layout);
    addModeParameter (layout, "reverbMode", "Reverb Mode");

    const auto percent = makePercentAttributes();
    const auto addFloat = [&layout] (const char* id, const char* name, juce::NormalisableRange<float> range,
                                     float defaultValue, const juce::AudioParameterFloatAttributes& attributes)
    {
        auto* parameter = new juce::AudioParameterFloat (juce::ParameterID { id, 1 }, name, range, defaultValue, attributes);
        layout.add (std::unique_ptr<juce::RangedAudioParameter> (parameter));
        return parameter;
    };

    auto& module = reverbModule;

    module.decayTimeParam = addFloat ("reverbDecayTime", "Reverb Decay Time", { 0.2f, 75.0f, 0.0f, 0.30749899f }, 4.0f,
                                      juce::AudioParameterFloatAttributes()
                                          .withStringFromValueFunction (qzfx::formatTwoDecimals)
                                          .withLabel ("s"));
    module.sourceParameters.add (module.decayTimeParam);

    module.depthParam = addFloat ("reverbDepth", "Reverb Depth", { 0.0f, 1.0f, 0.0f, 1.0f }, 1.0f, percent);
    module.sourceParameters.add (module.depthParam);

    module.preDelayParam = addFloat ("reverbPreDelay", "Reverb Pre-Delay", { 0.0f, 500.0f, 0.0f, 0.44335863f }, 20.0f,
                                     juce::AudioParameterFloatAttributes()
                                         .withStringFromValueFunction (qzfx::formatInteger)
                                         .withLabel ("ms"));
    module.sourceParameters.add (module.preDelayParam);
    module.preDelayParam->addListener (&module);

    module.preDelaySyncParam = new juce::AudioParameterBool (juce::ParameterID { "reverbPreDelaySync", 1 },
                                                             "Reverb Pre-Delay Sync", false);
    layout.add (std::unique_ptr<juce::RangedAudioParameter> (module.preDelaySyncParam));

    // The id reverbMod is the low colour and reverbColor the high colour; both names are stored
    // in states and shown to hosts as they are.
    module.lowColorParam = addFloat ("reverbMod", "Reverb Low Color", { -1.0f, 1.0f, 0.0f, 1.0f }, 0.0f, percent);
    module.sourceParameters.add (module.lowColorParam);

    module.hiColorParam = addFloat ("reverbColor", "Reverb Hi Color", { -1.0f, 1.0f, 0.0f, 1.0f }, 0.0f, percent);
    module.sourceParameters.add (module.hiColorParam);

    for (auto* parameter : module.sourceParameters)
        addParameterSource (parameter);

    addDuckerParameters (layout);
}

void CorvanePluginProcessor::buildGraph()
{
    // init holds JUCE's message-manager lock around this hook (bounded, so that a host thread
    // building the processor never hangs); the processing lock keeps the audio thread out.
    const juce::ScopedLock processing (processingLock);
    const qzfx::Processor::ScopedParentLock parent (graph);

    graph.setName ("graph");

    const auto add = [] (qzfx::Graph& into, auto* node, const char* name)
    {
        into.addProcessor (node);
        node->setName (name);
        return node;
    };

    inOutGain.inputGain = add (graph, new qzfx::Gain(), "inputGain");
    inputMeter = add (graph, new qzfx::VolumeMeter (0), "inputMeter");
    inOutGain.outputGain = add (graph, new qzfx::Gain(), "outputGain");
    outputMeter = add (graph, new qzfx::VolumeMeter (0), "outputMeter");

    graph.connect (graph.getInputNodeId(), inOutGain.inputGain->nodeId, 0, 0);
    graph.connect (inOutGain.inputGain->nodeId, inputMeter->nodeId, 0, 0);
    graph.connect (inOutGain.outputGain->nodeId, outputMeter->nodeId, 0, 0);
    graph.connect (outputMeter->nodeId, graph.getOutputNodeId(), 0, 0);

    reverbModule.buildGraph();
    graph.addProcessor (reverbModule.graph);

    // The ducker: the reverb is its main input (channels 0-1), the dry input its side chain (2-3).
    auto* ducker = new qzfx::Graph (2);
    duckerModule.graph = ducker;
    ducker->setName ("DuckerModule.graph");
    duckerModule.compressor = add (*ducker, new qzfx::Compressor(), "duckCompressor");
    duckerModule.meter = add (*ducker, new qzfx::VolumeMeter (1), "duckMeter");
    ducker->connect (ducker->getInputNodeId(), duckerModule.compressor->nodeId, 0, 0);
    ducker->connect (duckerModule.compressor->nodeId, ducker->getOutputNodeId(), 0, 0);
    ducker->connect (ducker->getInputNodeId(), duckerModule.compressor->nodeId, 2, 2);
    ducker->connect (duckerModule.compressor->nodeId, duckerModule.meter->nodeId, 2, 0);
    graph.addProcessor (ducker);

    dryGain = add (graph, new qzfx::Gain(), "dryGain");
    wetGain = add (graph, new qzfx::Gain(), "wetGain");

    graph.connect (inputMeter->nodeId, dryGain->nodeId, 0, 0);
    graph.connect (dryGain->nodeId, inOutGain.outputGain->nodeId, 0, 0);
    graph.connect (ducker->nodeId, wetGain->nodeId, 0, 0);
    graph.connect (wetGain->nodeId, inOutGain.outputGain->nodeId, 0, 0);
    graph.connect (inputMeter->nodeId, ducker->nodeId, 0, 2);
    graph.connect (inputMeter->nodeId, reverbModule.graph->nodeId, 0, 0);
    graph.connect (reverbModule.graph->nodeId, ducker->nodeId, 0, 0);

    graph.setGroup ("Global");
    reverbModule.graph->setGroup ("Reverb");
    ducker->setGroup ("Ducker");
}

//==============================================================================
void CorvanePluginProcessor::loadBackgroundPresets()
{
    TarmelAudioProcessor::loadBackgroundPresets();

    const auto archive = openEmbeddedArchive ("xml.dat");

    if (archive == nullptr)
        return;

    for (int i = 0; i < archive->getNumEntries(); ++i)
    {
        const auto* entry = archive->getEntry (i);

        if (entry == nullptr || entry->filename.endsWithChar ('/'))
            continue;

        const std::unique_ptr<juce::InputStream> stream (archive->createStreamForEntry (i));

        if (stream == nullptr)
            continue;

        auto document = juce::parseXML (stream->readEntireStreamAsString());

        if (document != nullptr && document->getTagName().equalsIgnoreCase ("BackgroundPreset"))
            addBackgroundPreset (entry->filename, std::move (document));
    }
}

void CorvanePluginProcessor::loadModuleDefaults()
{
    applyBackgroundPreset ("Global/verb-global.xml", {});
    applyBackgroundPreset ("Ducker/verb-ducker.xml", {});
    modeManager->loadCurrentMode();

    // Push every front-panel value into the freshly configured nodes.
    for (int i = 0; i < getParameters().size(); ++i)
    {
        parameterValueChanged (i, -1.0f);
        reverbModule.parameterValueChanged (i, -1.0f);
    }
}

void CorvanePluginProcessor::loadMode (ModeManager& manager, const ModeManager::Mode& mode)
{
    TarmelAudioProcessor::loadMode (manager, mode);

    // Only this processor's own modes carry the algorithmic reverb's network. A mode without an
    // algorithm document (ours always have one) leaves the network as it is.
    auto* reverb = reverbModule.algorithmicReverb;

    if (&manager != modeManager.get() || reverb == nullptr || mode.algorithm == nullptr)
        return;

    // The audio path waits while the network is replaced.
    const qzfx::Processor::ScopedParentLock lock (*reverb);
    reverb->loadNetwork (*mode.algorithm);
}

#include "framework/CorvaneProcessorShared.h"
