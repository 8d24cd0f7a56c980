/*
 * Connects the delay module to the shared processor base. The base asks for the module's
 * parameters and graph through the overrides here and forwards parameter changes to it. The
 * destructor detaches the module from its parameters before the module itself is destroyed.
 */
#include "delay/processor/CorvanePluginProcessor.h"

CorvanePluginProcessor::CorvanePluginProcessor()
    : CorvaneProcessorBase ({ pluginType, productName, "Global/delay_global.xml", "Ducker/delay_ducker.xml" })
{
    init();
}

CorvanePluginProcessor::~CorvanePluginProcessor()
{
    beginDestruction();
    detachMemberListeners();

    // The parameters outlive the module.
    for (auto* parameter : delayModule.listenedParameters())
        if (parameter != nullptr)
            parameter->removeListener (&delayModule);
}

double CorvanePluginProcessor::getTailLengthSeconds() const
{
    return delayModule.getEchoTailSeconds();
}

void CorvanePluginProcessor::parameterValueChanged (int, float)
{
    const juce::ScopedLock sl (processingLock);
}

void CorvanePluginProcessor::addModuleParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    delayModule.addParameters (layout);

    for (auto* parameter : delayModule.mapperSourceParameters)
        addParameterSource (parameter);
}

qzfx::Graph* CorvanePluginProcessor::buildModuleGraph()
{
    return delayModule.buildGraph();
}

void CorvanePluginProcessor::moduleParameterValueChanged (int parameterIndex)
{
    delayModule.parameterValueChanged (parameterIndex, -1.0f);
}
