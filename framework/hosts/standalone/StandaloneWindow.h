#pragma once

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace lumidra
{
/** The Standalone application's window: JUCE's, which plays the plug-in through the audio
    device and shows its editor (with the notice above it while the input is muted), and which
    answers every size it is given with the size that holds the editor, on the screen.

    JUCE's window lets the editor answer a size given from outside (the window system, a window
    manager's drag) and follows the editor only when the editor's size changes. When the editor's
    answer is the size it already has (a second size asked whose fit is the same, a size below its
    smallest once it is there) the window is left at the size given, with the editor in one corner
    and the rest unpainted. Nor does JUCE keep the window on the screen after a size is answered.
    Here every resize ends with the window at the size that holds the editor, moved onto the
    work area of its display where it ran off it; and no event of the window system waits unseen
    in Xlib's queue (timerCallback). Message thread only. */
class StandaloneWindow : public juce::StandaloneFilterWindow,
                         private juce::Timer
{
public:
    StandaloneWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settings);

    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

    /** The window's bounds that hold the editor where it is now (its border and title bar, the
        notice, the editor), moved onto the work area of its display where they leave it; the
        window's own bounds while it holds no editor. */
    juce::Rectangle<int> boundsHoldingTheEditor();

private:
    /** How often the window looks for X events left in Xlib's queue (timerCallback). */
    static constexpr int xQueueLookMs = 50;

    void timerCallback() override;

    bool answering = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneWindow)
};
} // namespace lumidra
