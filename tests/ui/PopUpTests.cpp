// The pop-up bases: the modal panel and its click-outside rule, the browser's groups (stacking,
// collapsing, headers), its rows (hover and selection fills, the trash button) and the dialog box.

#include "PopUpTestSupport.h"

#include "ui/DialogBox.h"
#include "ui/PopUpBrowser.h"
#include "ui/PopUpModal.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;

namespace
{
/** A pop-up over a parent that has a control where the pop-up covers it. */
struct PopUpModalClicks : public ::testing::Test
{
    // Fixture constructor. The parent fills the 600×400 window and holds a control at its
    // top-left. The modal covers the whole parent, and its panel (contentBox, 200,100 to 400,250)
    // leaves the control uncovered. So a press on the control lands on the modal, outside its
    // panel.
    PopUpModalClicks()
    {
        window.addAndMakeVisible (parent);
        parent.setBounds (0, 0, 600, 400);
        control.setBounds (10, 10, 80, 30);
        control.onClick = [this] { ++controlClicks; };
        parent.addAndMakeVisible (control);
        // Spanning the parent puts the modal above every sibling, so each press in the window
        // reaches it before anything beneath.
        modal.setBounds (parent.getLocalBounds());
        modal.contentBox.setBounds (200, 100, 200, 150);
        // The modal is added hidden and then shown. The last test can then hide it again and check
        // that presses reach the control once it is gone.
        parent.addChildComponent (modal);
        modal.setVisible (true);
    }

    // First member, so the images are installed before the window and the modal are built, and
    // removed only after they are destroyed (members are destroyed in reverse order).
    VerbImages images;
    TestWindow window { 600, 400 };
    juce::Component parent;
    juce::TextButton control;
    int controlClicks = 0;
    // Declared after parent, so it is destroyed before the component it is a child of.
    PopUpModal modal;
};

// Lets the expectations below compare group and row bounds through the pointers the browser hands
// out.
juce::Rectangle<int> boundsOf (juce::Component* c)   { return c->getBounds(); }
} // namespace

// The modal takes every press outside its panel. It runs onClickOutside if there is one, and it
// never passes the press on to the components under it.
TEST_F (PopUpModalClicks, APressOutsideThePanelRunsTheActionAndNeverReachesTheEditor)
{
    int outside = 0;
    modal.onClickOutside = [&] { ++outside; };

    // The control's centre (50,25) lies outside the panel, so only the outside action runs.
    window.click (window.centreOf (control));
    EXPECT_EQ (outside, 1);
    EXPECT_EQ (controlClicks, 0);

    // The panel's empty area does nothing.
    window.click (window.centreOf (modal.contentBox));
    // A press at the panel's centre (300,175) is inside contentBox, so it is not an outside press
    // and the count stays 1.
    EXPECT_EQ (outside, 1);

    // Without an action (the delete confirmation) an outside press does nothing at all.
    modal.onClickOutside = nullptr;
    // With no action set, the modal still swallows the press and stays up.
    window.click (window.centreOf (control));
    EXPECT_EQ (controlClicks, 0);
    EXPECT_TRUE (modal.isVisible());

    // Only a hidden modal lets presses through: the control counts its first click here.
    modal.setVisible (false);
    window.click (window.centreOf (control));
    EXPECT_EQ (controlClicks, 1);
}

TEST_F (PopUpModalClicks, ThePanelIsBlackWithAGreyEdgeAndAShadow)
{
    // The modal is drawn as part of its parent's snapshot.
    const auto image = snapshot (parent);
    // The panel's centre shows the black fill.
    EXPECT_EQ (image.getPixelAt (300, 175), juce::Colour (0xFF000000));
    // y 100 is the panel's top edge (contentBox starts at y 100), where the grey border is drawn.
    EXPECT_EQ (image.getPixelAt (300, 100), juce::Colour (0xFF393A40));
    // The shadow falls right and below, not left and above.
    EXPECT_GT (image.getPixelAt (403, 200).getAlpha(), 0);
    // x 403 is 3 px right of the panel's right edge (400), and x 196 is 4 px left of its left edge
    // (200).
    EXPECT_EQ (image.getPixelAt (196, 200).getAlpha(), 0);
}

// The same build is checked for a zero, a positive and a negative top offset, so the first group
// always starts at topOffset whatever its sign.
TEST (PopUpBrowser, GroupsStackFromTheTopOffsetAndCollapsingMovesTheRestUp)
{
    VerbImages images;

    for (const int topOffset : { 0, 8, -10 })
    {
        PopUpBrowser browser (true);
        browser.topOffset = topOffset;
        browser.setBounds (0, 0, 600, 400);
        // A 289-wide content box; the list inside it comes out 12 px narrower.
        browser.contentBox.setBounds (50, 20, 289, 310);

        // Group 1 stays empty, so its height is that of a header alone.
        const int counts[] = { 2, 0, 3 };
        PopUpBrowser::GroupItem* groups[3];

        for (int g = 0; g < 3; ++g)
        {
            groups[g] = browser.getOrCreateGroupItem ("Group " + juce::String (g));

            // The ids g*10+i stay distinct across the groups.
            for (int i = 0; i < counts[g]; ++i)
                groups[g]->addItem (new PopUpBrowser::Item (g * 10 + i, "Item", false));
        }

        // Asking for an existing name returns that group and creates no second one.
        EXPECT_EQ (browser.getOrCreateGroupItem ("Group 1"), groups[1]);
        // Adding groups and rows only posts a re-layout. Positions are set once the message loop
        // runs it.
        EXPECT_TRUE (browser.isGroupPositioningPending());
        runMessageLoopUntil ([&] { return ! browser.isGroupPositioningPending(); }, waitGiveUpMs);

        const int listWidth = browser.listComponent.getWidth();
        EXPECT_EQ (listWidth, 289 - 12);
        // The heights trace as follows. An empty group is 50 (group 1). Each row adds 30, so group
        // 0 with two rows is 110 and group 2 with three rows is 140. The groups stack at offsets
        // 0, 110 and 160, each inset 12 from the left and 12 narrower than the list.
        EXPECT_EQ (boundsOf (groups[0]), juce::Rectangle<int> (12, topOffset, listWidth - 12, 110));
        EXPECT_EQ (boundsOf (groups[1]), juce::Rectangle<int> (12, topOffset + 110, listWidth - 12, 50));
        EXPECT_EQ (boundsOf (groups[2]), juce::Rectangle<int> (12, topOffset + 160, listWidth - 12, 140));
        // Rows follow the 50-pixel header at 30 px each, so group 2's third row sits at 50 + 2×30
        // = 110.
        EXPECT_EQ (groups[2]->items[2]->getBounds(), juce::Rectangle<int> (0, 110, listWidth - 12, 30));

        // Collapsing acts on the group at once: its rows hide and it shrinks to its 50-pixel
        // header. The groups after it move only when the posted re-layout runs.
        groups[0]->collapseButton.setToggleState (false, juce::sendNotificationSync);
        EXPECT_FALSE (groups[0]->items[0]->isVisible());
        EXPECT_EQ (groups[0]->getHeight(), 50);
        EXPECT_EQ (groups[1]->getY(), topOffset + 110);  // not before the posted re-layout
        runMessageLoopUntil ([&] { return ! browser.isGroupPositioningPending(); }, waitGiveUpMs);
        // After the re-layout: group 1 starts at offset + 50, and group 2 at offset + 50 + 50. The
        // list height is offset + 50 + 50 + 140 = offset + 240.
        EXPECT_EQ (groups[1]->getY(), topOffset + 50);
        EXPECT_EQ (groups[2]->getY(), topOffset + 100);
        EXPECT_EQ (browser.listComponent.getHeight(), topOffset + 240);

        // Expanding shows the rows again straight away, and the posted re-layout puts group 2 back
        // at offset + 160.
        groups[0]->collapseButton.setToggleState (true, juce::sendNotificationSync);
        EXPECT_TRUE (groups[0]->items[1]->isVisible());
        runMessageLoopUntil ([&] { return ! browser.isGroupPositioningPending(); }, waitGiveUpMs);
        EXPECT_EQ (groups[2]->getY(), topOffset + 160);
    }
}

TEST (PopUpBrowser, AGroupWithoutNameOrArrowHasNoHeader)
{
    VerbImages images;
    PopUpBrowser browser (false);
    browser.contentBox.setBounds (0, 0, 200, 220);
    // An empty name gives a group with no header, which is 0 high while it has no rows.
    auto* group = browser.getOrCreateGroupItem ({});
    EXPECT_FALSE (group->showHeader);
    EXPECT_EQ (group->getHeight(), 0);

    auto* item = new PopUpBrowser::Item (0, "First", false);
    group->addItem (item);
    // Without a header the rows start at y 0 and the group is exactly its rows' height (one row,
    // 30).
    EXPECT_EQ (item->getY(), 0);
    EXPECT_EQ (group->getHeight(), 30);
    // A headerless group never adds its collapse button as a child, so there is nothing to press.
    EXPECT_EQ (group->collapseButton.getParentComponent(), nullptr);

    // A named group in the same browser has a header.
    EXPECT_TRUE (browser.getOrCreateGroupItem ("Named")->showHeader);
}

TEST (PopUpBrowser, TheWholeHeaderStripTogglesAGroup)
{
    VerbImages images;
    TestWindow window (600, 400);
    PopUpBrowser browser (true);
    browser.setBounds (0, 0, 600, 400);
    browser.contentBox.setBounds (50, 20, 289, 310);
    window.addAndMakeVisible (browser);
    auto* group = browser.getOrCreateGroupItem ("Group");
    group->addItem (new PopUpBrowser::Item (1, "Row", false));
    runMessageLoopUntil ([&] { return ! browser.isGroupPositioningPending(); }, waitGiveUpMs);

    // The arrow is drawn at the header's right; the button spans the strip.
    const auto& button = group->collapseButton;
    // The button takes the group's full width and its height less 12 at the top and 12 at the
    // bottom, so a press anywhere on that strip toggles the group.
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (0, 12, group->getWidth(), group->getHeight() - 24));
    // With spriteInset taken off, the drawn arrow is 14×14, set 5 px in from the group's right
    // edge at y 20.
    EXPECT_EQ (button.spriteInset.subtractedFrom (button.getBounds()),
               juce::Rectangle<int> (group->getWidth() - 14 - 5, 20, 14, 14));

    // (20,25) lies at the strip's far left, well away from the arrow; the press still collapses
    // the group to its 50-pixel header.
    window.click (window.pointIn (*group, { 20.0f, 25.0f }));
    EXPECT_FALSE (group->isExpanded());
    EXPECT_EQ (group->getHeight(), 50);
}

TEST (PopUpBrowser, RowsAreFilledByHoverAndSelectionAndShowTheTrashOnlyWhileHovered)
{
    VerbImages images;
    TestWindow window (600, 400);
    PopUpBrowser browser (false);
    browser.setBounds (0, 0, 600, 400);
    browser.contentBox.setBounds (0, 0, 300, 300);
    window.addAndMakeVisible (browser);
    browser.setVisible (true);

    auto* group = browser.getOrCreateGroupItem ({});
    auto* row = new PopUpBrowser::Item (7, "A preset with a very long name that cannot fit in its row at all", true);
    auto* other = new PopUpBrowser::Item (8, "Other", false);
    group->addItem (row);
    group->addItem (other);
    runMessageLoopUntil ([&] { return ! browser.isGroupPositioningPending(); }, waitGiveUpMs);

    int clicks = 0, deletes = 0;
    row->onClick = [&] (const juce::MouseEvent&) { ++clicks; };
    row->onDelete = [&] { ++deletes; };

    // Samples the row's middle column 2 px from the top, where the fill shows but no text is
    // drawn.
    const auto fillAlpha = [&] { return snapshot (*row).getPixelAt (row->getWidth() / 2, 2).getAlpha(); };

    // The pointer leaves the window, so no row is hovered.
    window.leave();
    EXPECT_FALSE (row->trashButton->isVisible());
    EXPECT_EQ (fillAlpha(), 0);
    row->selected = true;
    // Selection alone fills at alpha 0x33.
    EXPECT_EQ (fillAlpha(), 0x33);

    window.move (window.pointIn (*row, { 40.0f, 15.0f }));
    EXPECT_TRUE (row->trashButton->isVisible());
    EXPECT_EQ (fillAlpha(), 0x59);
    row->selected = false;
    EXPECT_EQ (fillAlpha(), 0x33);

    // Onto the trash button: still hovered; its click deletes and does not select.
    window.move (window.centreOf (*row->trashButton));
    EXPECT_TRUE (row->trashButton->isVisible());
    window.click (window.centreOf (*row->trashButton));
    EXPECT_EQ (deletes, 1);
    EXPECT_EQ (clicks, 0);

    // A press on the row's text, away from the trash button, runs onClick.
    window.click (window.pointIn (*row, { 40.0f, 15.0f }));
    EXPECT_EQ (clicks, 1);

    // Hover passing to the other row hides this row's trash button.
    window.move (window.centreOf (*other));
    EXPECT_FALSE (row->trashButton->isVisible());
    EXPECT_EQ (other->trashButton, nullptr);
}

TEST (PopUpBrowser, ARowThatRebuildsTheListFromItsClickIsNotTouchedAfterwards)
{
    VerbImages images;
    TestWindow window (600, 400);
    PopUpBrowser browser (false);
    browser.setBounds (0, 0, 600, 400);
    browser.contentBox.setBounds (0, 0, 300, 300);
    window.addAndMakeVisible (browser);
    browser.setVisible (true);

    auto* row = new PopUpBrowser::Item (1, "Rebuild", false);
    browser.getOrCreateGroupItem ({})->addItem (row);
    runMessageLoopUntil ([&] { return ! browser.isGroupPositioningPending(); }, waitGiveUpMs);
    bool rebuilt = false;
    // The click handler clears every group, including the one holding the row being clicked, and
    // builds a fresh list. The test passes only if the browser does not go back to the old row
    // after onClick returns.
    row->onClick = [&] (const juce::MouseEvent&)
    {
        browser.clearGroupItems();
        browser.getOrCreateGroupItem ({})->addItem (new PopUpBrowser::Item (1, "Rebuild", false));
        rebuilt = true;
    };

    window.click (window.pointIn (*row, { 40.0f, 15.0f }));
    EXPECT_TRUE (rebuilt);
    // Exactly the rebuilt list remains: one group with one row.
    EXPECT_EQ (browser.groupItems[0]->items.size(), 1);
}

TEST (DialogBox, TitleMessageAndButtonsSitWhereTheBoxPutsThem)
{
    VerbImages images;
    DialogBox dialog;
    // The box's default panel, 289×147.
    EXPECT_EQ (dialog.contentBox.getBounds(), juce::Rectangle<int> (419, 67, 289, 147));
    // The title and the message are both inset 19 on each side (289 − 2×19 = 251), and the message
    // starts right under the 20-high title at y 38.
    EXPECT_EQ (dialog.titleLabel.getBounds(), juce::Rectangle<int> (19, 18, 251, 20));
    // The message ends 38 above the panel's bottom: 147 − 38 − 71 = 38.
    EXPECT_EQ (dialog.messageEditor.getBounds(), juce::Rectangle<int> (19, 38, 251, 71));
    EXPECT_TRUE (dialog.messageEditor.isReadOnly());
    // No outside action by default, so a press outside the box does nothing.
    EXPECT_FALSE (dialog.onClickOutside);

    int cancelled = 0;
    // Buttons go left to right from x 18 in steps of 133 (18, 151, 284), each 100×30.
    dialog.addButton ("cancel-button", [&] { ++cancelled; });
    dialog.addButton ("delete-button", {});
    dialog.addButton ("cancel-button", {});
    EXPECT_EQ (dialog.buttons[0]->getBounds(), juce::Rectangle<int> (18, 86, 100, 30));
    EXPECT_EQ (dialog.buttons[1]->getX(), 151);
    EXPECT_EQ (dialog.buttons[2]->getX(), 284);
    // Each button's onClick is the callback passed to addButton.
    dialog.buttons[0]->onClick();
    EXPECT_EQ (cancelled, 1);

    // Cleared buttons start again at x 18.
    dialog.buttons.clear();
    // The next x comes from how many buttons the array holds, so clearing it puts the next button
    // back at the first place.
    EXPECT_EQ (dialog.addButton ("delete-button", {})->getX(), 18);

    // The layout's delete box, 144 high: the message keeps inside it.
    dialog.contentBox.setBounds (403, 62, 289, 144);
    // The message height follows the panel: 144 − 38 − 38 = 68, keeping the same 38-pixel margin
    // below.
    EXPECT_EQ (dialog.messageEditor.getBounds(), juce::Rectangle<int> (19, 38, 251, 68));
}
