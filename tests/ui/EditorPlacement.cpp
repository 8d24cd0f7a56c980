#include "EditorPlacement.h"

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

} // namespace lumidra::test
