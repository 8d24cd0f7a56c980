// Still pictures and tooltips: sizing, density, fades over their targets, the tooltip switch and
// the base editor's four ways of placing them.

#include "UiTestSupport.h"

#include "ui/ImageComponent.h"
#include "ui/TarmelAudioProcessorEditor.h"
#include "ui/Tooltip.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;

// The tip picture is 30 by 10 green at density 1 and 60 by 20 blue at density 2. The component
// takes the 1x size, and a snapshot at scale 2 must draw the @2x picture, so every one of its 60 *
// 20 pixels is blue.
TEST (ImageComponent, TakesTheImageSizeAndDrawsTheDensityOfTheContext)
{
    WidgetImages images;
    ImageComponent image;
    image.setTopLeftPosition (3, 4);
    image.setImage ("tip");
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (3, 4, 30, 10));
    // Both flags start true, so the check proves the call cleared them: the picture lets clicks
    // through to whatever lies under it.
    bool clicks = true, childClicks = true;
    image.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks || childClicks);

    EXPECT_EQ (countPixels (snapshot (image), juce::Colours::green), 30 * 10);
    const auto doubled = snapshot (image, 2.0f);
    EXPECT_EQ (doubled.getWidth(), 60);
    EXPECT_EQ (countPixels (doubled, juce::Colours::blue), 60 * 20);

    // Stretched over other bounds.
    image.setSize (60, 5);
    // At 60 by 5 the 30 by 10 picture is stretched rather than drawn at its own size, so green
    // reaches column 50. The count is only a lower bound and not the exact 300.
    const auto stretched = snapshot (image);
    EXPECT_EQ (stretched.getPixelAt (50, 3), juce::Colours::green);
    EXPECT_GE (countPixels (stretched, juce::Colours::green), 55 * 5);
}

// The duration is 200 ms times the distance between the two alphas. For example, 0.25 to 1.0 is
// three quarters of the way, which gives 150 ms.
TEST (Tooltip, FadesTakeTwoHundredMillisecondsForTheWholeWay)
{
    EXPECT_EQ (Tooltip::fadeDurationMs (0.0f, 1.0f), 200);
    EXPECT_EQ (Tooltip::fadeDurationMs (1.0f, 0.0f), 200);
    EXPECT_EQ (Tooltip::fadeDurationMs (0.5f, 0.0f), 100);
    EXPECT_EQ (Tooltip::fadeDurationMs (0.5f, 1.0f), 100);
    EXPECT_EQ (Tooltip::fadeDurationMs (0.25f, 1.0f), 150);
}

namespace
{
// The panel fills the window. The target sits at (10, 10) with a child inside it, and the tooltip
// sits at (100, 200), clear of the target.
struct TooltipDisplay : public ::testing::Test
{
    TooltipDisplay()
    {
        window.addAndMakeVisible (panel);
        panel.setBounds (0, 0, 600, 400);
        panel.addAndMakeVisible (target);
        target.setBounds (10, 10, 50, 50);
        target.addAndMakeVisible (child);
        child.setBounds (5, 5, 10, 10);
        tooltip.setImage ("tip");
        tooltip.setTopLeftPosition (100, 200);
        tooltip.addTarget (&target);
        // A null target is not kept: the first test finds exactly one target.
        tooltip.addTarget (nullptr);
        // The tooltip is added hidden; only the pointer reaching a target makes it visible.
        panel.addChildComponent (tooltip);
    }

    ~TooltipDisplay() override   { window.removeAllChildren(); }

    // Settled means the alpha equals the goal and no animation is running, so a fade that merely
    // passes through the value does not count. It returns false after waitGiveUpMs.
    bool settlesAt (float alpha)
    {
        return runMessageLoopUntil ([&] { return tooltip.getAlpha() == alpha && ! juce::Desktop::getInstance().getAnimator().isAnimating (&tooltip); }, waitGiveUpMs);
    }

    WidgetImages images;
    TestWindow window;
    juce::Component panel, target, child;
    Tooltip tooltip;
};
} // namespace

TEST_F (TooltipDisplay, ShowsWhileThePointerIsOverATargetOrItsChildren)
{
    EXPECT_FALSE (tooltip.isVisible());
    EXPECT_EQ (tooltip.targets.size(), 1);

    window.move (window.centreOf (target));
    EXPECT_TRUE (tooltip.isVisible());
    EXPECT_TRUE (settlesAt (1.0f));

    // Into the child and out again: the fade turns around, the tooltip stays up.
    window.move (window.centreOf (child));
    EXPECT_TRUE (settlesAt (1.0f));

    // (300, 300) is outside the target's 10 to 60 span, so this is a leave.
    window.move ({ 300.0f, 300.0f });
    EXPECT_TRUE (settlesAt (0.0f));
    EXPECT_TRUE (tooltip.isVisible()) << "faded out, not hidden";
    EXPECT_EQ (tooltip.getBounds(), juce::Rectangle<int> (100, 200, 30, 10));
}

TEST_F (TooltipDisplay, TheSwitchFadesItOutAndBackWhileThePointerRests)
{
    window.move (window.centreOf (target));
    ASSERT_TRUE (settlesAt (1.0f));

    // The tooltip is the panel's child, so disabling the panel disables it too. It fades out
    // although the pointer has not moved.
    panel.setEnabled (false);
    EXPECT_TRUE (settlesAt (0.0f));

    // Disabled (the switch off), it never shows: entering starts no fade (leaving first starts
    // one to where it stands, which has to end before that can be seen).
    window.move ({ 300.0f, 300.0f });
    ASSERT_TRUE (settlesAt (0.0f));
    window.move (window.centreOf (target));
    // Entering while disabled starts no animation, and the alpha stays at 0.
    EXPECT_FALSE (juce::Desktop::getInstance().getAnimator().isAnimating (&tooltip));
    EXPECT_EQ (tooltip.getAlpha(), 0.0f);

    panel.setEnabled (true);
    EXPECT_TRUE (settlesAt (1.0f));
}

TEST_F (TooltipDisplay, ADisabledTargetShowsNothingUnlessAsked)
{
    target.setEnabled (false);
    window.move (window.centreOf (target));
    EXPECT_FALSE (tooltip.isVisible());
    EXPECT_FALSE (juce::Desktop::getInstance().getAnimator().isAnimating (&tooltip));

    // With the flag set, the pointer must leave and enter again before the tooltip shows.
    tooltip.showForDisabledTargets = true;
    window.move ({ 300.0f, 300.0f });
    window.move (window.centreOf (target));
    EXPECT_TRUE (settlesAt (1.0f));
}

TEST_F (TooltipDisplay, LeavingHalfWayFadesOutFromWhereItStands)
{
    // Half way, as a fade the pointer interrupted leaves it. The fade-in starts there, and the
    // pointer leaves before any animator tick: how far a tick would move it depends on how late
    // the message loop runs it (a loaded machine can jump from 0.3 to the end in one tick).
    tooltip.setVisible (true);
    // Alpha 0.4 is set by hand as the half-way start of the fade-in.
    tooltip.setAlpha (0.4f);
    window.move (window.centreOf (target));
    ASSERT_TRUE (juce::Desktop::getInstance().getAnimator().isAnimating (&tooltip));
    const auto reached = tooltip.getAlpha();
    ASSERT_EQ (reached, 0.4f);

    window.move ({ 300.0f, 300.0f });
    // Right after leaving, the alpha is unchanged: the fade-out starts from where the fade-in
    // stood.
    EXPECT_EQ (tooltip.getAlpha(), reached) << "the fade-in was taken over, not finished first";
    EXPECT_TRUE (juce::Desktop::getInstance().getAnimator().isAnimating (&tooltip));
    // After 5 ms the alpha may only have moved down from where the fade-out began.
    runMessageLoopFor (5);
    EXPECT_LE (tooltip.getAlpha(), reached);
    EXPECT_TRUE (settlesAt (0.0f));
}

// The header tooltip keeps the given x and always gets y 59. The footer tooltip given only x gets
// y 307. The pair, single and placed-footer tooltips keep the position they are given. Every
// tooltip is 30 by 10 (the tip size), is parented to the editor and starts hidden.
TEST (Tooltip, TheEditorPlacesItsTooltipsByFourRules)
{
    WidgetImages images;
    WidgetTestProcessor processor;
    BareEditor editor (processor);
    juce::Component knob, value, valueChild, other;
    for (auto* c : { &knob, &value, &other })
        editor.addAndMakeVisible (c);
    value.addAndMakeVisible (valueChild);
    knob.setBounds (10, 300, 40, 40);
    value.setBounds (10, 350, 40, 20);
    valueChild.setBounds (0, 0, 10, 10);
    other.setBounds (200, 10, 40, 40);

    auto* header = editor.addHeaderTooltip ("tip", 12, &other);
    auto* pair = editor.addTooltipForPair ("tip", 13, 14, &knob, &other);
    auto* single = editor.addTooltip ("tip", 15, 16, &value);
    auto* footer = editor.addFooterTooltip ("tip", 17, &knob, &value);
    auto* placedFooter = editor.addFooterTooltip ("tip", 18, 19, &knob, &value);

    struct Case { Tooltip* tooltip; juce::Point<int> position; juce::Array<juce::Component*> targets; };
    const Case cases[] = {
        { header, { 12, 59 }, { &other } },
        { pair, { 13, 14 }, { &knob, &other } },
        { single, { 15, 16 }, { &value } },
        { footer, { 17, 307 }, { &knob, &value } },
        { placedFooter, { 18, 19 }, { &knob, &value } },
    };

    EXPECT_EQ (editor.tooltips.size(), 5);

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.tooltip->getBounds(), juce::Rectangle<int> (c.position.x, c.position.y, 30, 10));
        EXPECT_EQ (c.tooltip->getParentComponent(), &editor);
        EXPECT_FALSE (c.tooltip->isVisible());
        juce::Array<juce::Component*> targets;
        for (auto& t : c.tooltip->targets)
            targets.add (t.get());
        EXPECT_EQ (targets, c.targets);
    }

    // A footer tooltip shows over the value editor's children too.
    TestWindow window (1094, 425);
    window.addAndMakeVisible (editor);
    // valueChild lies inside value, which is a target of both the single and the footer tooltip.
    // The header tooltip targets only other, so it stays hidden.
    window.move (window.centreOf (valueChild));
    EXPECT_TRUE (footer->isVisible());
    EXPECT_TRUE (single->isVisible());
    EXPECT_FALSE (header->isVisible());
    window.removeChildComponent (&editor);
}
