#include "ui/ResizableEditor.h"

#include "framework/input/SettingsFile.h"
#include "framework/threads/DisplayConnection.h"
#include "framework/threads/MessageThreadIdle.h"
#include "ui/ComponentWithControlParameter.h"

#include <limits>

ResizableEditorBase::ResizableEditorBase (juce::AudioProcessor& processorToUse,
                                          const std::function<std::unique_ptr<TarmelAudioProcessorEditor>()>& createEditor)
    : juce::AudioProcessorEditor (processorToUse)
{
    editor = createEditor();
    addAndMakeVisible (*editor);
    constrainer.room = [this] { return roomOnScreen(); };
    constrainer.roomWhereItIs = [this] { return roomWhereItIs(); };

    takeBaseSize();
    setSize (juce::roundToInt ((float) baseBounds.getWidth() * 1.0f), juce::roundToInt ((float) baseBounds.getHeight() * 1.0f));

    applyUiScale();

    if (auto* settings = SettingsFile::getInstance())
        settings->addChangeListener (this);

    editor->addComponentListener (this);
    lumidra::MessageThreadIdle::editorOpened();
    lumidra::DisplayConnection::editorOpened();
}

ResizableEditorBase::~ResizableEditorBase()
{
    if (auto* settings = SettingsFile::getInstance())
        settings->removeChangeListener (this);

    editor->removeComponentListener (this);
    editor.reset();
    lumidra::MessageThreadIdle::editorClosed();
    lumidra::DisplayConnection::editorClosed();
}

void ResizableEditorBase::Constrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                                                    const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                                                    bool isStretchingBottom, bool isStretchingRight)
{
    const auto requested = bounds;
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                   isStretchingBottom, isStretchingRight);

    auto box = room != nullptr ? room() : juce::Rectangle<int>();

    if (box.isEmpty())
        box.setSize (std::numeric_limits<int>::max(), std::numeric_limits<int>::max());

    // One edge dragged with the pointer (a window's own border) asks for one dimension only. Any
    // other size is one to fit inside: one asked in both directions, and one imposed whole by the
    // window system or the host, which JUCE's editor reports as a stretch of the edges that moved
    // (only the bottom one where only the height changed).
    const bool vertical = isStretchingTop || isStretchingBottom;
    const bool horizontal = isStretchingLeft || isStretchingRight;
    const bool edgeDraggedAlone = vertical != horizontal
                                   && (dragging || (pointerDragged != nullptr ? pointerDragged()
                                                                              : juce::Desktop::getInstance().getMainMouseSource().isDragging()));

    // The corner, or one edge, is dragged with the window's top-left corner in place: grown to the
    // right or down past the room from there, the window would leave the screen. (An edge dragged
    // alone grows the other dimension with it, to the right or down unless that edge is the left
    // or the top.)
    if ((dragging || edgeDraggedAlone) && roomWhereItIs != nullptr)
        if (const auto here = roomWhereItIs(); ! here.isEmpty())
            box.setSize (isStretchingLeft ? box.getWidth() : juce::jmin (box.getWidth(), here.getWidth()),
                         isStretchingTop ? box.getHeight() : juce::jmin (box.getHeight(), here.getHeight()));

    if (! dragging && ! edgeDraggedAlone)
        box.setSize (juce::jmin (box.getWidth(), requested.getWidth()), juce::jmin (box.getHeight(), requested.getHeight()));

    const bool fits = bounds.getWidth() <= box.getWidth() && bounds.getHeight() <= box.getHeight();
    const bool imposed = ! dragging && ! edgeDraggedAlone;

    if (fits && ! imposed)
        return;

    const auto size = fits ? bounds.withZeroOrigin() : fitInside (box);
    // The edges not dragged stay where they were; a size imposed keeps the place asked (JUCE's
    // rule would centre it on the edge that moved).
    bounds = { isStretchingLeft ? previousBounds.getRight() - size.getWidth() : (imposed ? requested.getX() : bounds.getX()),
               isStretchingTop ? previousBounds.getBottom() - size.getHeight() : (imposed ? requested.getY() : bounds.getY()),
               size.getWidth(), size.getHeight() };
}

juce::Rectangle<int> ResizableEditorBase::Constrainer::fitInside (juce::Rectangle<int> box) const
{
    const auto aspect = getFixedAspectRatio();
    int width = box.getWidth(), height = box.getHeight();

    if (aspect > 0.0)
    {
        // Rounded from a dimension at most the box's, so each stays inside it.
        height = juce::roundToInt ((double) width / aspect);

        if (height > box.getHeight())
        {
            height = box.getHeight();
            width = juce::roundToInt ((double) height * aspect);
        }
    }

    if (width < getMinimumWidth() || height < getMinimumHeight())
        return { getMinimumWidth(), getMinimumHeight() };

    return { width, height };
}

juce::BorderSize<int> ResizableEditorBase::aroundOnScreen() const
{
    auto* top = getTopLevelComponent();

    if (top == nullptr)
        return {};

    // Above and left of the wrapper: what lies between it and its window's edge (a title bar,
    // a notice, a border); below and right, a window's own border.
    const auto offset = getScreenPosition() - top->getScreenPosition();
    juce::BorderSize<int> around (offset.y, offset.x, 0, 0);

    if (auto* window = dynamic_cast<juce::ResizableWindow*> (top))
    {
        const auto border = window->getContentComponentBorder();
        around.setBottom (border.getBottom());
        around.setRight (border.getRight());
    }

    if (auto* peer = top->getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            around = around.addedTo (*frame);

    return around;
}

juce::Rectangle<int> ResizableEditorBase::roomOnScreen() const
{
    const auto area = editor->screenArea != nullptr ? editor->screenArea() : juce::Rectangle<int>();

    if (area.isEmpty() || getTopLevelComponent() == nullptr)
        return area;

    return aroundOnScreen().subtractedFrom (area).withZeroOrigin();
}

juce::Rectangle<int> ResizableEditorBase::roomWhereItIs() const
{
    const auto area = editor->screenArea != nullptr ? editor->screenArea() : juce::Rectangle<int>();

    if (area.isEmpty())
        return {};

    const auto around = aroundOnScreen();
    const auto place = getScreenPosition();
    const auto width = area.getRight() - around.getRight() - place.x;
    const auto height = area.getBottom() - around.getBottom() - place.y;

    if (width <= 0 || height <= 0)
        return {};

    return { width, height };
}

void ResizableEditorBase::takeBaseSize()
{
    baseBounds = { 0, 0, editor->getWidth(), editor->getHeight() };
    const auto ratio = baseBounds.getHeight() > 0 ? (double) baseBounds.getWidth() / (double) baseBounds.getHeight() : 0.0;
    constrainer.setFixedAspectRatio (juce::jmax (ratio, 0.0));
    // The host or the corner may never shrink the editor to nothing.
    constrainer.setMinimumSize (juce::roundToInt ((float) baseBounds.getWidth() * minimumFreeScale),
                                juce::roundToInt ((float) baseBounds.getHeight() * minimumFreeScale));
    setConstrainer (&constrainer);
}

void ResizableEditorBase::applyUiScale()
{
    const auto area = editor->screenArea != nullptr ? editor->screenArea() : juce::Rectangle<int>();
    uiScaleApplied = TarmelAudioProcessorEditor::readUiScaleSetting();
    const int stored = TarmelAudioProcessorEditor::uiScaleForScreen (uiScaleApplied, area);

    if (stored < 1)
    {
        if (! isResizable() || resizableCorner == nullptr)
            setResizable (true, true);

        return;
    }

    setResizable (false, false);
    scale = (float) stored / 100.0f;
    setSize (juce::roundToInt ((float) baseBounds.getWidth() * scale), juce::roundToInt ((float) baseBounds.getHeight() * scale));
}

void ResizableEditorBase::resized()
{
    if (editor == nullptr || baseBounds.isEmpty())
        return;

    auto factor = juce::jmin ((float) getWidth() / (float) baseBounds.getWidth(),
                              (float) getHeight() / (float) baseBounds.getHeight());

    if (! (factor > 0.0f))
        factor = minimumFreeScale;

    editor->setTransform (juce::AffineTransform::scale (factor));

    if (resizableCorner != nullptr)
        resizableCorner->toFront (false);

    repaintWhenSettled();
}

void ResizableEditorBase::repaintWhenSettled()
{
    // The window system may grow the window after our repaint has been drawn into its old size
    // (seen without a window manager): the grown part would stay black until the next repaint.
    // So the whole window is drawn again once the resize has gone through (one pending call
    // however many resizes a drag makes).
    repaint();

    if (settledRepaintPending)
        return;

    settledRepaintPending = true;
    juce::Timer::callAfterDelay (settledRepaintDelayMs, [safe = juce::Component::SafePointer<ResizableEditorBase> (this)]
    {
        if (auto* self = safe.getComponent())
        {
            self->settledRepaintPending = false;
            self->getTopLevelComponent()->repaint();
        }
    });
}

int ResizableEditorBase::getControlParameterIndex (juce::Component& component)
{
    if (auto* withParameter = dynamic_cast<ComponentWithControlParameter*> (&component))
        if (auto* parameter = withParameter->getControlParameter())
            return parameter->getParameterIndex();

    return -1;
}

void ResizableEditorBase::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Only a new UI size: another setting written (the first-run mark, by this editor or another
    // process) leaves a size the window or the host gave the editor as it is.
    if (source != nullptr && source == SettingsFile::getInstance()
        && TarmelAudioProcessorEditor::readUiScaleSetting() != uiScaleApplied)
        applyUiScale();
}

void ResizableEditorBase::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (&component != editor.get() || ! wasResized)
        return;

    takeBaseSize();
    setSize (juce::roundToInt ((float) baseBounds.getWidth() * scale), juce::roundToInt ((float) baseBounds.getHeight() * scale));
}
