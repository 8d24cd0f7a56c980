#pragma once

#include "ui/ParameterRefresh.h"
#include "ui/PopUpBrowser.h"

#include <juce_audio_processors/juce_audio_processors.h>

class ModeManager;
class ModuleDisplay;
class TargetedUndoManagerReference;

/** The list of modes grouped by category; a click chooses the mode (one undo step "ModeBrowser
    change mode") and the list stays open. Row ids are mode indices. Message thread only, except
    parameterValueChanged (any thread). */
class ModeBrowser : public PopUpBrowser,
                    public juce::AudioProcessorParameter::Listener
{
public:
    ModeBrowser (ModuleDisplay& display, TargetedUndoManagerReference* undoManagerReference);
    ~ModeBrowser() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** Marks the row of the current mode selected. */
    void updateSelection();

    ModuleDisplay& display;
    ModeManager& modeManager;
    TargetedUndoManagerReference* undoManagerReference = nullptr;

private:
    ParameterRefresh refresh { [this] { updateSelection(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeBrowser)
};
