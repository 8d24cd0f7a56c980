#pragma once

#include "ui/ModuleDisplay.h"

class CorvanePluginProcessor;

/** The delay editor's mode selector: a mode choice also sets the ping-pong switch from the mode's
    "pingpong" property, in the same undo step (the caller's transaction).

    Message thread only, except parameterValueChanged (any thread). */
class DelayModuleDisplay : public ModuleDisplay
{
public:
    DelayModuleDisplay (TarmelAudioProcessor& processor, TargetedUndoManagerReference* undoManagerReference,
                        ModeManager& modeManager, CorvanePluginProcessor& delayProcessor);
    ~DelayModuleDisplay() override;

    void modeChosen (int index) override;

    CorvanePluginProcessor* delayProcessor = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayModuleDisplay)
};
