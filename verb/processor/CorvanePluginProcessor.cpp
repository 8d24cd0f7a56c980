#include "verb/processor/CorvanePluginProcessor.h"

#include "fx/core/ApproximatelyEqual.h"
#include "fx/core/HotPath.h"
#include "fx/graph/Graph.h"
#include "fx/processor/DspFloatParameter.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/ParameterFunctions.h"
#include "fx/processor/ValueText.h"
#include "fx/reverb/AlgorithmicReverb.h"

#include <cmath>

CorvanePluginProcessor::CorvanePluginProcessor()
    : CorvaneProcessorBase ({ pluginType, productName, "Global/verb-global.xml", "Ducker/verb-ducker.xml" })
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

QZFX_HOT_PATH void CorvanePluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    updateHostTempo();

    // The base keeps the graph's bypass the inverse of "globalEnable" and runs the block.
    TarmelAudioProcessor::processBlock (buffer, midi);
}

QZFX_HOT_PATH void CorvanePluginProcessor::updateHostTempo()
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
void CorvanePluginProcessor::addModuleParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    const auto percent = makePercentAttributes();
    const auto addFloat = [&layout] (const char* id, const char* name, juce::NormalisableRange<float> range,
                                     float defaultValue, const juce::AudioParameterFloatAttributes& attributes)
    {
        auto* parameter = new qzfx::DspFloatParameter (juce::ParameterID { id, 1 }, name, range, defaultValue, attributes);
        layout.add (std::unique_ptr<juce::RangedAudioParameter> (parameter));
        return parameter;
    };

    auto& module = reverbModule;

    module.decayTimeParam = addFloat ("reverbDecayTime", "Reverb Decay Time", { 0.2f, 75.0f, 0.0f, 0.30749899f }, 4.0f,
                                      juce::AudioParameterFloatAttributes()
                                          .withStringFromValueFunction (qzfx::formatTwoDecimals)
                                          .withValueFromStringFunction (qzfx::textToSeconds)
                                          .withLabel ("s"));
    module.sourceParameters.add (module.decayTimeParam);

    module.depthParam = addFloat ("reverbDepth", "Reverb Depth", { 0.0f, 1.0f, 0.0f, 1.0f }, 1.0f, percent);
    module.sourceParameters.add (module.depthParam);

    module.preDelayParam = addFloat ("reverbPreDelay", "Reverb Pre-Delay", { 0.0f, 500.0f, 0.0f, 0.44335863f }, 20.0f,
                                     juce::AudioParameterFloatAttributes()
                                         .withStringFromValueFunction (qzfx::formatInteger)
                                         .withValueFromStringFunction (qzfx::textToMilliseconds)
                                         .withLabel ("ms"));
    module.sourceParameters.add (module.preDelayParam);
    module.preDelayParam->addListener (&module);

    module.preDelaySyncParam = new qzfx::DspParameter<juce::AudioParameterBool> (juce::ParameterID { "reverbPreDelaySync", 1 },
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
}

qzfx::Graph* CorvanePluginProcessor::buildModuleGraph()
{
    reverbModule.buildGraph();
    return reverbModule.graph;
}

void CorvanePluginProcessor::moduleParameterValueChanged (int parameterIndex)
{
    reverbModule.parameterValueChanged (parameterIndex, -1.0f);
}

//==============================================================================
void CorvanePluginProcessor::loadMode (ModeManager& manager, const ModeManager::Mode& mode)
{
    TarmelAudioProcessor::loadMode (manager, mode);

    // Only this processor's own modes carry the algorithmic reverb's network. A mode without an
    // algorithm document (ours always have one) leaves the network as it is.
    auto* reverb = reverbModule.algorithmicReverb;

    if (&manager != modeManager.get() || reverb == nullptr || mode.algorithm == nullptr)
        return;

    // Read, compiled and prepared without the processing lock, which the audio thread's
    // parameter changes take; only the exchange holds it. The old network goes after it.
    auto network = reverb->prepareNetwork (*mode.algorithm);
    reverb->adoptNetwork (*network);
}
