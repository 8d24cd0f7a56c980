#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** How the delay's module writes one parameter from another. Each write notifies the
    parameter's listeners on the calling thread (as setValueNotifyingHost does), and only when
    the stored value really changes, so repeating a value sends nothing. Any thread. */

/** Writes plainValue, clamped to the parameter's range. */
void setParameterPlainValue (juce::AudioParameterFloat* parameter, float plainValue);

/** Sets a choice parameter to the choice index when it holds another one. */
void setParameterChoiceIndex (juce::AudioParameterChoice* parameter, int index);

/** Switches a bool parameter when its state (on at 0.5 or more) differs. */
void setParameterSwitch (juce::AudioParameterBool* parameter, bool on);

/** The node's parameter with this identifier, or null when it has none or it is of another
    type. Allocates nothing. */
template <typename ParameterType>
ParameterType* findNodeParameter (juce::AudioProcessor* node, const char* id)
{
    if (node == nullptr)
        return nullptr;

    for (auto* parameter : node->getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            if (withId->paramID == id)
                return dynamic_cast<ParameterType*> (parameter);

    return nullptr;
}
