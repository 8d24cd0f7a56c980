#pragma once

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <optional>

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
    in Xlib's queue (timerCallback).

    Where a window manager holds the size it gave (maximised, full screen, or the same size given
    again after the window's answer to it), the window keeps that size and asks for no other: the
    editor is fitted inside and centred, the rest shows the window's background. Otherwise the
    two would answer each other for ever. The window tells the window manager the editor's aspect
    and smallest size in its size hints, and never paints more of itself than lies on the screen
    (a window can be given up to 32767 x 32767 pixels, and JUCE paints through one image the size
    of the area to repaint). Message thread only. */
class StandaloneWindow : public juce::StandaloneFilterWindow,
                         private juce::Timer
{
public:
    StandaloneWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settings);

    void resized() override;
    void moved() override;
    void childBoundsChanged (juce::Component* child) override;

    /** The window's bounds that hold the editor where it is now (its border and title bar, the
        notice, the editor), moved onto the work area of its display (its window manager's panels
        left out) where they leave it; the
        window's own bounds while it holds no editor. */
    juce::Rectangle<int> boundsHoldingTheEditor();

    /** Whether the window keeps a size a window manager holds (see the class note). */
    bool isSizeHeld() const noexcept                   { return held; }

private:
    /** How often the window looks for X events left in Xlib's queue (timerCallback), and how
        many of those looks pass between two looks at its size hints. */
    static constexpr int xQueueLookMs = 50, looksPerShapeLook = 10;

    void timerCallback() override;

    /** The display's work area: where the window manager's panels leave room (_NET_WORKAREA). */
    juce::Rectangle<int> workAreaOf (const juce::Displays::Display& display) const;

    /** Whether the window manager holds the size just given: the window is maximised or full
        screen, or the size repeats the one the window answered last, with a window manager there. */
    bool sizeGivenIsHeld (juce::Rectangle<int> given);
    /** While the size is held: the editor (and the notice above it) centred in the window. */
    void centreTheEditor();
    /** Adds the editor's aspect and smallest size to the size hints JUCE writes with each
        placement of the window (its position and size only), where they are missing. */
    void tellTheWindowManagerTheEditorsShape();

    class RepaintsOnScreen;

    bool answering = false, layingOut = false, held = false;
    int looksSinceShapeTold = 0;
    /** A size given from outside that the window answered with another, until the next size. */
    std::optional<juce::Point<int>> answeredSize;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneWindow)
};
} // namespace lumidra
