#pragma once

#include "framework/undo/TargetedUndoableAction.h"

/** Sets one parameter of the target to a normalised value; undo sets the old one. Counts one
    unit, so the undo manager's unit limit bounds a history of parameter changes, and consecutive
    changes of one parameter inside one transaction merge into one step. */
class ChangeParameterAction : public TargetedUndoableAction
{
public:
    ChangeParameterAction (TarmelAudioProcessor* target, int parameterIndex, float oldValue, float newValue);

    bool perform (TarmelAudioProcessor* processor) override;
    bool undo (TarmelAudioProcessor* processor) override;
    using TargetedUndoableAction::perform;
    using TargetedUndoableAction::undo;

    int getSizeInUnits() override     { return 1; }
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* nextAction) override;

    const juce::int32 parameterIndex;
    const float oldValue;
    const float newValue;

private:
    static bool setParameter (TarmelAudioProcessor* processor, int index, float value);
};
