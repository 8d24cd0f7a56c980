#pragma once

#include <juce_data_structures/juce_data_structures.h>

class TarmelAudioProcessor;

/** An undoable action that carries the plug-in processor it acts on. With no target it does
    nothing and reports failure, so JUCE's undo manager records nothing. */
class TargetedUndoableAction : public juce::UndoableAction
{
public:
    explicit TargetedUndoableAction (TarmelAudioProcessor* targetToUse) : target (targetToUse) {}

    bool perform() override     { return target != nullptr && perform (target); }
    bool undo() override        { return target != nullptr && undo (target); }

    virtual bool perform (TarmelAudioProcessor* processor) = 0;
    virtual bool undo (TarmelAudioProcessor* processor) = 0;

    TarmelAudioProcessor* getTarget() const noexcept     { return target; }

protected:
    /** Not owned; the processor outlives the editors whose histories hold the action. */
    TarmelAudioProcessor* target = nullptr;
};
