#pragma once

#include "framework/TargetedUndoableAction.h"

#include <juce_core/juce_core.h>

#include <memory>

/** Loads a preset into the target through its PresetManager. Undo restores the parameters from
    the preset document taken when the action was made and makes the earlier preset current
    again, with its earlier modified flag; redo loads the preset anew from its file.

    Failures are thrown as PresetException ("Invalid preset id", "Error when parsing ...")
    before anything changes, so a failed undo or redo leaves the processor and the history as
    they were. */
class LoadPresetAction : public TargetedUndoableAction
{
public:
    /** Reads the target's current preset and modified flag and its preset document now. */
    LoadPresetAction (TarmelAudioProcessor* target, int newPresetId);
    ~LoadPresetAction() override;

    bool perform (TarmelAudioProcessor* processor) override;
    bool undo (TarmelAudioProcessor* processor) override;
    using TargetedUndoableAction::perform;
    using TargetedUndoableAction::undo;

    juce::int32 previousPresetId = 0;
    juce::int32 newPresetId = 0;
    bool previousModified = false;
    std::unique_ptr<juce::XmlElement> previousState;
};
