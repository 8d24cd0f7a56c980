#pragma once

#include "framework/TargetedUndoManagerReference.h"
#include "ui/TarmelLookAndFeel.h"
#include "ui/Tooltip.h"

#include <juce_audio_processors/juce_audio_processors.h>

class TarmelAudioProcessor;

/** The base of both plug-in editors: its undo history (through the reference every undoable
    widget is given), its look and feel and its tooltips. Message thread only. */
class TarmelAudioProcessorEditor : public juce::AudioProcessorEditor
{
    // First member: the undo history outlives every widget.
public:
    TargetedUndoManagerReference undoManagerReference;

    static constexpr int designWidth = 1094;
    static constexpr int designHeight = 425;
    static constexpr int headerTooltipY = 59;
    static constexpr int footerTooltipY = 307;

    explicit TarmelAudioProcessorEditor (TarmelAudioProcessor& processorToUse);
    ~TarmelAudioProcessorEditor() override;

    /** Gives the reference a new, owned undo manager for this editor's processor. Called at the
        end of the constructor. */
    virtual void initUndoManager();

    /** Tooltips the layouts make: each sized to its image, placed, listening to its targets, kept
        in `tooltips` and added behind the other children, hidden. */
    Tooltip* addHeaderTooltip (const juce::String& image, int x, juce::Component* target);
    Tooltip* addTooltipForPair (const juce::String& image, int x, int y, juce::Component* first, juce::Component* second);
    Tooltip* addTooltip (const juce::String& image, int x, int y, juce::Component* target);
    /** The knob and its value text; the y position of the reverb's footer unless given. */
    Tooltip* addFooterTooltip (const juce::String& image, int x, juce::Component* knob, juce::Component* valueEditor);
    Tooltip* addFooterTooltip (const juce::String& image, int x, int y, juce::Component* knob, juce::Component* valueEditor);

    TarmelAudioProcessor& tarmelProcessor;
    TarmelLookAndFeel lookAndFeel;
    juce::OwnedArray<Tooltip> tooltips;

private:
    Tooltip* makeTooltip (const juce::String& image, int x, int y, std::initializer_list<juce::Component*> targets);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarmelAudioProcessorEditor)
};
