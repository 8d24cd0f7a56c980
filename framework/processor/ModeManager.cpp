/*
 * Keeps a copy of the mode list and listens to the mode choice. Each change becomes a load of the
 * selected mode, done directly or requested from the processor behind its fade.
 */
#include "framework/processor/ModeManager.h"

#include "framework/processor/TarmelAudioProcessor.h"

ModeManager::ModeManager (TarmelAudioProcessor& p, const juce::Array<Mode>& modeList)
    : processor (p), modes (modeList)
{
}

ModeManager::~ModeManager()
{
    if (modeParameter != nullptr)
        modeParameter->removeListener (this);
}

void ModeManager::setModeParameter (juce::AudioParameterChoice* parameter)
{
    // Returning early for the same pointer keeps the listener from being added twice.
    if (modeParameter == parameter)
        return;

    if (modeParameter != nullptr)
        modeParameter->removeListener (this);

    modeParameter = parameter;

    if (modeParameter != nullptr)
        modeParameter->addListener (this);
}

void ModeManager::loadCurrentMode()
{
    // The range check here keeps an out-of-range choice from queuing a fade request.
    if (modeParameter == nullptr || ! juce::isPositiveAndBelow (modeParameter->getIndex(), modes.size()))
        return;

    if (loadWithFade)
        processor.requestModeLoad();
    else
        loadSelectedModeNow();
}

void ModeManager::loadSelectedModeNow()
{
    if (modeParameter == nullptr)
        return;

    // The index is read again because it may have changed since the load was requested.
    const auto index = modeParameter->getIndex();

    if (juce::isPositiveAndBelow (index, modes.size()))
        processor.loadMode (*this, modes.getReference (index));
}

void ModeManager::parameterValueChanged (int, float)
{
    // The new value is ignored; the parameter's current index decides the mode.
    loadCurrentMode();
}

void ModeManager::parameterGestureChanged (int, bool)
{
}
