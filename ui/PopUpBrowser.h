#pragma once

#include "ui/PopUpModal.h"
#include "ui/SpriteButton.h"

#include <functional>
#include <memory>

/** A pop-up with a scrolling list of rows in groups, each group with an optional header and, in
    a collapsible browser, a collapse arrow. The base of the preset and mode browsers. The list
    is the mouse's: nothing in it is a Tab stop, so Tab and Return stay on the browser itself.
    Message thread only. */
class PopUpBrowser : public PopUpModal,
                     public juce::ComponentListener
{
public:
    /** One row: a text, an id and, when deletable, a trash button shown while hovered. */
    class Item : public juce::Component
    {
    public:
        Item (int id, const juce::String& text, bool deletable);
        ~Item() override;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void resized() override;

        /** Whether the pointer is over the row or its trash button. */
        bool isHovered() const;

        std::function<void (const juce::MouseEvent&)> onClick;
        std::function<void()> onDelete;
        juce::String text;
        juce::int32 id = 0;
        bool deletable = false;
        bool selected = false;
        std::unique_ptr<SpriteButton> trashButton;

        static constexpr int height = 30;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Item)
    };

    /** A group of rows under an optional header. */
    class GroupItem : public juce::Component
    {
    public:
        GroupItem (const juce::String& name, bool collapsible);
        ~GroupItem() override;

        /** Takes ownership; the row goes below the others and the group grows by its height. */
        void addItem (Item* item);
        bool isExpanded() const;
        /** The collapse rule: rows shown or hidden and the group's height to match. */
        void applyExpansion();

        void paint (juce::Graphics&) override;
        void resized() override;

        juce::String name;
        bool collapsible = false;
        bool showHeader = false;
        SpriteButton collapseButton;
        juce::OwnedArray<Item> items;

        static constexpr int headerHeight = 50;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GroupItem)
    };

    explicit PopUpBrowser (bool collapsible);
    ~PopUpBrowser() override;

    /** The first group of exactly that name, or a new one appended below the others. */
    GroupItem* getOrCreateGroupItem (const juce::String& name);
    /** Deletes every group with its rows. */
    void clearGroupItems();
    /** Posts one re-layout of the groups; further calls before it runs add nothing. */
    void setGroupItemsNeedPositioning();
    /** The re-layout itself: groups stacked from topOffset at x 12. */
    void positionGroupItems();
    bool isGroupPositioningPending() const noexcept     { return relayout.isUpdatePending(); }

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    int topOffset = 0;
    bool collapsible = false;
    juce::Viewport viewport;
    juce::Component listComponent;
    juce::OwnedArray<GroupItem> groupItems;

private:
    struct Relayout : public juce::AsyncUpdater
    {
        explicit Relayout (PopUpBrowser& b) : browser (b) {}
        ~Relayout() override   { cancelPendingUpdate(); }
        void handleAsyncUpdate() override   { browser.positionGroupItems(); }
        PopUpBrowser& browser;
    };

    bool positioning = false;
    Relayout relayout { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopUpBrowser)
};
