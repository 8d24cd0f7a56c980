#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The base of every pop-up: a transparent component covering the whole editor with a panel
    (contentBox) drawn as a dark rounded box with a soft shadow. A press on the pop-up outside the
    panel runs onClickOutside; presses never reach the editor's controls beneath. Hidden until
    its owner shows it. Shown, it takes the keyboard focus and keeps it: Tab and Shift-Tab cycle
    through its own fields and buttons (a keyboard focus container), never on to the editor
    behind. Escape runs onEscape (onClickOutside where that is not set) and Return runs onReturn,
    from the pop-up or from any control inside it that leaves those keys alone; Return goes no
    further than the pop-up even where it has no onReturn. Hidden while it has the keyboard, it
    gives the keyboard back to where it was when it opened if that lies in another pop-up still
    up (an error box over the credit screen). A pop-up that draws its own panel leaves contentBox
    empty: nothing is drawn for it then. Message thread only. */
class PopUpModal : public juce::Component
{
public:
    PopUpModal();
    ~PopUpModal() override;

    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override {}

    /** Moves the keyboard focus to the next (or previous) control inside the pop-up that takes
        it, wrapping round; from the pop-up itself or from outside, to its first (or last). */
    void moveFocusInside (bool forwards);

    juce::Component contentBox;
    std::function<void()> onClickOutside;
    std::function<void()> onEscape;
    std::function<void()> onReturn;
    juce::DropShadow shadow { juce::Colours::black.withAlpha ((juce::uint8) 0x59), 8, { 7, 5 } };

private:
    /** Where the keyboard was when the pop-up opened, outside it. */
    juce::Component::SafePointer<juce::Component> focusBeneath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopUpModal)
};
