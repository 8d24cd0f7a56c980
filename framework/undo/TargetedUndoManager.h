#pragma once

#include <juce_data_structures/juce_data_structures.h>

class TarmelAudioProcessor;

/** The undo manager each editor creates for its processor: JUCE's undo manager keeping at most
    1,000,000 units and at least 200 transactions, plus the processor that widgets use as the
    target of the actions they perform. */
class TargetedUndoManager : public juce::UndoManager
{
public:
    static constexpr int maximumUnits = 1000000;
    static constexpr int minimumTransactions = 200;

    explicit TargetedUndoManager (TarmelAudioProcessor* processorToUse)
        : juce::UndoManager (maximumUnits, minimumTransactions), processor (processorToUse)
    {
    }

    /** The editor's processor; not owned. */
    TarmelAudioProcessor* processor = nullptr;
};
