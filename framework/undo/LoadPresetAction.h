#pragma once

#include "framework/undo/TargetedUndoableAction.h"

#include <juce_core/juce_core.h>

#include <memory>

/** Loads a preset into the target through its PresetManager. Undo restores the parameters from
    the preset document taken when the action was made and makes the earlier preset current
    again, with its earlier modified flag; redo loads the preset anew from its file.

    The first perform throws PresetException ("Invalid preset id", "Error when parsing ...")
    before anything changes. An undo or redo whose preset has gone since (deleted in the browser)
    changes nothing, leaves a notice (UndoNotices) and succeeds, so that the history moves past it
    and the steps beyond stay reachable; other failures of an undo or redo are thrown before
    anything changes and leave the processor and the history as they were. */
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

private:
    /** Set once the preset was loaded: later performs are redos. */
    bool performed = false;
};
