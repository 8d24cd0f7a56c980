// JUCE's X declarations are asked for before the first JUCE header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "framework/hosts/standalone/StandaloneWindow.h"

namespace lumidra
{
StandaloneWindow::StandaloneWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settings)
    : juce::StandaloneFilterWindow (title, backgroundColour, settings, false)
{
   #if JUCE_LINUX || JUCE_BSD
    startTimer (xQueueLookMs);
   #endif
}

void StandaloneWindow::timerCallback()
{
   #if JUCE_LINUX || JUCE_BSD
    // JUCE reads the X connection only when its socket has data; a round trip made elsewhere on
    // the message thread (a paint waiting for its image to be shown, a look at the pointer) can
    // take in the window system's events with its reply, and they would wait in Xlib's queue
    // until some other event came: a size given to the window then goes unanswered. An event
    // sent to ourselves makes the socket readable, and JUCE takes in the whole queue.
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    auto* peer = getPeer();

    if (display == nullptr || peer == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock xLock;

    if (x->xEventsQueued (display, QueuedAlready) == 0)
        return;

    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.display = display;
    wake.xclient.window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());
    wake.xclient.message_type = XA_CARDINAL;   // no message JUCE acts on
    wake.xclient.format = 32;
    x->xSendEvent (display, wake.xclient.window, False, NoEventMask, &wake);
    x->xFlush (display);
   #endif
}

juce::Rectangle<int> StandaloneWindow::boundsHoldingTheEditor()
{
    auto bounds = getBounds();
    auto* content = getContentComponent();
    auto* processor = getAudioProcessor();
    auto* editor = processor != nullptr ? processor->getActiveEditor() : nullptr;

    if (content == nullptr || editor == nullptr || editor->getParentComponent() != content)
        return bounds;

    // The content holds the notice (while shown) above the editor, which it scales; the window
    // holds the content inside its border and title bar.
    const auto held = content->getLocalArea (editor, editor->getLocalBounds());
    const auto border = getContentComponentBorder();
    bounds.setSize (held.getWidth() + border.getLeftAndRight(), held.getBottom() + border.getTopAndBottom());

    // On the screen: the window manager's frame too, if there is one; where the window is larger
    // than the work area, its title bar stays on it.
    auto outer = bounds;

    if (auto* peer = getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            outer = frame->addedTo (bounds);

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (outer))
    {
        const auto area = display->userArea;
        const auto x = juce::jmax (area.getX(), juce::jmin (outer.getX(), area.getRight() - outer.getWidth()));
        const auto y = juce::jmax (area.getY(), juce::jmin (outer.getY(), area.getBottom() - outer.getHeight()));
        bounds.translate (x - outer.getX(), y - outer.getY());
    }

    return bounds;
}

void StandaloneWindow::childBoundsChanged (juce::Component* child)
{
    // The editor took a new size (its UI size, its corner, an answer): the window follows it, and
    // lands on the screen in the same placement, not first at the new size where it was.
    if (child == nullptr || child != getContentComponent() || answering || ! isOnDesktop() || isMinimised() || isFullScreen())
    {
        juce::StandaloneFilterWindow::childBoundsChanged (child);
        return;
    }

    const juce::ScopedValueSetter<bool> inAnswer (answering, true);
    setBounds (boundsHoldingTheEditor());
}

void StandaloneWindow::resized()
{
    juce::StandaloneFilterWindow::resized();

    // A size given from outside has now reached the editor (JUCE's window passes it on); the
    // window takes the editor's answer even where the editor did not change. Not while the window
    // is minimised or full screen, where the window system decides, nor inside the answer itself.
    if (answering || ! isOnDesktop() || isMinimised() || isFullScreen())
        return;

    const juce::ScopedValueSetter<bool> inAnswer (answering, true);
    const auto answer = boundsHoldingTheEditor();

    if (answer != getBounds())
        setBounds (answer);
}
} // namespace lumidra
