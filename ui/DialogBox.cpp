/*
 * Builds the dialog's content inside a fixed-position content box: the title and the read-only
 * message are laid out from the box's size, and laid out again whenever the box is resized,
 * through the listener registered in the constructor and removed in the destructor. Buttons are
 * added left to right on one row, and Return and Escape run the onClick of the default or cancel
 * button directly.
 */
#include "ui/DialogBox.h"

#include "ui/FontCache.h"

DialogBox::DialogBox()
{
    // At 289 by 147, layoutContent gives the title and the message a width of 289 - 38 = 251, and
    // the message a height of 147 - 76 = 71.
    contentBox.setBounds (419, 67, 289, 147);

    titleLabel.setFont (FontCache::getInstance()->getFont (4, 14.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    titleLabel.setJustificationType (juce::Justification::topLeft);
    contentBox.addAndMakeVisible (titleLabel);

    const juce::Colour text (0xFFA3A6B5);
    messageEditor.setReadOnly (true);
    messageEditor.setMultiLine (true, true);
    messageEditor.setFont (FontCache::getInstance()->getFont (2, 11.0f));
    messageEditor.setColour (juce::TextEditor::textColourId, text);
    messageEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    messageEditor.setColour (juce::TextEditor::highlightColourId, text);
    messageEditor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::black);
    messageEditor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    messageEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    messageEditor.setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    messageEditor.setColour (juce::CaretComponent::caretColourId, juce::Colours::transparentBlack);
    // No Tab stop: a read-only text can show no focus mark, and a click on it leaves the keys
    // where they were.
    messageEditor.setWantsKeyboardFocus (false);
    messageEditor.setMouseClickGrabsKeyboardFocus (false);
    contentBox.addAndMakeVisible (messageEditor);

    // The button's own action, at once (a button's triggerClick would post it).
    const auto press = [this] (SpriteButton* button)
    {
        // Only a button held in buttons is pressed, so a default or cancel pointer that addButton
        // never created does nothing, and so does a null pointer or an empty action.
        if (button != nullptr && buttons.contains (button) && button->onClick != nullptr)
            button->onClick();
    };
    // The lambdas read defaultButton and cancelButton when the key is pressed, so setting them
    // after construction still works.
    onReturn = [this, press] { press (defaultButton); };
    onEscape = [this, press] { press (cancelButton); };

    // Sizes the title and message before listening, so they have bounds even if the box is never
    // resized.
    layoutContent();
    contentBox.addComponentListener (this);
}

DialogBox::~DialogBox()
{
    contentBox.removeComponentListener (this);
}

void DialogBox::layoutContent()
{
    const int width = contentBox.getWidth();
    const int height = contentBox.getHeight();
    // Keeps a 19 px margin on each side; jmax keeps the widths and height at zero rather than
    // negative when the box is smaller than the margins.
    titleLabel.setBounds (19, 18, juce::jmax (0, width - 38), 20);
    messageEditor.setBounds (19, 38, juce::jmax (0, width - 38), juce::jmax (0, height - 76));
}

void DialogBox::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // A move needs no relayout, because the children are positioned relative to the box.
    if (wasResized)
        layoutContent();
}

SpriteButton* DialogBox::addButton (const juce::String& spriteName, std::function<void()> onClick)
{
    // The buttons OwnedArray takes ownership and deletes the button; the returned pointer stays
    // valid while the dialog lives.
    auto* button = new SpriteButton();
    button->setSprite (spriteName);
    button->setName (spriteName);
    // Each button sits buttonSpacing past the previous one: x is 18, then 151, then 284.
    const int x = buttons.isEmpty() ? firstButtonX : buttons.getLast()->getX() + buttonSpacing;
    button->setTopLeftPosition (x, buttonY);
    button->onClick = std::move (onClick);
    // Tab walks the buttons: the one with the keyboard focus is outlined.
    button->setHasFocusOutline (true);
    contentBox.addAndMakeVisible (button);
    buttons.add (button);
    return button;
}
