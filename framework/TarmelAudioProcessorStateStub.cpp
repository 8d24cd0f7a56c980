// Minimal bodies of the state-document operations of TarmelAudioProcessor (plain parameter-tree
// XML in JUCE's binary envelope), so that the framework links before the full state-document code
// (TarmelAudioProcessorState.cpp) lands. That file replaces this one.

#include "framework/TarmelAudioProcessor.h"

std::unique_ptr<juce::XmlElement> TarmelAudioProcessor::createStateXml (int)
{
    if (valueTreeState == nullptr)
        return std::make_unique<juce::XmlElement> ("Tarmel");

    return valueTreeState->copyState().createXml();
}

void TarmelAudioProcessor::loadStateXml (const juce::XmlElement& state, int)
{
    if (valueTreeState != nullptr && state.hasTagName (valueTreeState->state.getType()))
        valueTreeState->replaceState (juce::ValueTree::fromXml (state));
}

juce::String TarmelAudioProcessor::valueTextForState (juce::AudioProcessorParameterWithID&, const juce::String& text, int)
{
    return text;
}

juce::String TarmelAudioProcessor::valueTextFromState (juce::AudioProcessorParameterWithID&, const juce::String& text, int, int)
{
    return text;
}

void TarmelAudioProcessor::resetParametersToDefault()
{
    const auto& params = getParameters();

    for (int i = 0; i < params.size(); ++i)
        if (isParameterLoadedFromPreset (i))
            params[i]->setValueNotifyingHost (params[i]->getDefaultValue());
}

void TarmelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();

    if (auto xml = createStateXml (0))
        copyXmlToBinary (*xml, destData);
}

void TarmelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        loadStateXml (*xml, 0);
}

