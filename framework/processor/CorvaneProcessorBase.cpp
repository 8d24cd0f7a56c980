/*
 * Builds the processor the Corvane plug-ins share: stereo buses, a mode manager fed from the
 * embedded "xml.dat" archive, the front-panel parameters, and a DSP graph in which a dry path and
 * a wet path through the module and ducker meet at the output gain. The constructor creates the
 * mode manager first, because addModeParameter dereferences it while the parameter layout is
 * built. loadBackgroundPresets registers the archive's documents, and loadModuleDefaults then
 * applies the global and ducker documents and the current mode before pushing every parameter into
 * the nodes. The preset hooks keep the global mix lock out of presets and let it shield the global
 * mix from loads.
 */
#include "framework/processor/CorvaneProcessorBase.h"

#include "framework/embedded/EmbeddedArchives.h"
#include "framework/input/NumberText.h"
#include "framework/processor/ModeList.h"
#include "framework/processor/WetPathFade.h"
#include "fx/graph/Graph.h"
#include "fx/meters/VolumeMeter.h"
#include "fx/nodes/Compressor.h"
#include "fx/nodes/Gain.h"
#include "fx/processor/DspFloatParameter.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/ParameterFunctions.h"
#include "fx/processor/ValueText.h"

#include <cmath>

CorvaneProcessorBase::CorvaneProcessorBase (const Identity& identityToUse)
    : TarmelAudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      identity (identityToUse)
{
    // The mode list is read before any parameter exists; addModeParameter later names the choice
    // entries after these modes.
    modeManager = std::make_unique<ModeManager> (*this, readModeList (identity.pluginType));
    modeManager->loadWithFade = true;
}

CorvaneProcessorBase::~CorvaneProcessorBase()
{
    // detachMemberListeners still uses modeManager, so it must run before the reset below.
    beginDestruction();
    detachMemberListeners();
    modeManager.reset();
}

void CorvaneProcessorBase::detachMemberListeners()
{
    // The parameters outlive these members (the base owns the parameter tree).
    if (inOutGain.inputGainParam != nullptr)
        inOutGain.inputGainParam->removeListener (&inOutGain);

    if (inOutGain.outputGainParam != nullptr)
        inOutGain.outputGainParam->removeListener (&inOutGain);

    // Clears the manager's pointer to the mode parameter before the manager is released.
    if (modeManager != nullptr)
        modeManager->setModeParameter (nullptr);
}

//==============================================================================
juce::Array<ModeManager::Mode> CorvaneProcessorBase::readModeList (const char* pluginType)
{
    // The archive is a local: it is closed again before the processor is initialised.
    const auto archive = openEmbeddedArchive ("xml.dat");
    return loadModeList (archive.get(), pluginType);
}

juce::AudioParameterFloatAttributes CorvaneProcessorBase::makePercentAttributes()
{
    // Shared by the global mix and the ducker parameters, all of them 0..1 values shown through
    // the qzfx percent helpers with a "%" label.
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction ([] (float value, int length) { return qzfx::percentValueToText (value, length); })
        .withValueFromStringFunction ([] (const juce::String& text) { return qzfx::percentTextToValue (text); })
        .withLabel ("%");
}

// The order of these calls fixes the order in which the parameters are added: the gains, mix and
// mix lock first, then the mode choice, the module's parameters and the ducker's.
void CorvaneProcessorBase::createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    addGainAndMixParameters (layout);
    addModeParameter (layout);
    addModuleParameters (layout);
    addDuckerParameters (layout);
}

void CorvaneProcessorBase::addGainAndMixParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    const auto decibels = [] (float gain, int length) { return qzfx::gainToOneDecimalDecibelText (gain, length); };

    auto* inputGain = InOutGain::makeGainParameter ("input_gain", "Input Gain", decibels);
    // The raw pointer is kept before ownership moves into the layout, so it stays valid only as
    // long as the parameter tree that takes the layout.
    inOutGain.inputGainParam = inputGain;
    layout.add (std::unique_ptr<juce::RangedAudioParameter> (inputGain));
    // Removed again in detachMemberListeners; a new gain listener needs its removal added there
    // too.
    inputGain->addListener (&inOutGain);

    auto* outputGain = InOutGain::makeGainParameter ("output_gain", "Output Gain", decibels);
    inOutGain.outputGainParam = outputGain;
    layout.add (std::unique_ptr<juce::RangedAudioParameter> (outputGain));
    outputGain->addListener (&inOutGain);

    globalMixParam = new qzfx::DspFloatParameter (juce::ParameterID { "paramGlobalMix", 1 }, "Global Mix",
                                                    juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f),
                                                    1.0f, makePercentAttributes());
    layout.add (std::unique_ptr<juce::RangedAudioParameter> (globalMixParam));
    addParameterSource (globalMixParam);

    // Unlike the mix, the lock is not registered as a parameter source. It is read only through
    // get() in isParameterLoadedFromPreset.
    globalMixLockParam = new qzfx::DspParameter<juce::AudioParameterBool> (juce::ParameterID { "paramGlobalMixLock", 1 },
                                                       "Global Mix Lock", false);
    layout.add (std::unique_ptr<juce::RangedAudioParameter> (globalMixLockParam));
}

void CorvaneProcessorBase::addModeParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    const juce::String type (identity.pluginType);
    juce::StringArray names;

    for (const auto& mode : modeManager->getModes())
        names.add (mode.name);

    // JUCE's choice range is 0 .. choices - 1, which with a single choice is empty and maps every
    // value to NaN; our archives always list modes, and a choice outside the mode list loads
    // nothing, so a broken archive gets "None" entries up to two.
    while (names.size() < 2)
        names.add ("None");

    // The ID is the lower-cased plug-in type plus "Mode": type "Reverb" gives "reverbMode", named
    // "Reverb Mode". An archive listing only "Plate" yields the choices "Plate" and "None".
    auto* modeParameter = new qzfx::DspParameter<juce::AudioParameterChoice> (juce::ParameterID { type.toLowerCase() + "Mode", 1 },
                                                          type + " Mode", names, 0);
    modeManager->setModeParameter (modeParameter);
    layout.add (std::unique_ptr<juce::RangedAudioParameter> (modeParameter));
}

void CorvaneProcessorBase::addDuckerParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    // Each ducker parameter is linear over 0..1 with percent text. It is also collected in
    // sourceParameters, which the loop below passes to addParameterSource.
    const auto add = [&] (const char* id, const char* name, float defaultValue)
    {
        auto* parameter = new qzfx::DspFloatParameter (juce::ParameterID { id, 1 }, name,
                                                         juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f),
                                                         defaultValue, makePercentAttributes());
        layout.add (std::unique_ptr<juce::RangedAudioParameter> (parameter));
        duckerModule.sourceParameters.add (parameter);
        return parameter;
    };

    duckerModule.amountParam = add ("duckAmount", "Duck Amount", 0.0f);
    duckerModule.shapeParam = add ("duckShape", "Duck Shape", 0.4f);

    for (auto* parameter : duckerModule.sourceParameters)
        addParameterSource (parameter);
}

//==============================================================================
void CorvaneProcessorBase::buildGraph()
{
    // init holds JUCE's message-manager lock around this hook (bounded, so that a host thread
    // building the processor never hangs); the processing lock keeps the audio thread out.
    const juce::ScopedLock processing (processingLock);
    const qzfx::Processor::ScopedParentLock parent (graph);

    graph.setName ("graph");

    // Adds the node to the given graph, names it and returns it with its concrete type, so the
    // members keep typed pointers into the graph that owns the nodes.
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

    // The fixed ends of the chain: input to inputGain to inputMeter, and outputGain to outputMeter
    // to the output, all on channel 0.
    graph.connect (graph.getInputNodeId(), inOutGain.inputGain->nodeId, 0, 0);
    graph.connect (inOutGain.inputGain->nodeId, inputMeter->nodeId, 0, 0);
    graph.connect (inOutGain.outputGain->nodeId, outputMeter->nodeId, 0, 0);
    graph.connect (outputMeter->nodeId, graph.getOutputNodeId(), 0, 0);

    // Each plug-in supplies its module graph; the pointer is kept in moduleGraph so that
    // resetWetPath can reset the module alone.
    auto* module = buildModuleGraph();
    jassert (module != nullptr);
    graph.addProcessor (module);
    moduleGraph = module;

    // The state-change fade and the fade-out after a stall take the wet path alone: what the
    // module takes in, and what the ducker puts out.
    auto* inputFade = add (graph, new WetPathFade(), "wetInputFade");
    auto* outputFade = add (graph, new WetPathFade(), "wetOutputFade");
    setWetPathFades (inputFade, outputFade);

    // The ducker: the module is its main input (channels 0-1), the dry input its side chain (2-3).
    auto* ducker = new qzfx::Graph (2);
    duckerModule.graph = ducker;
    ducker->setName ("DuckerModule.graph");
    duckerModule.compressor = add (*ducker, new qzfx::Compressor(), "duckCompressor");
    duckerModule.meter = add (*ducker, new qzfx::VolumeMeter (1), "duckMeter");
    ducker->connect (ducker->getInputNodeId(), duckerModule.compressor->nodeId, 0, 0);
    ducker->connect (duckerModule.compressor->nodeId, ducker->getOutputNodeId(), 0, 0);
    ducker->connect (ducker->getInputNodeId(), duckerModule.compressor->nodeId, 2, 2);
    // The meter is fed from the compressor's channel 2 output, not from its main output on channel
    // 0.
    ducker->connect (duckerModule.compressor->nodeId, duckerModule.meter->nodeId, 2, 0);
    graph.addProcessor (ducker);

    dryGain = add (graph, new qzfx::Gain(), "dryGain");
    wetGain = add (graph, new qzfx::Gain(), "wetGain");

    // inputMeter feeds three paths: dryGain (dry), the ducker's side chain on channel 2, and
    // inputFade. The wet path runs inputFade, module, ducker, outputFade, wetGain, and both
    // dryGain and wetGain end at outputGain.
    graph.connect (inputMeter->nodeId, dryGain->nodeId, 0, 0);
    graph.connect (dryGain->nodeId, inOutGain.outputGain->nodeId, 0, 0);
    graph.connect (ducker->nodeId, outputFade->nodeId, 0, 0);
    graph.connect (outputFade->nodeId, wetGain->nodeId, 0, 0);
    graph.connect (wetGain->nodeId, inOutGain.outputGain->nodeId, 0, 0);
    graph.connect (inputMeter->nodeId, ducker->nodeId, 0, 2);
    graph.connect (inputMeter->nodeId, inputFade->nodeId, 0, 0);
    graph.connect (inputFade->nodeId, module->nodeId, 0, 0);
    graph.connect (module->nodeId, ducker->nodeId, 0, 0);

    // Read only by the editor's meters: no measuring while no editor is open.
    for (auto* meter : { inputMeter, outputMeter, duckerModule.meter })
        meter->setMeasuresOnlyWhileWatched (true);

    // These groups are what a background preset's tag must equal in applyToTree. A document tagged
    // "Ducker" reaches duckCompressor as well, because the walk descends into the ducker graph.
    graph.setGroup ("Global");
    module->setGroup (identity.pluginType);
    ducker->setGroup ("Ducker");
}

void CorvaneProcessorBase::resetWetPath()
{
    // The dry path plays on through a state change: only the module and the ducker start afresh.
    const juce::ScopedLock sl (processingLock);

    // Until buildGraph has stored both graphs, the base class's reset runs instead.
    if (moduleGraph == nullptr || duckerModule.graph == nullptr)
    {
        TarmelAudioProcessor::resetWetPath();
        return;
    }

    // Only the wet nodes restart; the gains, meters and fades keep their state.
    moduleGraph->reset();
    duckerModule.graph->reset();
}

//==============================================================================
void CorvaneProcessorBase::loadBackgroundPresets()
{
    // The embedded resources are registered first, and the first document under a name stays, so
    // they win over an archive entry with the same upper-cased name. Archive entries are keyed by
    // their full file name, extension included.
    TarmelAudioProcessor::loadBackgroundPresets();

    const auto archive = openEmbeddedArchive ("xml.dat");

    if (archive == nullptr)
        return;

    for (int i = 0; i < archive->getNumEntries(); ++i)
    {
        const auto* entry = archive->getEntry (i);

        // Entries ending in '/' are folders and carry no document.
        if (entry == nullptr || entry->filename.endsWithChar ('/'))
            continue;

        const std::unique_ptr<juce::InputStream> stream (archive->createStreamForEntry (i));

        if (stream == nullptr)
            continue;

        // Each entry is read whole as text and parsed. Documents that fail to parse, or whose root
        // is not BackgroundPreset, are dropped.
        auto document = juce::parseXML (stream->readEntireStreamAsString());

        if (document != nullptr && document->getTagName().equalsIgnoreCase ("BackgroundPreset"))
            addBackgroundPreset (entry->filename, std::move (document));
    }
}

void CorvaneProcessorBase::loadModuleDefaults()
{
    // The empty filter lets the global and ducker documents set every parameter they name. The
    // current mode then loads through the mode manager's own filter.
    applyBackgroundPreset (identity.globalDocument, {});
    applyBackgroundPreset (identity.duckerDocument, {});
    modeManager->loadCurrentMode();

    // Push every front-panel value into the freshly configured nodes.
    for (int i = 0; i < getParameters().size(); ++i)
    {
        // Runs for every parameter index, including the gains and the ducker, so that nodes just
        // configured by the documents take the current front-panel values.
        parameterValueChanged (i, -1.0f);
        moduleParameterValueChanged (i);
    }
}

//==============================================================================
juce::AudioProcessorEditor* CorvaneProcessorBase::createEditor()
{
    // Until the plug-in's own editor exists every host can still show and automate the
    // parameters through JUCE's generic editor.
    return new juce::GenericAudioProcessorEditor (*this);
}

// Only the mode parameter in a state without a version (version 0 or below) is translated. With
// text "3", where the mode at position 1 has indexInV1_0 3, the result is "1".
juce::String CorvaneProcessorBase::valueTextFromState (juce::AudioProcessorParameterWithID& parameter,
                                                       const juce::String& text, int mode, int version)
{
    auto* modeParameter = modeManager != nullptr ? modeManager->getModeParameter() : nullptr;

    if (version > 0 || modeParameter == nullptr || &parameter != modeParameter)
        return TarmelAudioProcessor::valueTextFromState (parameter, text, mode, version);

    // Written before states carried a version: the value is the mode's position in the first
    // release, translated through each mode's "index_in_v1_0".
    const auto number = readLeadingNumber (text);

    // A text without a finite leading number, or with an old index that no mode lists, is returned
    // unchanged.
    if (! std::isfinite (number))
        return text;

    const auto legacyIndex = juce::roundToInt (number);
    const auto& modes = modeManager->getModes();

    for (int i = 0; i < modes.size(); ++i)
        if (modes.getReference (i).indexInV1_0 == legacyIndex)
            return juce::String (i);

    return text;
}

// When the lock parameter does not exist, every parameter counts as stored.
bool CorvaneProcessorBase::isParameterStoredInPreset (int parameterIndex)
{
    // The lock belongs to the session, not to the sound: presets never carry it.
    return globalMixLockParam == nullptr || parameterIndex != globalMixLockParam->getParameterIndex();
}

bool CorvaneProcessorBase::isParameterLoadedFromPreset (int parameterIndex)
{
    // The global mix loads only while the lock is off; with the lock on, a preset's mix value is
    // skipped while the other parameters load. Every other parameter follows
    // isParameterStoredInPreset, so the lock itself never loads.
    if (globalMixParam != nullptr && parameterIndex == globalMixParam->getParameterIndex())
        return globalMixLockParam == nullptr || ! globalMixLockParam->get();

    return isParameterStoredInPreset (parameterIndex);
}
