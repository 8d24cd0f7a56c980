#include "framework/undo/TargetedUndoManagerReference.h"

#include "framework/undo/TargetedUndoManager.h"

TargetedUndoManagerReference::~TargetedUndoManagerReference()
{
    releaseUndoManager();
}

void TargetedUndoManagerReference::releaseUndoManager()
{
    if (undoManager != nullptr)
    {
        undoManager->removeChangeListener (this);

        if (ownsUndoManager)
            delete undoManager;
    }

    undoManager = nullptr;
    ownsUndoManager = false;
}

void TargetedUndoManagerReference::setUndoManager (TargetedUndoManager* manager, bool takeOwnership)
{
    if (manager == undoManager)
    {
        // The same manager again: only the ownership changes.
        ownsUndoManager = manager != nullptr && takeOwnership;
        return;
    }

    releaseUndoManager();

    undoManager = manager;
    ownsUndoManager = manager != nullptr && takeOwnership;

    if (undoManager != nullptr)
        undoManager->addChangeListener (this);

    // Widgets that follow the history learn that it was replaced.
    sendChangeMessage();
}

void TargetedUndoManagerReference::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != nullptr && source == undoManager)
    {
        // Cancels a pending asynchronous message of the reference, then calls the listeners now.
        sendSynchronousChangeMessage();
    }
}
