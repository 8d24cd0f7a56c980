#pragma once

// Checks both plug-ins' editor tests run on their whole editor: where the tooltips sit, that one
// timer drives the meters and animations, the order the mode arrows step in, and that the
// keyboard stays in a pop-up while it is up.

#include "ui/ResizableEditor.h"
#include "ui/TarmelAudioProcessorEditor.h"

#include <vector>

class ModuleDisplay;

namespace lumidra::test
{

/** Every tooltip lies inside the editor and beside the controls it explains: clear of their
    common bounds and at most maxGap pixels from them. GoogleTest failures. */
void expectTooltipsBesideTheirControls (TarmelAudioProcessorEditor& editor, int maxGap = 24);

/** The editor's ticker drives exactly the expected number of clients (every meter and the mode
    label), and no component of the editor runs a timer of its own once it is open and idle.
    GoogleTest failures. */
void expectOneTimerDrivesTheEditor (TarmelAudioProcessorEditor& editor, int expectedClients);

/** The mode arrows step through every mode in the order the mode browser lists them, forwards
    and backwards, wrapping. GoogleTest failures; changes the mode. */
void expectModeArrowsFollowTheBrowser (ModuleDisplay& display);

class TestWindow;

/** Presses Tab (Shift-Tab when backwards) `presses` times through the window's peer and returns
    the component that had the keyboard focus after each press: the pop-up itself where it kept
    it, null where it was outside the pop-up. */
std::vector<juce::Component*> focusAfterTabs (TestWindow& window, juce::Component& popUp, int presses, bool backwards);

/** Where a Tab left the keyboard focus (as focusAfterTabs) and whether that stop showed it. */
struct TabStop
{
    juce::Component* focused = nullptr;
    bool marked = false;
    /** In window coordinates, the bounds of every pixel that differed from the window as it was
        before the first press (the mark, where one was drawn); empty for a text field. */
    juce::Rectangle<int> markBounds;
};

/** The same presses, and after each whether the focused component shows where the focus is: an
    editable text field by its caret, anything else by a mark that changes at least a third of
    the pixels along its edge against the window as it was before the first press (when the
    focus must not have been there). The pop-up itself holding the focus counts as no stop. */
std::vector<TabStop> tabThrough (TestWindow& window, juce::Component& popUp, int presses, bool backwards = false);

/** The component's name for a failure message ("(outside)" for null). */
juce::String describeFocus (const juce::Component* component);

/** The whole editor's save dialog, the editor (in its wrapper) shown in a window of its own and
    its preset a factory one:
    Tab and Shift-Tab cycle through the name field and the enabled buttons and never leave the
    dialog; Return on each button does that button's action (cancel, save as new, overwrite) and
    never the editor's (the credit screen stays shut). GoogleTest failures; the user preset it
    saves is deleted again. */
void expectSaveDialogKeepsTheKeyboard (ResizableEditorBase& wrapper);

/** The whole editor's credit screen, opened by a click on the logo with a change to undo
    (the editor in its wrapper in a window of its own): Tab and Shift-Tab cycle its own buttons
    (close, the UI sizes offered, the links shown), each marked while focused; Return after any
    number of Tabs clicks the focused button only and never touches the editor beneath (its
    parameters, its undo history); other keys reach nothing beneath; Escape closes it, also
    after an error box over it has closed. Each mark rings the button's image (a UI-size
    button's image, not the larger area it takes clicks in), and the row of links shown is
    centred under the title, with the user guide's link and without. GoogleTest failures; web
    pages go to a recording opener, and the UI size and the guide are set back. */
void expectCreditScreenKeepsTheKeyboard (ResizableEditorBase& wrapper);

} // namespace lumidra::test
