/*
 * Keeps a per-thread chain of live UndoNotices scopes, linked through outer, so add reaches only
 * the innermost one.
 */
#include "framework/undo/UndoNotices.h"

namespace
{
thread_local UndoNotices* innermost = nullptr;
}

UndoNotices::UndoNotices() : outer (innermost)
{
    innermost = this;
}

UndoNotices::~UndoNotices()
{
    innermost = outer;
}

void UndoNotices::add (const juce::String& notice)
{
    if (innermost != nullptr)
        innermost->notices.add (notice);
}
