/*
 * An undoable change of one parameter: perform writes the new normalised value and undo writes the
 * old one, both through setParameter, which notifies the host.
 */
#include "framework/undo/ChangeParameterAction.h"

#include "framework/processor/TarmelAudioProcessor.h"

ChangeParameterAction::ChangeParameterAction (TarmelAudioProcessor* targetToUse, int index, float oldValueToUse, float newValueToUse)
    : TargetedUndoableAction (targetToUse), parameterIndex (index), oldValue (oldValueToUse), newValue (newValueToUse)
{
}

bool ChangeParameterAction::setParameter (TarmelAudioProcessor* processor, int index, float value)
{
    auto* parameter = processor->getParameters()[index];

    // An index the processor does not have changes nothing (and so records nothing).
    if (parameter == nullptr)
        return false;

    parameter->setValueNotifyingHost (value);
    return true;
}

bool ChangeParameterAction::perform (TarmelAudioProcessor* processor)
{
    return setParameter (processor, parameterIndex, newValue);
}

bool ChangeParameterAction::undo (TarmelAudioProcessor* processor)
{
    return setParameter (processor, parameterIndex, oldValue);
}

juce::UndoableAction* ChangeParameterAction::createCoalescedAction (juce::UndoableAction* nextAction)
{
    // Two changes of one parameter merge into one that keeps this action's old value and the later
    // action's new value, so 0.2 to 0.5 followed by 0.5 to 0.8 becomes 0.2 to 0.8; another
    // parameter or another action type returns null and stays a separate step.
    if (auto* next = dynamic_cast<ChangeParameterAction*> (nextAction))
        if (next->parameterIndex == parameterIndex)
            return new ChangeParameterAction (target, parameterIndex, oldValue, next->newValue);

    return nullptr;
}
