#include "ui/PopUpModal.h"

#include <algorithm>

PopUpModal::PopUpModal()
{
    addAndMakeVisible (contentBox);
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);
    // Tab from a control inside stays inside: JUCE's traversal stops at the nearest container.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setVisible (false);
}

PopUpModal::~PopUpModal() = default;

void PopUpModal::mouseDown (const juce::MouseEvent&)
{
    if (onClickOutside)
        onClickOutside();
}

bool PopUpModal::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        if (const auto& cancel = onEscape != nullptr ? onEscape : onClickOutside)
        {
            cancel();
            return true;
        }
    }
    else if (key.isKeyCode (juce::KeyPress::tabKey))
    {
        moveFocusInside (! key.getModifiers().isShiftDown());
        return true;
    }
    else if (key.isKeyCode (juce::KeyPress::returnKey))
    {
        // Unused here, it would reach the editor behind, whose focused control it would click.
        if (onReturn != nullptr)
            onReturn();

        return true;
    }

    return false;
}

void PopUpModal::moveFocusInside (bool forwards)
{
    // Disabled and hidden controls are left out; a pop-up nested inside counts as one stop.
    const auto order = juce::KeyboardFocusTraverser().getAllComponents (this);

    if (order.empty())
    {
        grabKeyboardFocus();
        return;
    }

    const auto focused = std::find (order.begin(), order.end(), getCurrentlyFocusedComponent());
    juce::Component* next = nullptr;

    if (focused == order.end())
        next = forwards ? order.front() : order.back();
    else if (forwards)
        next = std::next (focused) != order.end() ? *std::next (focused) : order.front();
    else
        next = focused != order.begin() ? *std::prev (focused) : order.back();

    next->grabKeyboardFocus();
}

namespace
{
/** Whether the component lies in a pop-up (or is one) that is showing, other than `except`. */
bool liesInShownPopUp (juce::Component* component, const PopUpModal* except)
{
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
        if (auto* popUp = dynamic_cast<PopUpModal*> (c); popUp != nullptr && popUp != except && popUp->isShowing())
            return true;

    return false;
}
} // namespace

void PopUpModal::visibilityChanged()
{
    if (isVisible())
    {
        if (! isShowing())
            return;

        auto* focused = getCurrentlyFocusedComponent();
        focusBeneath = focused != this && ! isParentOf (focused) ? focused : nullptr;
        // A control inside that wants the keys (a name field) takes the focus from here afterwards.
        grabKeyboardFocus();
        return;
    }

    // JUCE has handed the keyboard to the parent (the editor), where Tab would walk the controls
    // beneath a pop-up that is still up (this one's opener): it goes back there.
    auto* beneath = focusBeneath.getComponent();
    focusBeneath = nullptr;
    auto* focused = getCurrentlyFocusedComponent();

    if (beneath != nullptr && beneath->isShowing() && liesInShownPopUp (beneath, this)
        && (focused == nullptr || focused == getParentComponent()))
        beneath->grabKeyboardFocus();
}

void PopUpModal::paint (juce::Graphics& g)
{
    // A pop-up that draws its own panel (the credit screen) has none here.
    if (contentBox.getBounds().isEmpty())
        return;

    const auto box = contentBox.getBounds().toFloat();
    juce::Path path;
    path.addRoundedRectangle (box.getX() + 0.5f, box.getY() + 0.5f,
                              juce::jmax (0.0f, box.getWidth() - 1.0f), juce::jmax (0.0f, box.getHeight() - 1.0f), 4.0f);

    shadow.drawForPath (g, path);
    g.setColour (juce::Colour (0xFF000000));
    g.fillPath (path);
    g.setColour (juce::Colour (0xFF393A40));
    g.strokePath (path, juce::PathStrokeType (1.0f));
}
