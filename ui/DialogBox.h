#pragma once

#include "ui/PopUpModal.h"
#include "ui/SpriteButton.h"

#include <functional>

/** A pop-up with a title, a read-only message and a row of sprite buttons (the delete
    confirmation, the error box). Its click-outside action is empty: a press outside the box does
    nothing. Return clicks the default button and Escape the cancel button (each where set).
    Tab and Shift-Tab walk the buttons only, each outlined while it has the keyboard focus; the
    message is no stop. Message thread only. */
class DialogBox : public PopUpModal,
                  private juce::ComponentListener
{
public:
    DialogBox();
    ~DialogBox() override;

    /** A button of that sprite (one frame in size), right of the previous one, on the given
        click action. */
    SpriteButton* addButton (const juce::String& spriteName, std::function<void()> onClick);

    /** The title and message areas follow the box's size. */
    void layoutContent();

    juce::Label titleLabel;
    juce::TextEditor messageEditor;
    juce::OwnedArray<SpriteButton> buttons;
    /** The buttons Return and Escape click; null for none. */
    SpriteButton* defaultButton = nullptr;
    SpriteButton* cancelButton = nullptr;

    static constexpr int firstButtonX = 18;
    static constexpr int buttonSpacing = 133;
    static constexpr int buttonY = 86;

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialogBox)
};
