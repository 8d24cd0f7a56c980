/*
 * Builds the delay processor, declares its parameters, wires its processing graph and loads its
 * embedded presets and defaults. The constructor hands the base a stereo bus layout and a mode
 * manager built from the embedded mode list, then calls init. In the graph, input passes through
 * the input gain and input meter, then splits in two. One path is dry. The other runs through the
 * delay module and then the ducker, whose side chain is the dry input. Both paths meet at the
 * output gain. Helpers shared with the reverb's processor come from the header included at the
 * end.
 */
#include "delay/CorvanePluginProcessor.h"

#include "framework/EmbeddedArchives.h"
#include "fx/Compressor.h"
#include "fx/Gain.h"
#include "fx/Graph.h"
#include "fx/VolumeMeter.h"

CorvanePluginProcessor::CorvanePluginProcessor()
    : TarmelAudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      modeManager (std::make_unique<ModeManager> (*this, readModeList()))
{
    // This runs after the member initialisers, so modeManager already holds the mode list read
    // from the embedded archive.
    init();
}

CorvanePluginProcessor::~CorvanePluginProcessor()
{
    beginDestruction();
    detachMemberListeners();

    // The delay module was registered as a listener on each of these parameters. Entries can be
    // null, so each one is checked before its listener is removed.
    for (auto* parameter : delayModule.listenedParameters())
        if (parameter != nullptr)
            parameter->removeListener (&delayModule);
}

//==============================================================================
double CorvanePluginProcessor::getTailLengthSeconds() const
{
    // The delay module takes the longer of its two delay nodes' echo times and caps the result at
    // 60 s.
    return delayModule.getEchoTailSeconds();
}

void CorvanePluginProcessor::parameterValueChanged (int, float)
{
    // The lock is taken and released at once, so this call returns only after any block that holds
    // processingLock has finished.
    const juce::ScopedLock sl (processingLock);
}

//==============================================================================
void CorvanePluginProcessor::createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    // Parameters are added in a fixed order, which fixes their indices;
    // DelayModule::parameterValueChanged matches changes against those indices.
    addGainAndMixParameters (layout);
    addModeParameter (layout, "delayMode", "Delay Mode");

    delayModule.addParameters (layout);

    // The delay module creates these parameters in addParameters, so they can be registered as
    // sources only after that call.
    for (auto* parameter : delayModule.mapperSourceParameters)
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

    // The helper returns the node with its own type, so each typed member below keeps a pointer to
    // the node it names.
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

    // The last two arguments are the source and destination channels. The input chain runs input →
    // inputGain → inputMeter, and the output chain runs outputGain → outputMeter → output.
    graph.connect (graph.getInputNodeId(), inOutGain.inputGain->nodeId, 0, 0);
    graph.connect (inOutGain.inputGain->nodeId, inputMeter->nodeId, 0, 0);
    graph.connect (inOutGain.outputGain->nodeId, outputMeter->nodeId, 0, 0);
    graph.connect (outputMeter->nodeId, graph.getOutputNodeId(), 0, 0);

    auto* module = delayModule.buildGraph();
    graph.addProcessor (module);

    // The ducker: the echoes are its main input (channels 0-1), the dry input its side chain (2-3).
    auto* ducker = new qzfx::Graph (2);
    duckerModule.graph = ducker;
    ducker->setName ("DuckerModule.graph");
    duckerModule.compressor = add (*ducker, new qzfx::Compressor(), "duckCompressor");
    duckerModule.meter = add (*ducker, new qzfx::VolumeMeter (1), "duckMeter");
    ducker->connect (ducker->getInputNodeId(), duckerModule.compressor->nodeId, 0, 0);
    ducker->connect (duckerModule.compressor->nodeId, ducker->getOutputNodeId(), 0, 0);
    // Channel 2 of the ducker's input (the side chain) goes to channel 2 of the compressor. The
    // meter then reads the compressor's channels from 2 onwards.
    ducker->connect (ducker->getInputNodeId(), duckerModule.compressor->nodeId, 2, 2);
    ducker->connect (duckerModule.compressor->nodeId, duckerModule.meter->nodeId, 2, 0);
    graph.addProcessor (ducker);

    dryGain = add (graph, new qzfx::Gain(), "dryGain");
    wetGain = add (graph, new qzfx::Gain(), "wetGain");

    // The dry path runs inputMeter → dryGain → outputGain. The wet path runs inputMeter → delay
    // module → ducker → wetGain → outputGain, so both paths arrive at outputGain's channel 0.
    graph.connect (inputMeter->nodeId, dryGain->nodeId, 0, 0);
    graph.connect (dryGain->nodeId, inOutGain.outputGain->nodeId, 0, 0);
    graph.connect (ducker->nodeId, wetGain->nodeId, 0, 0);
    graph.connect (wetGain->nodeId, inOutGain.outputGain->nodeId, 0, 0);
    graph.connect (inputMeter->nodeId, ducker->nodeId, 0, 2);
    graph.connect (inputMeter->nodeId, module->nodeId, 0, 0);
    graph.connect (module->nodeId, ducker->nodeId, 0, 0);

    graph.setGroup ("Global");
    module->setGroup ("Delay");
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

        // Archive entries whose names end in '/' are directories, so they are skipped.
        if (entry == nullptr || entry->filename.endsWithChar ('/'))
            continue;

        const std::unique_ptr<juce::InputStream> stream (archive->createStreamForEntry (i));

        if (stream == nullptr)
            continue;

        auto document = juce::parseXML (stream->readEntireStreamAsString());

        // A document is added only if its root tag is BackgroundPreset, in any letter case. It is
        // stored under its path in the archive, such as "Global/delay_global.xml", which
        // loadModuleDefaults then applies.
        if (document != nullptr && document->getTagName().equalsIgnoreCase ("BackgroundPreset"))
            addBackgroundPreset (entry->filename, std::move (document));
    }
}

void CorvanePluginProcessor::loadModuleDefaults()
{
    applyBackgroundPreset ("Global/delay_global.xml", {});
    applyBackgroundPreset ("Ducker/delay_ducker.xml", {});
    modeManager->loadCurrentMode();

    // The front panel wins over whatever the documents set on the same node parameters.
    for (int i = 0; i < getParameters().size(); ++i)
    {
        // Both handlers ignore the value argument, so -1 is only a placeholder. The processor's
        // handler just waits on the lock, while the delay module's handler reads the current
        // front-panel value and writes it into the nodes.
        parameterValueChanged (i, -1.0f);
        delayModule.parameterValueChanged (i, -1.0f);
    }
}

#include "framework/CorvaneProcessorShared.h"
