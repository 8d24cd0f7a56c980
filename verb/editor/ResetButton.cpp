#include "verb/editor/ResetButton.h"

ResetButton::~ResetButton()
{
    if (parameter != nullptr)
        parameter->removeListener (this);
}

void ResetButton::bind (juce::AudioProcessorParameter* parameterToUse, juce::CriticalSection* lock)
{
    if (parameter != nullptr)
        parameter->removeListener (this);

    parameter = parameterToUse;
    processingLock = lock;

    if (parameter != nullptr)
        parameter->addListener (this);

    updateVisibility();
}

void ResetButton::clicked()
{
    if (parameter == nullptr || parameter->getValue() < 0.5f)
        return;

    // Under the processing lock, so that the audio thread cannot mute the node again between the
    // write and its notification (which resets the network).
    juce::CriticalSection unbound;
    const juce::ScopedLock sl (processingLock != nullptr ? *processingLock : unbound);
    parameter->setValue (0.0f);
    parameter->sendValueChangedMessageToListeners (0.0f);
}

void ResetButton::parameterValueChanged (int, float)
{
    refresh.request();
}

void ResetButton::updateVisibility()
{
    if (parameter != nullptr)
        setVisible (parameter->getValue() >= 0.5f);
}
