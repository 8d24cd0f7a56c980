/*
 * Checks how the editor places and drives its parts, and how its pop-ups hold the keyboard:
 * tooltips beside their controls, no component timers running beside the shared ticker, mode
 * arrows in browser order, and Tab, Shift-Tab, Return and Escape on the save-preset dialog and the
 * credit screen. Keys are simulated in a TestWindow, and the focused component is read back
 * through JUCE's global focus. tabThrough also compares window snapshots taken before and after
 * each Tab to judge whether a focus outline was drawn. The credit check restores its opener, user
 * guide file and UI scale setting through a scope guard, and the save check deletes the preset
 * file it wrote at its end.
 */
#include "EditorPlacement.h"

#include "UiTestSupport.h"

#include "framework/input/SettingsFile.h"
#include "framework/presets/PresetFiles.h"
#include "framework/presets/PresetManager.h"
#include "framework/undo/ChangeParameterAction.h"
#include "support/TestSupport.h"
#include "ui/EditorTicker.h"
#include "ui/ModeBrowser.h"
#include "ui/ModuleDisplay.h"
#include "ui/ProductInfo.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumidra::test
{

namespace
{
/** The gap between two rectangles along each axis (0 where they overlap along it). */
juce::Point<int> gapBetween (juce::Rectangle<int> a, juce::Rectangle<int> b)
{
    // On each axis the larger of the two one-sided distances is taken, or 0 when both are
    // negative. For example, with a at x 0..10 and b at x 15..20: a.getX() - b.getRight() is -20
    // and b.getX() - a.getRight() is 5, so the x gap is 5.
    return { juce::jmax (0, a.getX() - b.getRight(), b.getX() - a.getRight()),
             juce::jmax (0, a.getY() - b.getBottom(), b.getY() - a.getBottom()) };
}

void collectRunningTimers (juce::Component& component, juce::StringArray& names)
{
    // A component that is also a juce::Timer with a running timer is listed by its name, or by its
    // type name if it has none; the walk then recurses into every child.
    if (auto* timer = dynamic_cast<juce::Timer*> (&component); timer != nullptr && timer->isTimerRunning())
        names.add (component.getName().isNotEmpty() ? component.getName() : juce::String (typeid (component).name()));

    for (auto* child : component.getChildren())
        collectRunningTimers (*child, names);
}
} // namespace

void expectTooltipsBesideTheirControls (TarmelAudioProcessorEditor& editor, int maxGap)
{
    // Each tooltip needs a non-empty area that lies inside the editor.
    ASSERT_GT (editor.tooltips.size(), 0);

    for (auto* tooltip : editor.tooltips)
    {
        SCOPED_TRACE (tooltip->imageName.toStdString());
        const auto tip = tooltip->getBounds();
        EXPECT_FALSE (tip.isEmpty());
        EXPECT_TRUE (editor.getLocalBounds().contains (tip)) << tip.toString();

        juce::Rectangle<int> controls;

        // The tooltip's targets are joined into one rectangle in editor coordinates; a target
        // whose pointer has gone is skipped.
        for (auto& target : tooltip->targets)
            if (auto* t = target.get())
                controls = controls.isEmpty() ? editor.getLocalArea (t->getParentComponent(), t->getBounds())
                                              : controls.getUnion (editor.getLocalArea (t->getParentComponent(), t->getBounds()));

        ASSERT_FALSE (controls.isEmpty());
        // The tooltip must not overlap its controls and must lie within maxGap pixels of them on
        // both axes: beside them, not on top of them.
        EXPECT_FALSE (tip.intersects (controls)) << tip.toString() << " covers " << controls.toString();
        const auto gap = gapBetween (tip, controls);
        EXPECT_LE (gap.x, maxGap) << tip.toString() << " far from " << controls.toString();
        EXPECT_LE (gap.y, maxGap) << tip.toString() << " far from " << controls.toString();
    }
}

void expectOneTimerDrivesTheEditor (TarmelAudioProcessorEditor& editor, int expectedClients)
{
    // The ticker's client count must equal the caller's number, and no component in the editor's
    // tree may have its own timer running.
    EXPECT_EQ (editor.ticker.getNumClients(), expectedClients);

    juce::StringArray running;
    collectRunningTimers (editor, running);
    EXPECT_TRUE (running.isEmpty()) << running.joinIntoString (", ");
}

void expectModeArrowsFollowTheBrowser (ModuleDisplay& display)
{
    ASSERT_NE (display.modeBrowser, nullptr);
    juce::Array<int> listed;

    // The browser's items, taken group by group, give the expected mode order, one ID per mode.
    for (auto* group : display.modeBrowser->groupItems)
        for (auto* item : group->items)
            listed.add (item->id);

    ASSERT_EQ (listed.size(), display.getNumModes());
    // Choosing the first listed mode gives the cycle a known start.
    display.modeChosen (listed[0]);

    juce::Array<int> forwards, backwards;

    // Each pass records the current index before pressing next, so forwards lists the modes in
    // order, and the last press must wrap back to the first.
    for (int i = 0; i < listed.size(); ++i)
    {
        forwards.add (display.getCurrentModeIndex());
        display.nextModeButton.onClick();
    }

    EXPECT_EQ (display.getCurrentModeIndex(), listed[0]) << "wraps";

    // Going back, each index is inserted at the front, so after a full cycle backwards also reads
    // in listed order when previous exactly reverses next.
    for (int i = 0; i < listed.size(); ++i)
    {
        display.prevModeButton.onClick();
        backwards.insert (0, display.getCurrentModeIndex());
    }

    EXPECT_EQ (forwards, listed);
    EXPECT_EQ (backwards, listed);
}

std::vector<juce::Component*> focusAfterTabs (TestWindow& window, juce::Component& popUp, int presses, bool backwards)
{
    std::vector<juce::Component*> focused;

    for (int i = 0; i < presses; ++i)
    {
        window.pressKey (juce::KeyPress (juce::KeyPress::tabKey, backwards ? juce::ModifierKeys::shiftModifier : 0, 0));
        auto* now = juce::Component::getCurrentlyFocusedComponent();
        // Focus outside the pop-up is recorded as null, so a Tab that escapes shows up as a null
        // entry; focus on the pop-up itself is kept as it is.
        focused.push_back (now != nullptr && (now == &popUp || popUp.isParentOf (now)) ? now : nullptr);
    }

    return focused;
}

namespace
{
/** How many pixels of the area differ by more than a faint shade between the two pictures. */
int differingPixels (const juce::Image& before, const juce::Image& after, juce::Rectangle<int> area)
{
    // The area is clipped to both images first, so every pixel read stays in bounds.
    area = area.getIntersection (before.getBounds()).getIntersection (after.getBounds());
    const juce::Image::BitmapData a (before, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (after, juce::Image::BitmapData::readOnly);
    int differing = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelColour (x, y), q = b.getPixelColour (x, y);

            // A pixel differs when any colour channel moves by more than 48 out of 255; alpha is
            // ignored.
            if (std::abs (p.getRed() - q.getRed()) > 48 || std::abs (p.getGreen() - q.getGreen()) > 48
                || std::abs (p.getBlue() - q.getBlue()) > 48)
                ++differing;
        }

    return differing;
}

/** The bounds of every pixel that differs by more than a faint shade between the two pictures. */
juce::Rectangle<int> differingBounds (const juce::Image& before, const juce::Image& after)
{
    const auto area = before.getBounds().getIntersection (after.getBounds());
    const juce::Image::BitmapData a (before, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (after, juce::Image::BitmapData::readOnly);
    // The bounds start inverted, with left at the right edge and right at the left edge, so the
    // first differing pixel sets all four. If no pixel differs, right never passes left and an
    // empty rectangle is returned.
    int left = area.getRight(), top = area.getBottom(), right = area.getX(), bottom = area.getY();

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelColour (x, y), q = b.getPixelColour (x, y);

            if (std::abs (p.getRed() - q.getRed()) > 48 || std::abs (p.getGreen() - q.getGreen()) > 48
                || std::abs (p.getBlue() - q.getBlue()) > 48)
            {
                left = juce::jmin (left, x);
                top = juce::jmin (top, y);
                right = juce::jmax (right, x + 1);
                bottom = juce::jmax (bottom, y + 1);
            }
        }

    return right > left ? juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom) : juce::Rectangle<int>();
}

TabStop stopAt (TestWindow& window, juce::Component& focused, const juce::Image& before)
{
    // A text field counts as marked when it is editable and shows its caret, and it gets no mark
    // bounds; any other component is judged by the pixels that changed around it.
    if (auto* field = dynamic_cast<juce::TextEditor*> (&focused))
        return { &focused, ! field->isReadOnly() && field->isCaretVisible(), {} };

    // JUCE draws the focus outline after a posted update.
    runPostedMessages();
    const auto after = snapshot (window);
    const auto area = window.getLocalArea (&focused, focused.getLocalBounds()).expanded (2);
    // Marked means the differing pixels number at least two thirds of the area's width plus
    // height. For example, a 20x16 button expanded by 2 is 24x20, so at least 30 pixels must
    // differ. The mark bounds cover every differing pixel in the whole window, not just in the
    // area.
    return { &focused, differingPixels (before, after, area) * 3 >= (area.getWidth() + area.getHeight()) * 2,
             differingBounds (before, after) };
}
} // namespace

std::vector<TabStop> tabThrough (TestWindow& window, juce::Component& popUp, int presses, bool backwards)
{
    // Posted messages are run first, so the picture taken as before holds no pending update.
    runPostedMessages();
    const auto before = snapshot (window);
    std::vector<TabStop> stops;

    for (int i = 0; i < presses; ++i)
    {
        // Tabs are pressed one at a time, and each stop is judged against the same before picture.
        // A stop outside the pop-up, or on the pop-up itself, gets no mark check.
        auto* focused = focusAfterTabs (window, popUp, 1, backwards).front();
        stops.push_back (focused != nullptr && focused != &popUp ? stopAt (window, *focused, before) : TabStop { focused });
    }

    return stops;
}

juce::String describeFocus (const juce::Component* component)
{
    // Null is shown as "(outside)", matching the null entries focusAfterTabs records for focus
    // outside the pop-up.
    if (component == nullptr)
        return "(outside)";

    return component->getName().isNotEmpty() ? component->getName() : juce::String (typeid (*component).name());
}

void expectSaveDialogKeepsTheKeyboard (ResizableEditorBase& wrapper)
{
    auto& editor = *wrapper.editor;
    // The window lets the wrapper go when it closes, however the checks end.
    TestWindow window (wrapper.getWidth(), wrapper.getHeight());
    window.addAndMakeVisible (wrapper);
    // The dialog's name field and cancel button are held as plain Component pointers so they
    // compare directly with the focus lists.
    auto& dialog = *editor.savePresetDialog;
    auto* const name = static_cast<juce::Component*> (&dialog.nameEditor);
    auto* const cancel = static_cast<juce::Component*> (&dialog.cancelButton);
    const auto describe = [] (const std::vector<juce::Component*>& components)
    {
        juce::StringArray names;

        for (auto* c : components)
            names.add (describeFocus (c));

        return names.joinIntoString (", ");
    };

    const auto open = [&]
    {
        // Clicking save must show the dialog with the name field focused; the assertions here end
        // only this lambda, not the test.
        window.click (window.centreOf (editor.presetSaveButton));
        runMessageLoopUntil ([&] { return dialog.isVisible(); }, waitGiveUpMs);
        ASSERT_TRUE (dialog.isVisible());
        ASSERT_TRUE (dialog.nameEditor.hasKeyboardFocus (false));
    };

    // Return on the button the focus reached clicks that button (a posted click).
    const auto pressReturnOn = [&] (juce::Component* button)
    {
        ASSERT_TRUE (button->hasKeyboardFocus (false)) << describeFocus (juce::Component::getCurrentlyFocusedComponent());
        window.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
        // The click is posted, so the loop runs until the dialog hides; the credit screen must not
        // have opened from the same key.
        runMessageLoopUntil ([&] { return ! dialog.isVisible(); }, waitGiveUpMs);
        EXPECT_FALSE (dialog.isVisible()) << describeFocus (button);
        EXPECT_FALSE (editor.creditScreen.isVisible()) << describeFocus (button);
    };

    const auto suggested = SavePresetDialog::suggestName (editor.presetManager->getCurrentPreset());
    const auto file = lumidra::presets::getUserPresetFile (suggested);
    // The suggested name must not yet be a user preset. That way the first pass starts with a new
    // name, and its save creates the file the second pass finds.
    ASSERT_FALSE (file.exists()) << file.getFullPathName();

    // A new name: save as new is enabled, overwrite is not, so Tab passes it by.
    struct Cycle { const char* what; juce::Component* third; };

    // In the first pass save-new is the third stop, and its save writes the file; the second pass
    // then sees a user preset's name, with overwrite as the third stop.
    for (const auto& cycle : { Cycle { "new name", &dialog.saveNewButton }, Cycle { "a user preset's name", &dialog.overwriteButton } })
    {
        SCOPED_TRACE (cycle.what);
        open();
        // From the name field, Tab runs cancel, third button, name and round again; Shift-Tab runs
        // the reverse.
        const std::vector<juce::Component*> forwards { cancel, cycle.third, name, cancel, cycle.third, name, cancel };
        const std::vector<juce::Component*> backwards { name, cycle.third, cancel, name, cycle.third, cancel, name };
        const auto tabs = focusAfterTabs (window, dialog, (int) forwards.size(), false);
        EXPECT_EQ (tabs, forwards) << describe (tabs);
        // From the cancel button the last Tab reached.
        const auto shiftTabs = focusAfterTabs (window, dialog, (int) backwards.size(), true);
        EXPECT_EQ (shiftTabs, backwards) << describe (shiftTabs);

        // Return on cancel closes the dialog and saves nothing.
        focusAfterTabs (window, dialog, 1, false);
        // One more Tab from the name field, where the Shift-Tabs ended, puts the focus on cancel.
        pressReturnOn (cancel);
        // Cancel writes nothing: the file exists afterwards only in the second pass, where the
        // first pass's save made it.
        EXPECT_EQ (file.exists(), cycle.third == &dialog.overwriteButton);

        // Return on the save button saves under the name suggested (a file stamped as old is
        // written anew; a save replaces only a preset, so the file keeps its content until then).
        open();
        // Two Tabs from the name field reach the third stop.
        focusAfterTabs (window, dialog, 2, false);
        const juce::Time longAgo (2001, 0, 1, 0, 0);
        if (file.existsAsFile())
            ASSERT_TRUE (file.setLastModificationTime (longAgo));
        pressReturnOn (cycle.third);
        // The file must be non-empty and newer than the old stamp, and the preset manager must now
        // hold the suggested name as a user preset.
        EXPECT_GT (file.getSize(), 0);
        EXPECT_GT (file.getLastModificationTime(), longAgo);
        EXPECT_EQ (editor.presetManager->getCurrentPreset().name, suggested);
        EXPECT_TRUE (editor.presetManager->getCurrentPreset().isUserPreset);
    }

    file.deleteFile();
}

void expectCreditScreenKeepsTheKeyboard (ResizableEditorBase& wrapper)
{
    auto& editor = *wrapper.editor;
    auto& screen = editor.creditScreen;
    TestWindow window (wrapper.getWidth(), wrapper.getHeight());
    window.addAndMakeVisible (wrapper);
    auto& settings = *SettingsFile::getInstance();
    juce::StringArray opened;
    // Files and URLs are recorded instead of opened, and each opener reports success.
    lumidra::product::setOpener ({ [&] (const juce::File& f) { opened.add ("file " + f.getFullPathName()); return true; },
                                   [&] (const juce::URL& u) { opened.add ("url " + u.toString (false)); return true; } });

    // However the checks end.
    struct Restore
    {
        // Runs at any exit, including a failed ASSERT, and resets the opener, the user guide file
        // and the stored UI scale.
        ~Restore()
        {
            lumidra::product::setOpener ({});
            lumidra::product::setUserGuideFileForTesting ({});
            SettingsFile::getInstance()->removeValue ("uiScale");
        }
    } restore;
    auto& undo = *editor.undoManagerReference.getUndoManager();

    // Something to undo: a change of the first parameter after the bypass switch.
    auto* changed = editor.processor.getParameters()[editor.processor.getParameters()[0] == editor.processor.globalEnableParam ? 1 : 0];
    ASSERT_NE (changed, nullptr);
    undo.beginNewTransaction ("Change " + changed->getName (64));
    // The new value flips between 0 and 1, so it always differs from the current value.
    undo.perform (new ChangeParameterAction (&editor.processor, changed->getParameterIndex(), changed->getValue(),
                                             changed->getValue() < 0.5f ? 1.0f : 0.0f));
    runPostedMessages();
    ASSERT_TRUE (undo.canUndo());

    // What the editor beneath holds: every parameter's value and the undo history.
    const auto beneath = [&]
    {
        juce::StringArray state;

        for (auto* parameter : editor.processor.getParameters())
            state.add (parameter->getName (64) + "=" + juce::String (parameter->getValue()));

        state.add ("undo: " + undo.getUndoDescriptions().joinIntoString ("|"));
        state.add ("redo: " + undo.getRedoDescriptions().joinIntoString ("|"));
        return state.joinIntoString (", ");
    };
    const auto untouched = beneath();

    const auto open = [&]
    {
        window.click (window.centreOf (editor.pluginLogoButton));
        runPostedMessages();
        ASSERT_TRUE (screen.isVisible());
    };

    const auto press = [&] (const juce::KeyPress& key)
    {
        window.pressKey (key);
        // A button's click is posted.
        runPostedMessages();
    };

    open();
    // Its stops: the close button, the UI sizes offered on this screen and the links shown.
    std::vector<juce::Component*> buttons { &editor.creditCloseButton };

    // Only the visible UI-size buttons and links count as stops, in this order after the close
    // button.
    for (auto& size : editor.uiScaleButtons)
        if (size.isVisible())
            buttons.push_back (&size);

    for (auto* link : { &editor.creditPdfButton, &editor.creditUpdateButton, &editor.creditSupportButton })
        if (link->isVisible())
            buttons.push_back (link);

    const auto count = (int) buttons.size();
    // Maps a number of Tabs to the stop it reaches, wrapping round. With 4 stops, 1 Tab reaches
    // the first, 4 Tabs the last and 5 Tabs the first again.
    const auto stopAfter = [&] (int tabs) { return buttons[(size_t) ((tabs - 1) % count)]; };

    // The links shown make one row, centred under the title (centred on the screen).
    const auto expectLinksCentred = [&] (int expectedLinks)
    {
        juce::Rectangle<int> row;
        int shown = 0;

        for (auto* link : { &editor.creditPdfButton, &editor.creditUpdateButton, &editor.creditSupportButton })
        {
            if (! link->isVisible())
                continue;

            const auto bounds = link->getBounds();
            // Visible links must run left to right with at least 4 pixels between them, all at the
            // update link's y.
            EXPECT_TRUE (row.isEmpty() || bounds.getX() >= row.getRight() + 4) << link->getName() << " overlaps or precedes the link before it";
            EXPECT_EQ (bounds.getY(), editor.creditUpdateButton.getY()) << link->getName();
            row = row.isEmpty() ? bounds : row.getUnion (bounds);
            ++shown;
        }

        EXPECT_EQ (shown, expectedLinks);
        // The row's centre must lie within 2 pixels of half the design width.
        EXPECT_NEAR (row.toFloat().getCentreX(), (float) TarmelAudioProcessorEditor::designWidth / 2.0f, 2.0f) << row.toString();
    };

    // With no user guide, two links show.
    ASSERT_FALSE (lumidra::product::hasUserGuide());
    expectLinksCentred (2);

    // 2 * count + 1 Tabs go round twice and one stop more, which also checks the wrap.
    const auto forwards = tabThrough (window, screen, 2 * count + 1);

    for (int i = 0; i < (int) forwards.size(); ++i)
    {
        const auto& stop = forwards[(size_t) i];
        EXPECT_EQ (stop.focused, stopAfter (i + 1)) << i + 1 << " Tabs: " << describeFocus (stop.focused);
        EXPECT_TRUE (stop.marked) << i + 1 << " Tabs: no mark on " << describeFocus (stop.focused);

        // The mark rings the image a user sees as the button, within a couple of pixels: a UI-size
        // button takes clicks in a larger area, round which a mark would cross the next size and
        // the heading above.
        if (auto* button = dynamic_cast<SpriteButton*> (stop.focused))
        {
            // The button's image is its local bounds less its sprite inset, in window coordinates.
            // The mark must lie within 2 pixels outside it and cover it all but 2 pixels in from
            // its edges.
            const auto image = window.getLocalArea (button, button->spriteInset.subtractedFrom (button->getLocalBounds()));
            EXPECT_TRUE (image.expanded (2).contains (stop.markBounds) && stop.markBounds.contains (image.reduced (2)))
                << i + 1 << " Tabs: the mark on " << describeFocus (button) << " spans " << stop.markBounds.toString()
                << ", the button's image " << image.toString();
        }
    }

    // Shift-Tab walks them back, wrapping.
    const auto backwards = focusAfterTabs (window, screen, count + 1, true);

    // After 2 * count + 1 Tabs the focus sits on the first stop, so Shift-Tab number i + 1 reaches
    // stop (2 * count - i - 1) mod count. With 4 stops, the first Shift-Tab reaches stop 7 mod 4 =
    // 3, the last.
    for (int i = 0; i < (int) backwards.size(); ++i)
        EXPECT_EQ (backwards[(size_t) i], buttons[(size_t) ((2 * count - i - 1) % count)]) << i + 1 << " Shift-Tabs: " << describeFocus (backwards[(size_t) i]);

    // Keys the controls beneath would take reach nothing.
    for (const auto& key : { juce::KeyPress (juce::KeyPress::upKey), juce::KeyPress (juce::KeyPress::downKey),
                             juce::KeyPress (juce::KeyPress::pageUpKey), juce::KeyPress (juce::KeyPress::homeKey),
                             juce::KeyPress (juce::KeyPress::spaceKey), juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0) })
        press (key);

    EXPECT_EQ (beneath(), untouched);
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (screen.isVisible()) << "Escape closes it";

    // Return after any number of Tabs clicks the button focused, and only that.
    for (int tabs = 0; tabs <= count + 1; ++tabs)
    {
        SCOPED_TRACE (juce::String (tabs) + " Tabs, then Return");
        open();
        focusAfterTabs (window, screen, tabs, false);
        // With no Tab the screen itself holds the focus and Return must click nothing; count + 1
        // Tabs wrap round to the first stop.
        auto* focused = tabs > 0 ? stopAfter (tabs) : nullptr;
        ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), tabs > 0 ? focused : &screen);
        const auto pagesBefore = opened.size();
        press (juce::KeyPress (juce::KeyPress::returnKey));

        EXPECT_EQ (beneath(), untouched);
        // Return hides the screen only on the close button; every other stop leaves it up.
        EXPECT_EQ (screen.isVisible(), focused != &editor.creditCloseButton);

        // A UI-size stop must store its matching scale in the settings.
        for (int i = 0; i < (int) std::size (editor.uiScaleButtons); ++i)
            if (focused == &editor.uiScaleButtons[i])
                EXPECT_EQ (settings.getIntValue ("uiScale", 100), TarmelAudioProcessorEditor::uiScaleValues[i]);

        // Only the update and support links record an opening, one each; any other stop records
        // none.
        if (focused == &editor.creditUpdateButton || focused == &editor.creditSupportButton)
            EXPECT_EQ (opened.size(), pagesBefore + 1);
        else
            EXPECT_EQ (opened.size(), pagesBefore);

        // The scale goes back to 100 on every pass, so each pass starts from the same setting.
        settings.setValue ("uiScale", 100);
        runPostedMessages();

        if (screen.isVisible())
            press (juce::KeyPress (juce::KeyPress::escapeKey));

        EXPECT_FALSE (screen.isVisible());
    }

    // An error box over the credit screen holds the keys while up and hands them back on closing.
    open();
    // The error box shown over the open screen must take Escape for itself, which leaves the
    // screen up.
    editor.errorAlert.show (editor, "Something");
    ASSERT_TRUE (editor.errorAlert.isShowing());
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (editor.errorAlert.isShowing());
    EXPECT_TRUE (screen.isVisible());
    // Once the box has closed, count Tabs must all stay on the screen, and Return on whatever stop
    // they reach must leave the editor beneath unchanged.
    const auto afterBox = focusAfterTabs (window, screen, count, false);
    EXPECT_EQ (std::count (afterBox.begin(), afterBox.end(), nullptr), 0) << "Tab left the credit screen";
    press (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (beneath(), untouched);
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (screen.isVisible());

    // With the user guide installed, its link joins the row, which stays centred; gone again, the
    // two left are centred again.
    const juce::TemporaryFile guide (".pdf");
    // The file only has to exist under a .pdf name; a bare PDF header is its whole content.
    ASSERT_TRUE (guide.getFile().replaceWithText ("%PDF-1.4"));
    lumidra::product::setUserGuideFileForTesting (guide.getFile());
    open();
    expectLinksCentred (3);
    press (juce::KeyPress (juce::KeyPress::escapeKey));

    lumidra::product::setUserGuideFileForTesting ({});
    open();
    expectLinksCentred (2);
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (screen.isVisible());
}

} // namespace lumidra::test
