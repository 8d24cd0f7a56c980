// JUCE's X declarations are asked for before the first JUCE header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "framework/hosts/standalone/StandaloneWindow.h"

namespace lumidra
{
//==============================================================================
/** Set on the window as its cached image, which JUCE asks before it passes a repaint to the
    window's peer: a repaint reaches the peer only for the part of the window on the screen. The
    peer paints through one image as large as the area to repaint, and a window given a size far
    larger than the screen (before its answer) would have it repainted whole. A window on the
    desktop is painted by its peer, never through its cached image. */
class StandaloneWindow::RepaintsOnScreen : public juce::CachedComponentImage
{
public:
    explicit RepaintsOnScreen (juce::Component& windowToUse) : window (windowToUse) {}

    void paint (juce::Graphics& g) override     { window.paintEntireComponent (g, false); }
    bool invalidateAll() override               { return invalidate (window.getLocalBounds()); }
    void releaseResources() override            {}

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        auto* peer = window.getPeer();
        const auto screen = juce::Desktop::getInstance().getDisplays().getTotalBounds (false);

        if (peer == nullptr || screen.isEmpty() || inRepaint || window.getWidth() <= 0 || window.getHeight() <= 0)
            return true;

        // JUCE scales the area from the window's size to its peer's, which differ inside a resize
        // (the window has its new size, the peer still the old one): the part on the screen is
        // taken where the peer is.
        const auto peerBounds = peer->getBounds();

        if (peerBounds.isEmpty())
            return true;

        const juce::Point<float> toWindow ((float) window.getWidth() / (float) peerBounds.getWidth(),
                                           (float) window.getHeight() / (float) peerBounds.getHeight());
        const auto onScreen = (screen.translated (-peerBounds.getX(), -peerBounds.getY()).toFloat() * toWindow).getSmallestIntegerContainer();

        if (onScreen.contains (area))
            return true;

        if (const auto visible = area.getIntersection (onScreen); ! visible.isEmpty())
        {
            const juce::ScopedValueSetter<bool> repainting (inRepaint, true);
            window.repaint (visible);
        }

        return false;
    }

private:
    juce::Component& window;
    bool inRepaint = false;
};

//==============================================================================
#if JUCE_LINUX || JUCE_BSD
namespace
{
struct XWindowOf
{
    explicit XWindowOf (juce::Component& component)
    {
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        display = system != nullptr ? system->getDisplay() : nullptr;

        if (auto* peer = component.getPeer())
            window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());
    }

    bool isValid() const    { return display != nullptr && window != 0; }

    ::Display* display = nullptr;
    ::Window window = 0;
};

/** Whether the window manager has the window maximised (in either direction) or full screen,
    where it keeps the size it gave. */
bool windowManagerStateHoldsTheSize (const XWindowOf& x)
{
    using namespace juce::XWindowSystemUtilities;
    ScopedXLock xLock;
    const auto state = Atoms::getIfExists (x.display, "_NET_WM_STATE");

    if (state == None)
        return false;

    GetXProperty property (x.display, x.window, state, 0, 64, false, XA_ATOM);

    if (! property.success || property.actualFormat != 32 || property.actualType != XA_ATOM)
        return false;

    const Atom holding[] = { Atoms::getIfExists (x.display, "_NET_WM_STATE_MAXIMIZED_VERT"),
                             Atoms::getIfExists (x.display, "_NET_WM_STATE_MAXIMIZED_HORZ"),
                             Atoms::getIfExists (x.display, "_NET_WM_STATE_FULLSCREEN") };
    const auto* atoms = reinterpret_cast<const unsigned long*> (property.data);

    for (unsigned long i = 0; i < property.numItems; ++i)
        for (const auto atom : holding)
            if (atom != None && atoms[i] == atom)
                return true;

    return false;
}

/** Whether a window manager takes the window's requests (it redirects the root's children). */
bool windowManagerRunning (const XWindowOf& x)
{
    auto* symbols = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    XWindowAttributes root {};

    return symbols->xGetWindowAttributes (x.display, symbols->xDefaultRootWindow (x.display), &root) != 0
        && (root.all_event_masks & SubstructureRedirectMask) != 0;
}
} // namespace
#endif

//==============================================================================
juce::Rectangle<int> StandaloneWindow::workAreaOf (const juce::Displays::Display& display) const
{
    // JUCE's user area on Linux is the whole display; the window manager tells the part its
    // panels leave free.
    auto area = display.userArea;

   #if JUCE_LINUX || JUCE_BSD
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* x = system != nullptr ? system->getDisplay() : nullptr;

    if (x == nullptr)
        return area;

    using namespace juce::XWindowSystemUtilities;
    ScopedXLock xLock;
    const auto workArea = Atoms::getIfExists (x, "_NET_WORKAREA");

    if (workArea == None)
        return area;

    GetXProperty property (x, juce::X11Symbols::getInstance()->xDefaultRootWindow (x), workArea, 0, 4, false, XA_CARDINAL);

    if (property.success && property.actualFormat == 32 && property.numItems >= 4)
    {
        const auto* v = reinterpret_cast<const long*> (property.data);
        const auto leftFree = juce::Desktop::getInstance().getDisplays().physicalToLogical (juce::Rectangle<int> ((int) v[0], (int) v[1], (int) v[2], (int) v[3]));

        if (const auto both = area.getIntersection (leftFree); ! both.isEmpty())
            area = both;
    }
   #endif

    return area;
}

StandaloneWindow::StandaloneWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settings)
    : juce::StandaloneFilterWindow (title, backgroundColour, settings, false)
{
    setCachedComponentImage (new RepaintsOnScreen (*this));

    // JUCE's window has been placed on the desktop in its constructor, before our answers run.
    tellTheWindowManagerTheEditorsShape();

   #if JUCE_LINUX || JUCE_BSD
    startTimer (xQueueLookMs);
   #endif
}

void StandaloneWindow::timerCallback()
{
   #if JUCE_LINUX || JUCE_BSD
    // JUCE places the window again, and writes its size hints without ours, on its own too: at
    // the first paint after its image was let go (3 s without a paint).
    if (++looksSinceShapeTold >= looksPerShapeLook)
    {
        looksSinceShapeTold = 0;
        tellTheWindowManagerTheEditorsShape();
    }

    // JUCE reads the X connection only when its socket has data; a round trip made elsewhere on
    // the message thread (a paint waiting for its image to be shown, a look at the pointer) can
    // take in the window system's events with its reply, and they would wait in Xlib's queue
    // until some other event came: a size given to the window then goes unanswered. An event
    // sent to ourselves makes the socket readable, and JUCE takes in the whole queue.
    const XWindowOf x (*this);

    if (! x.isValid())
        return;

    auto* symbols = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock xLock;

    if (symbols->xEventsQueued (x.display, QueuedAlready) == 0)
        return;

    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.display = x.display;
    wake.xclient.window = x.window;
    wake.xclient.message_type = XA_CARDINAL;   // no message JUCE acts on
    wake.xclient.format = 32;
    symbols->xSendEvent (x.display, x.window, False, NoEventMask, &wake);
    symbols->xFlush (x.display);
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
    const auto holding = content->getLocalArea (editor, editor->getLocalBounds());
    const auto border = getContentComponentBorder();
    bounds.setSize (holding.getWidth() + border.getLeftAndRight(), holding.getBottom() + border.getTopAndBottom());

    // On the screen: the window manager's frame too, if there is one; where the window is larger
    // than the work area, its title bar stays on it.
    auto outer = bounds;

    if (auto* peer = getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            outer = frame->addedTo (bounds);

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (outer))
    {
        const auto area = workAreaOf (*display);
        const auto x = juce::jmax (area.getX(), juce::jmin (outer.getX(), area.getRight() - outer.getWidth()));
        const auto y = juce::jmax (area.getY(), juce::jmin (outer.getY(), area.getBottom() - outer.getHeight()));
        bounds.translate (x - outer.getX(), y - outer.getY());
    }

    return bounds;
}

bool StandaloneWindow::sizeGivenIsHeld (juce::Rectangle<int> given)
{
   #if JUCE_LINUX || JUCE_BSD
    const XWindowOf x (*this);

    if (! x.isValid())
        return false;

    if (windowManagerStateHoldsTheSize (x))
        return true;

    // The size the window answered with another, given again at once: the window manager keeps
    // it (tiled, or a rule of its own). Without one, a size given is taken as it comes, and a
    // size asked again is a new request.
    return answeredSize == given.getBottomRight() - given.getPosition() && windowManagerRunning (x);
   #else
    juce::ignoreUnused (given);
    return false;
   #endif
}

void StandaloneWindow::centreTheEditor()
{
    auto* content = getContentComponent();
    auto* processor = getAudioProcessor();
    auto* editor = processor != nullptr ? processor->getActiveEditor() : nullptr;

    if (content == nullptr || editor == nullptr || editor->getParentComponent() != content)
        return;

    // The editor has been fitted inside the content's area (JUCE's layout of the window); the
    // content shrinks round it and the notice, in the middle of that area.
    const auto holding = content->getLocalArea (editor, editor->getLocalBounds());
    const auto area = getContentComponentBorder().subtractedFrom (getLocalBounds());
    const auto width = juce::jmin (holding.getRight(), area.getWidth());
    const auto height = juce::jmin (holding.getBottom(), area.getHeight());
    content->setBounds (area.getX() + (area.getWidth() - width) / 2, area.getY() + (area.getHeight() - height) / 2, width, height);
}

void StandaloneWindow::tellTheWindowManagerTheEditorsShape()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* content = getContentComponent();
    auto* processor = getAudioProcessor();
    auto* editor = processor != nullptr ? processor->getActiveEditor() : nullptr;
    auto* editorConstrainer = editor != nullptr ? editor->getConstrainer() : nullptr;
    auto* peer = getPeer();
    const XWindowOf x (*this);

    if (content == nullptr || editorConstrainer == nullptr || peer == nullptr || ! x.isValid() || editor->getParentComponent() != content)
        return;

    // What the window adds around the editor (the base size), and the editor's smallest size, in
    // the window's pixels. The aspect is given a little room either side, so that a size rounded
    // to whole pixels keeps to it and the window manager never corrects one by a pixel.
    const auto factor = peer->getPlatformScaleFactor();
    const auto holding = content->getLocalArea (editor, editor->getLocalBounds());
    const auto smallest = content->getLocalArea (editor, juce::Rectangle<int> (editorConstrainer->getMinimumWidth(), editorConstrainer->getMinimumHeight()));
    const auto border = getContentComponentBorder();
    const auto base = juce::Point<int> (border.getLeftAndRight(), border.getTopAndBottom() + holding.getY()) * factor;
    const auto aspect = editorConstrainer->getFixedAspectRatio();
    constexpr int aspectDenominator = 10000;

    XSizeHints wanted {};
    wanted.flags = PMinSize | PBaseSize;
    wanted.base_width = base.x;
    wanted.base_height = base.y;
    wanted.min_width = base.x + juce::roundToInt (smallest.getWidth() * factor);
    wanted.min_height = base.y + juce::roundToInt (smallest.getHeight() * factor);

    if (aspect > 0.0)
    {
        wanted.flags |= PAspect;
        wanted.min_aspect = { juce::roundToInt (aspect * 0.98 * aspectDenominator), aspectDenominator };
        wanted.max_aspect = { juce::roundToInt (aspect * 1.02 * aspectDenominator), aspectDenominator };
    }

    // JUCE writes the hints with each placement of the window (its position and size, which are
    // kept); a read tells whether ours are still there.
    using namespace juce::XWindowSystemUtilities;
    ScopedXLock xLock;
    XSizeHints hints {};
    GetXProperty property (x.display, x.window, XA_WM_NORMAL_HINTS, 0, 18, false, XA_WM_SIZE_HINTS);

    if (property.success && property.actualFormat == 32 && property.numItems >= 18)
    {
        const auto* v = reinterpret_cast<const long*> (property.data);
        hints.flags = v[0];
        hints.x = (int) v[1];                   hints.y = (int) v[2];
        hints.width = (int) v[3];               hints.height = (int) v[4];
        hints.min_width = (int) v[5];           hints.min_height = (int) v[6];
        hints.max_width = (int) v[7];           hints.max_height = (int) v[8];
        hints.width_inc = (int) v[9];           hints.height_inc = (int) v[10];
        hints.min_aspect = { (int) v[11], (int) v[12] };
        hints.max_aspect = { (int) v[13], (int) v[14] };
        hints.base_width = (int) v[15];         hints.base_height = (int) v[16];
        hints.win_gravity = (int) v[17];
    }

    const auto ours = PMinSize | PBaseSize | PAspect;

    if ((hints.flags & ours) == wanted.flags && hints.base_width == wanted.base_width && hints.base_height == wanted.base_height
        && hints.min_width == wanted.min_width && hints.min_height == wanted.min_height
        && ((wanted.flags & PAspect) == 0
            || (hints.min_aspect.x == wanted.min_aspect.x && hints.min_aspect.y == wanted.min_aspect.y
                && hints.max_aspect.x == wanted.max_aspect.x && hints.max_aspect.y == wanted.max_aspect.y)))
        return;

    hints.flags = (hints.flags & ~ours) | wanted.flags;
    hints.base_width = wanted.base_width;
    hints.base_height = wanted.base_height;
    hints.min_width = wanted.min_width;
    hints.min_height = wanted.min_height;
    hints.min_aspect = wanted.min_aspect;
    hints.max_aspect = wanted.max_aspect;
    juce::X11Symbols::getInstance()->xSetWMNormalHints (x.display, x.window, &hints);
   #endif
}

void StandaloneWindow::childBoundsChanged (juce::Component* child)
{
    if (child == nullptr || child != getContentComponent() || ! isOnDesktop() || isMinimised() || isFullScreen())
    {
        juce::StandaloneFilterWindow::childBoundsChanged (child);
        return;
    }

    // Inside the layout of a size given: resized() answers once it is done.
    if (layingOut)
        return;

   #if JUCE_LINUX || JUCE_BSD
    // The window manager may have let go of the size since (the maximised state ended).
    if (held && ! answering)
        if (const XWindowOf x (*this); x.isValid())
            held = windowManagerStateHoldsTheSize (x);
   #endif

    // The editor took a new size (its UI size, its corner, an answer): where the window manager
    // holds the window's size, the editor moves to its middle; elsewhere the window follows it,
    // and lands on the screen in the same placement, not first at the new size where it was.
    if (held)
    {
        const juce::ScopedValueSetter<bool> inAnswer (answering, true);
        centreTheEditor();
        return;
    }

    if (answering)
    {
        juce::StandaloneFilterWindow::childBoundsChanged (child);
        return;
    }

    const juce::ScopedValueSetter<bool> inAnswer (answering, true);
    setBounds (boundsHoldingTheEditor());
    tellTheWindowManagerTheEditorsShape();
}

void StandaloneWindow::resized()
{
    // Not while the window is minimised or full screen as JUCE makes it, where the window system
    // decides, nor inside the answer itself.
    if (answering || ! isOnDesktop() || isMinimised() || isFullScreen())
    {
        juce::StandaloneFilterWindow::resized();
        return;
    }

    // A size given from outside: JUCE's window passes it on to the editor, which fits itself in.
    const auto given = getBounds();
    held = sizeGivenIsHeld (given);

    {
        const juce::ScopedValueSetter<bool> inLayout (layingOut, true);
        juce::StandaloneFilterWindow::resized();
    }

    const juce::ScopedValueSetter<bool> inAnswer (answering, true);

    if (held)
    {
        answeredSize.reset();
        centreTheEditor();
        return;
    }

    // The window takes the editor's answer, even where the editor did not change; at most once
    // for each size given (sizeGivenIsHeld).
    const auto answer = boundsHoldingTheEditor();

    if (answer.getWidth() != given.getWidth() || answer.getHeight() != given.getHeight())
        answeredSize = given.getBottomRight() - given.getPosition();
    else
        answeredSize.reset();

    if (answer != getBounds())
        setBounds (answer);

    tellTheWindowManagerTheEditorsShape();
}

void StandaloneWindow::moved()
{
    juce::StandaloneFilterWindow::moved();

    // JUCE has placed the window (and written its size hints anew), or the window manager moved it.
    if (! answering && isOnDesktop())
        tellTheWindowManagerTheEditorsShape();
}
} // namespace lumidra
