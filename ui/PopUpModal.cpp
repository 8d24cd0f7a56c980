#include "ui/PopUpModal.h"

PopUpModal::PopUpModal()
{
    addAndMakeVisible (contentBox);
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);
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
    else if (key == juce::KeyPress::returnKey && onReturn != nullptr)
    {
        onReturn();
        return true;
    }

    return false;
}

void PopUpModal::visibilityChanged()
{
    // A control inside that wants the keys (a name field) takes the focus from here afterwards.
    if (isVisible() && isShowing())
        grabKeyboardFocus();
}

void PopUpModal::paint (juce::Graphics& g)
{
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
