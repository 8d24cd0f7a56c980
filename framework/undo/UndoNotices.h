#pragma once

#include <juce_core/juce_core.h>

/** Collects the one-line notices of undo and redo steps that were skipped (a preset that has
    gone since), while an object of this class is in scope on the calling thread: the editor
    wraps its undo and redo calls in one and shows what it collected. Outside such a scope a
    notice goes nowhere. Message thread (each thread has its own scope). */
class UndoNotices
{
public:
    UndoNotices();
    ~UndoNotices();

    /** Adds to the innermost scope of this thread, if any. */
    static void add (const juce::String& notice);

    juce::StringArray notices;

private:
    UndoNotices* const outer;

    JUCE_DECLARE_NON_COPYABLE (UndoNotices)
};
