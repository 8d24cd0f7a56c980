#pragma once

// The methods that the reverb's and the delay's CorvanePluginProcessor share.
//
// Each plug-in has its own class named CorvanePluginProcessor (one per deliverable, so the two
// are never linked into one program). The bodies below are written once, against that name, and
// compiled into each plug-in: include this file exactly once, from the plug-in's
// CorvanePluginProcessor.cpp, after the class definition.
//
// The plug-in type enters as a constant of the class. The class provides:
//   static constexpr const char* pluginType;            // "Reverb" or "Delay" (mode index name)
//   InOutGain inOutGain;                                 // input_gain / output_gain and their nodes
//   std::unique_ptr<ModeManager> modeManager;            // the plug-in's mode list
//   DuckerModule duckerModule;                           // duckAmount / duckShape and the ducker nodes
//   juce::AudioParameterFloat* globalMixParam;           // paramGlobalMix
//   juce::AudioParameterBool* globalMixLockParam;        // paramGlobalMixLock
// and declares the shared methods defined here:
//   static juce::Array<ModeManager::Mode> readModeList();
//   static juce::AudioParameterFloatAttributes makePercentAttributes();
//   void addGainAndMixParameters (juce::AudioProcessorValueTreeState::ParameterLayout&);
//   void addModeParameter (juce::AudioProcessorValueTreeState::ParameterLayout&, const juce::String& id, const juce::String& name);
//   void addDuckerParameters (juce::AudioProcessorValueTreeState::ParameterLayout&);
//   void detachMemberListeners();
//   juce::AudioProcessorEditor* createEditor() override;
//   juce::String valueTextFromState (...) override;
//   bool isParameterStoredInPreset (int) override;
//   bool isParameterLoadedFromPreset (int) override;

#include "framework/EmbeddedArchives.h"
#include "framework/ModeList.h"
#include "framework/NumberText.h"
#include "fx/PercentText.h"

#include <cmath>

//==============================================================================
juce::Array<ModeManager::Mode> CorvanePluginProcessor::readModeList()
{
    // The archive is a local: it is closed again before the processor is initialised.
    const auto archive = openEmbeddedArchive ("xml.dat");
    return loadModeList (archive.get(), pluginType);
}

juce::AudioParameterFloatAttributes CorvanePluginProcessor::makePercentAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction ([] (float value, int length) { return percentValueToText (value, length); })
        .withValueFromStringFunction ([] (const juce::String& text) { return percentTextToValue (text); })
        .withLabel ("%");
}

void CorvanePluginProcessor::addGainAndMixParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    const auto compactDecibels = [] (float gain, int length) { return gainToCompactDecibelText (gain, length); };

    auto* inputGain = InOutGain::makeGainParameter ("input_gain", "Input Gain", compactDecibels);
    inOutGain.inputGainParam = inputGain;
    layout.add (std::unique_ptr<juce::RangedAudioParameter> (inputGain));
    inputGain->addListener (&inOutGain);

    auto* outputGain = InOutGain::makeGainParameter ("output_gain", "Output Gain", compactDecibels);
    inOutGain.outputGainParam = outputGain;
    layout.add (std::unique_ptr<juce::RangedAudioParameter> (outputGain));
    outputGain->addListener (&inOutGain);

    globalMixParam = new juce::AudioParameterFloat (juce::ParameterID { "paramGlobalMix", 1 }, "Global Mix",
                                                    juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f),
                                                    1.0f, makePercentAttributes());
    layout.add (std::unique_ptr<juce::RangedAudioParameter> (globalMixParam));
    addParameterSource (globalMixParam);

    globalMixLockParam = new juce::AudioParameterBool (juce::ParameterID { "paramGlobalMixLock", 1 },
                                                       "Global Mix Lock", false);
    layout.add (std::unique_ptr<juce::RangedAudioParameter> (globalMixLockParam));
}

void CorvanePluginProcessor::addModeParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                                               const juce::String& id, const juce::String& name)
{
    juce::StringArray names;

    for (const auto& mode : modeManager->getModes())
        names.add (mode.name);

    // A choice parameter needs at least one choice; our archives always list modes, and a
    // selection outside the mode list loads nothing.
    if (names.isEmpty())
        names.add ("None");

    auto* modeParameter = new juce::AudioParameterChoice (juce::ParameterID { id, 1 }, name, names, 0);
    modeManager->setModeParameter (modeParameter);
    layout.add (std::unique_ptr<juce::RangedAudioParameter> (modeParameter));
}

void CorvanePluginProcessor::addDuckerParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    const auto add = [&] (const char* id, const char* name, float defaultValue)
    {
        auto* parameter = new juce::AudioParameterFloat (juce::ParameterID { id, 1 }, name,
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

void CorvanePluginProcessor::detachMemberListeners()
{
    // The parameters outlive this class's members (the base owns the parameter tree), so the
    // members stop listening before they go.
    if (inOutGain.inputGainParam != nullptr)
        inOutGain.inputGainParam->removeListener (&inOutGain);

    if (inOutGain.outputGainParam != nullptr)
        inOutGain.outputGainParam->removeListener (&inOutGain);

    if (modeManager != nullptr)
        modeManager->setModeParameter (nullptr);
}

//==============================================================================
juce::AudioProcessorEditor* CorvanePluginProcessor::createEditor()
{
    // Until the plug-in's own editor exists every host can still show and automate the
    // parameters through JUCE's generic editor.
    return new juce::GenericAudioProcessorEditor (*this);
}

juce::String CorvanePluginProcessor::valueTextFromState (juce::AudioProcessorParameterWithID& parameter,
                                                         const juce::String& text, int mode, int version)
{
    auto* modeParameter = modeManager != nullptr ? modeManager->getModeParameter() : nullptr;

    if (version > 0 || modeParameter == nullptr || &parameter != modeParameter)
        return TarmelAudioProcessor::valueTextFromState (parameter, text, mode, version);

    // Written before states carried a version: the value is the mode's position in the first
    // release, translated through each mode's "index_in_v1_0".
    const auto number = readLeadingNumber (text);

    if (! std::isfinite (number))
        return text;

    const auto legacyIndex = juce::roundToInt (number);
    const auto& modes = modeManager->getModes();

    for (int i = 0; i < modes.size(); ++i)
        if (modes.getReference (i).indexInV1_0 == legacyIndex)
            return juce::String (i);

    return text;
}

bool CorvanePluginProcessor::isParameterStoredInPreset (int parameterIndex)
{
    // The lock belongs to the session, not to the sound: presets never carry it.
    return globalMixLockParam == nullptr || parameterIndex != globalMixLockParam->getParameterIndex();
}

bool CorvanePluginProcessor::isParameterLoadedFromPreset (int parameterIndex)
{
    if (globalMixParam != nullptr && parameterIndex == globalMixParam->getParameterIndex())
        return globalMixLockParam == nullptr || ! globalMixLockParam->get();

    return isParameterStoredInPreset (parameterIndex);
}
