/*
 * Builds a scrollable pop-up list. contentBox holds a viewport onto listComponent, which stacks
 * GroupItems; each group is a header strip above its Item rows. Groups are created on demand by
 * name, grow as rows are added, and shrink when collapsed. The browser listens to each group and
 * to contentBox: a group's resize triggers a deferred restack of all groups, and a resize of
 * contentBox refits the viewport and the list width. Rows draw hover and selection, and pass
 * clicks and trash-button presses to their onClick and onDelete callbacks.
 */
#include "ui/PopUpBrowser.h"

#include "ui/FontCache.h"
#include "ui/GraphicsResource.h"

namespace
{
const juce::Colour rowColour (0xFFA3A6B5);

/** One line of text from x on a baseline, cut with an ellipsis to the width. */
void drawLine (juce::Graphics& g, const juce::Font& font, const juce::String& text, float x, float baseline, float width)
{
    juce::GlyphArrangement glyphs;
    FontCache::addLine (glyphs, font, text, x, baseline, width);
    glyphs.draw (g);
}
} // namespace

//==============================================================================
PopUpBrowser::Item::Item (int idToUse, const juce::String& textToUse, bool isDeletable)
    : text (textToUse), id (idToUse), deletable (isDeletable)
{
    // Rows start 100 wide; the group stretches them to its own width in resized.
    setSize (100, height);

    if (deletable)
    {
        trashButton = std::make_unique<SpriteButton>();
        trashButton->setSprite ("trash-button");
        // The rows are the mouse's: a stop here would show no mark (see PopUpBrowser).
        trashButton->setWantsKeyboardFocus (false);
        // Listening to the trash button sends its mouse exits to this row too, so leaving the row
        // by way of the button still hides the button in mouseExit.
        trashButton->addMouseListener (this, false);
        trashButton->onClick = [this]
        {
            // The handler is copied before it is called, so the callback may replace onDelete or
            // delete the row without destroying the function that is running.
            if (const auto handler = onDelete)
                handler();
        };
        addChildComponent (*trashButton);
    }
}

PopUpBrowser::Item::~Item()
{
    if (trashButton != nullptr)
        trashButton->removeMouseListener (this);
}

bool PopUpBrowser::Item::isHovered() const
{
    // Passing true counts child components, so the row stays highlighted while the mouse is over
    // its trash button.
    return isMouseOver (true);
}

void PopUpBrowser::Item::mouseEnter (const juce::MouseEvent&)
{
    if (trashButton != nullptr)
        trashButton->setVisible (true);

    repaint();
}

void PopUpBrowser::Item::mouseExit (const juce::MouseEvent&)
{
    // Moving from the row onto its trash button is not leaving the row.
    if (trashButton != nullptr && ! isMouseOver (true))
        trashButton->setVisible (false);

    repaint();
}

void PopUpBrowser::Item::mouseDown (const juce::MouseEvent& event)
{
    // The click handler may rebuild the list and delete this row with the handler: run a copy,
    // and touch the row afterwards only if it still exists.
    juce::Component::SafePointer<Item> self (this);

    // Presses on the trash button also arrive here through the mouse listener; only a press on the
    // row itself runs onClick.
    if (event.eventComponent == this && onClick)
    {
        const auto handler = onClick;
        handler (event);
    }

    if (self != nullptr)
        repaint();
}

void PopUpBrowser::Item::mouseUp (const juce::MouseEvent&)
{
    repaint();
}

void PopUpBrowser::Item::resized()
{
    if (trashButton != nullptr)
        // Centred on the row, in line with the name's middle.
        trashButton->setTopLeftPosition (getWidth() - trashButton->getWidth(), (getHeight() - trashButton->getHeight()) / 2);
}

void PopUpBrowser::Item::paint (juce::Graphics& g)
{
    const bool hovered = isHovered();

    if (hovered || selected)
    {
        // A row that is both hovered and selected gets the stronger of the two highlight alphas.
        g.setColour (juce::Colour (hovered && selected ? 0x59A3A6B5u : 0x33A3A6B5u));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    }

    g.setColour (rowColour);
    // Text starts 7 pixels in, with its baseline 10 above the bottom, and is cut to leave 7 pixels
    // on each side.
    drawLine (g, FontCache::getInstance()->getFont (1, 14.0f), text, 7.0f, (float) (getHeight() - 10), (float) (getWidth() - 14));
}

//==============================================================================
PopUpBrowser::GroupItem::GroupItem (const juce::String& nameToUse, bool isCollapsible)
    : name (nameToUse), collapsible (isCollapsible), showHeader (nameToUse.isNotEmpty() || isCollapsible)
{
    // A header exists only for a named or collapsible group; an unnamed group that cannot collapse
    // starts 0 high and holds only its rows.
    if (collapsible)
    {
        collapseButton.setSprite ("preset-collapse");

        // Each toggled/disabled pair gets four frame entries at frames + toggled*8 + disabled*4.
        // Untoggled uses rows 0-2 and toggled uses rows 3-5, with the fourth entry repeating the
        // third row, and disabled reuses the enabled rows.
        for (int toggled = 0; toggled < 2; ++toggled)
            for (int disabled = 0; disabled < 2; ++disabled)
            {
                const int base = toggled * 3;
                auto* f = collapseButton.frames + toggled * 8 + disabled * 4;
                f[0] = { 0, base };
                f[1] = { 0, base + 1 };
                f[2] = { 0, base + 2 };
                f[3] = { 0, base + 2 };
            }

        collapseButton.setClickingTogglesState (true);
        collapseButton.setWantsKeyboardFocus (false);
        // Groups start expanded; the toggle state is the expansion flag that isExpanded reads.
        collapseButton.setToggleState (true, juce::dontSendNotification);
        collapseButton.onStateChange = [this] { applyExpansion(); };
        addAndMakeVisible (collapseButton);
    }

    setSize (100, showHeader ? headerHeight : 0);
}

PopUpBrowser::GroupItem::~GroupItem()
{
    // Cleared so that no state change during destruction calls applyExpansion on a group that is
    // being torn down.
    collapseButton.onStateChange = nullptr;
}

bool PopUpBrowser::GroupItem::isExpanded() const
{
    return ! collapsible || collapseButton.getToggleState();
}

void PopUpBrowser::GroupItem::addItem (Item* item)
{
    addAndMakeVisible (item);
    // Each row is placed at the group's current bottom before the group grows by that row's
    // height, so rows stack in the order they are added.
    item->setBounds (0, getHeight(), getWidth(), item->getHeight());
    items.add (item);
    setSize (getWidth(), getHeight() + item->getHeight());
}

void PopUpBrowser::GroupItem::applyExpansion()
{
    // onStateChange also fires for hover and press: only a change of the expansion counts.
    const bool expanded = isExpanded();

    for (auto* item : items)
        item->setVisible (expanded);

    // Collapsed, the group keeps only its header; expanded, it ends at the bottom of its last row,
    // which is the lowest because rows stack in order.
    int newHeight = showHeader ? headerHeight : 0;

    if (expanded && ! items.isEmpty())
        newHeight = items.getLast()->getBottom();

    // Resizing only on a real change keeps hover and press notifications from triggering a restack
    // of the whole list.
    if (newHeight != getHeight())
        setSize (getWidth(), newHeight);
}

void PopUpBrowser::GroupItem::resized()
{
    // Rows keep their positions and heights and take the group's width.
    for (auto* item : items)
        item->setBounds (item->getX(), item->getY(), getWidth(), item->getHeight());

    if (collapsible)
    {
        // The frame sits at the right of the header; the button covers the whole header strip.
        const auto frame = GraphicsResource::getInstance()->getSpriteFrameBounds ("preset-collapse");
        // With a group 300 wide and 64 high and a 16x16 frame: frameX 279, strip 40, inset (8,
        // 279, 16, 5). The button then spans x 0, y 12, 300 wide and 40 high, and its sprite is
        // still drawn at 279,20.
        const int frameX = getWidth() - frame.getWidth() - 5;
        const int frameY = 20;
        const int stripHeight = juce::jmax (0, getHeight() - 24);

        collapseButton.spriteInset = {};
        collapseButton.setBounds (frameX, frameY, frame.getWidth(), frame.getHeight());
        collapseButton.spriteInset = juce::BorderSize<int> (frameY - 12, frameX,
                                                            stripHeight - frame.getHeight() - frameY + 12,
                                                            getWidth() - frame.getWidth() - frameX);
        collapseButton.setBounds (collapseButton.spriteInset.addedTo (collapseButton.getBounds()));
    }
}

void PopUpBrowser::GroupItem::paint (juce::Graphics& g)
{
    if (! showHeader)
        return;

    g.setColour (juce::Colours::white);
    // The name sits at x 7 on baseline 31, above a 1-pixel rule at y 39. The rule needs a width of
    // at least 13, so that width - 12 stays positive.
    drawLine (g, FontCache::getInstance()->getFont (4, 14.0f), name, 7.0f, 31.0f, (float) (getWidth() - 14));

    if (getWidth() >= 13)
    {
        g.setColour (rowColour);
        g.fillRect (6, 39, getWidth() - 12, 1);
    }
}

//==============================================================================
PopUpBrowser::PopUpBrowser (bool isCollapsible) : collapsible (isCollapsible)
{
    // Passing false: the viewport does not delete listComponent, which is a member of the browser.
    viewport.setViewedComponent (&listComponent, false);
    // No Tab stop inside the list (the list, a group's arrow, a row's trash button): none of them
    // can show a focus mark, and Return on one would act unseen. Tab stays on the browser.
    viewport.setWantsKeyboardFocus (false);
    // A vertical scroll bar only; rows are fitted to the width, so there is nothing to scroll
    // across.
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (12);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, rowColour);
    contentBox.addAndMakeVisible (viewport);
    // Listening to contentBox is what makes componentMovedOrResized fit the viewport whenever the
    // box is resized.
    contentBox.addComponentListener (this);
}

PopUpBrowser::~PopUpBrowser()
{
    contentBox.removeComponentListener (this);

    // The groups are deleted with groupItems after this body runs, so they stop reporting to the
    // browser first.
    for (auto* group : groupItems)
        group->removeComponentListener (this);
}

PopUpBrowser::GroupItem* PopUpBrowser::getOrCreateGroupItem (const juce::String& name)
{
    // A match by name returns the existing group, so all rows of one category gather in one group
    // even when their modes are not adjacent.
    for (auto* group : groupItems)
        if (group->name == name)
            return group;

    auto* group = new GroupItem (name, collapsible);
    group->addComponentListener (this);
    groupItems.add (group);
    listComponent.addAndMakeVisible (group, -1);
    // Positioning is deferred, so adding many groups in one loop leads to a single restack.
    setGroupItemsNeedPositioning();
    return group;
}

void PopUpBrowser::clearGroupItems()
{
    for (auto* group : groupItems)
        group->removeComponentListener (this);

    // The listeners are removed before the groups are deleted, so their removal does not call back
    // into the browser.
    groupItems.clear();
    setGroupItemsNeedPositioning();
}

void PopUpBrowser::setGroupItemsNeedPositioning()
{
    relayout.triggerAsyncUpdate();
}

void PopUpBrowser::positionGroupItems()
{
    // The pending deferred pass is cancelled because this one does the work now.
    relayout.cancelPendingUpdate();
    // While the flag is set, the group resizes made below do not schedule another pass through
    // componentMovedOrResized.
    const juce::ScopedValueSetter<bool> running (positioning, true);

    // topOffset may be negative (ModeBrowser uses -10), which pulls the first group up.
    int y = topOffset;

    for (auto* group : groupItems)
    {
        // Groups are indented 12 pixels and stacked directly one after another.
        group->setBounds (12, y, listComponent.getWidth() - 12, group->getHeight());
        y += group->getHeight();
    }

    // The list's height follows the last group's bottom (at least 0), which sets the viewport's
    // scroll range.
    listComponent.setBounds (listComponent.getX(), listComponent.getY(), listComponent.getWidth(), juce::jmax (0, y));
}

void PopUpBrowser::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    // Moves alone change no sizes, so only resizes matter.
    if (! wasResized)
        return;

    if (&component == &contentBox)
    {
        // The viewport leaves 5 pixels at the top and bottom of the box; the list's width leaves
        // room for the scroll bar (12 pixels).
        viewport.setBounds (0, 5, juce::jmax (0, contentBox.getWidth()), juce::jmax (0, contentBox.getHeight() - 10));
        listComponent.setBounds (listComponent.getX(), listComponent.getY(),
                                 viewport.getWidth() - viewport.getScrollBarThickness(), listComponent.getHeight());
    }
    else if (! positioning)
    {
        // Any group that changes size on its own, from added rows or from collapsing, schedules a
        // restack of all groups.
        setGroupItemsNeedPositioning();
    }
}
