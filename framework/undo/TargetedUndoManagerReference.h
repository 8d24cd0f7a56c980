#pragma once

#include <juce_events/juce_events.h>

#include <memory>

class TargetedUndoManager;

/** The handle through which widgets reach the editor's undo manager. Widgets listen to the
    reference rather than to the manager: every change of the manager is re-broadcast to them at
    once, on the message thread. */
class TargetedUndoManagerReference : public juce::ChangeBroadcaster,
                                     public juce::ChangeListener
{
public:
    TargetedUndoManagerReference() = default;
    ~TargetedUndoManagerReference() override;

    /** Stops listening to (and deletes, if owned) the current manager, then takes the new one. */
    void setUndoManager (TargetedUndoManager* manager, bool takeOwnership);

    TargetedUndoManager* getUndoManager() const noexcept   { return undoManager; }

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    void releaseUndoManager();

    TargetedUndoManager* undoManager = nullptr;
    bool ownsUndoManager = false;

    JUCE_DECLARE_NON_COPYABLE (TargetedUndoManagerReference)
};
