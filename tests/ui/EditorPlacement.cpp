#include "EditorPlacement.h"

#include "UiTestSupport.h"

#include "framework/presets/PresetFiles.h"
#include "framework/presets/PresetManager.h"
#include "support/TestSupport.h"
#include "ui/EditorTicker.h"
#include "ui/ModeBrowser.h"
#include "ui/ModuleDisplay.h"

#include <gtest/gtest.h>

namespace lumidra::test
{

namespace
{
/** The gap between two rectangles along each axis (0 where they overlap along it). */
juce::Point<int> gapBetween (juce::Rectangle<int> a, juce::Rectangle<int> b)
{
    return { juce::jmax (0, a.getX() - b.getRight(), b.getX() - a.getRight()),
             juce::jmax (0, a.getY() - b.getBottom(), b.getY() - a.getBottom()) };
}

void collectRunningTimers (juce::Component& component, juce::StringArray& names)
{
    if (auto* timer = dynamic_cast<juce::Timer*> (&component); timer != nullptr && timer->isTimerRunning())
        names.add (component.getName().isNotEmpty() ? component.getName() : juce::String (typeid (component).name()));

    for (auto* child : component.getChildren())
        collectRunningTimers (*child, names);
}
} // namespace

void expectTooltipsBesideTheirControls (TarmelAudioProcessorEditor& editor, int maxGap)
{
    ASSERT_GT (editor.tooltips.size(), 0);

    for (auto* tooltip : editor.tooltips)
    {
        SCOPED_TRACE (tooltip->imageName.toStdString());
        const auto tip = tooltip->getBounds();
        EXPECT_FALSE (tip.isEmpty());
        EXPECT_TRUE (editor.getLocalBounds().contains (tip)) << tip.toString();

        juce::Rectangle<int> controls;

        for (auto& target : tooltip->targets)
            if (auto* t = target.get())
                controls = controls.isEmpty() ? editor.getLocalArea (t->getParentComponent(), t->getBounds())
                                              : controls.getUnion (editor.getLocalArea (t->getParentComponent(), t->getBounds()));

        ASSERT_FALSE (controls.isEmpty());
        EXPECT_FALSE (tip.intersects (controls)) << tip.toString() << " covers " << controls.toString();
        const auto gap = gapBetween (tip, controls);
        EXPECT_LE (gap.x, maxGap) << tip.toString() << " far from " << controls.toString();
        EXPECT_LE (gap.y, maxGap) << tip.toString() << " far from " << controls.toString();
    }
}

void expectOneTimerDrivesTheEditor (TarmelAudioProcessorEditor& editor, int expectedClients)
{
    EXPECT_EQ (editor.ticker.getNumClients(), expectedClients);

    juce::StringArray running;
    collectRunningTimers (editor, running);
    EXPECT_TRUE (running.isEmpty()) << running.joinIntoString (", ");
}

void expectModeArrowsFollowTheBrowser (ModuleDisplay& display)
{
    ASSERT_NE (display.modeBrowser, nullptr);
    juce::Array<int> listed;

    for (auto* group : display.modeBrowser->groupItems)
        for (auto* item : group->items)
            listed.add (item->id);

    ASSERT_EQ (listed.size(), display.getNumModes());
    display.modeChosen (listed[0]);

    juce::Array<int> forwards, backwards;

    for (int i = 0; i < listed.size(); ++i)
    {
        forwards.add (display.getCurrentModeIndex());
        display.nextModeButton.onClick();
    }

    EXPECT_EQ (display.getCurrentModeIndex(), listed[0]) << "wraps";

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
        focused.push_back (now != nullptr && popUp.isParentOf (now) ? now : nullptr);
    }

    return focused;
}

juce::String describeFocus (const juce::Component* component)
{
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
        window.click (window.centreOf (editor.presetSaveButton));
        runMessageLoopUntil ([&] { return dialog.isVisible(); }, 1000);
        ASSERT_TRUE (dialog.isVisible());
        ASSERT_TRUE (dialog.nameEditor.hasKeyboardFocus (false));
    };

    // Return on the button the focus reached clicks that button (a posted click).
    const auto pressReturnOn = [&] (juce::Component* button)
    {
        ASSERT_TRUE (button->hasKeyboardFocus (false)) << describeFocus (juce::Component::getCurrentlyFocusedComponent());
        window.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
        runMessageLoopUntil ([&] { return ! dialog.isVisible(); }, 1000);
        EXPECT_FALSE (dialog.isVisible()) << describeFocus (button);
        EXPECT_FALSE (editor.creditScreen.isVisible()) << describeFocus (button);
    };

    const auto suggested = SavePresetDialog::suggestName (editor.presetManager->getCurrentPreset());
    const auto file = lumidra::presets::getUserPresetFile (suggested);
    ASSERT_FALSE (file.exists()) << file.getFullPathName();

    // A new name: save as new is enabled, overwrite is not, so Tab passes it by.
    struct Cycle { const char* what; juce::Component* third; };

    for (const auto& cycle : { Cycle { "new name", &dialog.saveNewButton }, Cycle { "a user preset's name", &dialog.overwriteButton } })
    {
        SCOPED_TRACE (cycle.what);
        open();
        const std::vector<juce::Component*> forwards { cancel, cycle.third, name, cancel, cycle.third, name, cancel };
        const std::vector<juce::Component*> backwards { name, cycle.third, cancel, name, cycle.third, cancel, name };
        const auto tabs = focusAfterTabs (window, dialog, (int) forwards.size(), false);
        EXPECT_EQ (tabs, forwards) << describe (tabs);
        // From the cancel button the last Tab reached.
        const auto shiftTabs = focusAfterTabs (window, dialog, (int) backwards.size(), true);
        EXPECT_EQ (shiftTabs, backwards) << describe (shiftTabs);

        // Return on cancel closes the dialog and saves nothing.
        focusAfterTabs (window, dialog, 1, false);
        pressReturnOn (cancel);
        EXPECT_EQ (file.exists(), cycle.third == &dialog.overwriteButton);

        // Return on the save button saves under the name suggested (a file stamped as old is
        // written anew; a save replaces only a preset, so the file keeps its content until then).
        open();
        focusAfterTabs (window, dialog, 2, false);
        const juce::Time longAgo (2001, 0, 1, 0, 0);
        if (file.existsAsFile())
            ASSERT_TRUE (file.setLastModificationTime (longAgo));
        pressReturnOn (cycle.third);
        EXPECT_GT (file.getSize(), 0);
        EXPECT_GT (file.getLastModificationTime(), longAgo);
        EXPECT_EQ (editor.presetManager->getCurrentPreset().name, suggested);
        EXPECT_TRUE (editor.presetManager->getCurrentPreset().isUserPreset);
    }

    file.deleteFile();
}

} // namespace lumidra::test
