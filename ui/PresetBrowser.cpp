/*
 * Builds the preset list from the manager and keeps it in step with it. A click on a row hides the
 * browser and loads that preset through the undo manager. A trash button hides it and hands the id
 * to onDeletePreset. A new preset list rebuilds every group, while a new current preset only
 * changes which row is marked selected.
 */
#include "ui/PresetBrowser.h"

#include "framework/undo/LoadPresetAction.h"
#include "framework/undo/TargetedUndoManager.h"
#include "framework/undo/TargetedUndoManagerReference.h"

#include <map>

// Filled before it listens, so the first list does not wait for a change.
PresetBrowser::PresetBrowser (TarmelAudioProcessor& processorToUse, PresetManager& manager, TargetedUndoManagerReference* reference)
    : PopUpBrowser (true), processor (processorToUse), presetManager (&manager), undoManagerReference (reference)
{
    populateList();
    presetManager->addPresetChangeListener (this);
}

PresetBrowser::~PresetBrowser()
{
    presetManager->removePresetChangeListener (this);
}

// Expansion is remembered by group name across the rebuild, because clearGroupItems deletes every
// group and its collapse button.
void PresetBrowser::populateList()
{
    std::map<juce::String, bool> expanded;

    for (auto* group : groupItems)
        expanded[group->name] = group->isExpanded();

    clearGroupItems();

    const int currentId = presetManager->getCurrentPreset().id;

    for (const auto& preset : presetManager->getPresets())
    {
        if (preset.isQuickLoad)
            continue;

        auto* group = getOrCreateGroupItem (preset.group);
        // Only user presets get a trash button.
        auto* item = new Item (preset.id, preset.name, preset.isUserPreset);
        item->selected = preset.id == currentId;
        // The lambdas hold their own copy of the preset, so select and requestDelete still have it
        // after a rebuild deletes the row.
        item->onClick = [this, preset] (const juce::MouseEvent&) { select (preset); };
        item->onDelete = [this, preset] { requestDelete (preset); };
        group->addItem (item);
    }

    for (auto* group : groupItems)
    {
        const auto found = expanded.find (group->name);
        // A name absent from the old list gives false, so a new group starts collapsed.
        group->collapseButton.setToggleState (found != expanded.end() && found->second, juce::sendNotificationSync);
        group->applyExpansion();
    }
}

PopUpBrowser::Item* PresetBrowser::findItem (int presetId) const
{
    for (auto* group : groupItems)
        for (auto* item : group->items)
            if (item->id == presetId)
                return item;

    return nullptr;
}

void PresetBrowser::openOnCurrentPreset()
{
    // Laid out now, so the row's position is the one shown.
    positionGroupItems();

    // A row in a collapsed group is hidden and the view is not scrolled.
    if (auto* item = findItem (presetManager->getCurrentPreset().id); item != nullptr && item->isVisible())
    {
        const int y = listComponent.getLocalPoint (item, juce::Point<int>()).y;
        // Centres the row: a row at y 300 in a 330-high view with height 30 gives 300 - (330 - 30)
        // / 2 = 150, leaving 150 above and 150 below it.
        viewport.setViewPosition (0, y - (viewport.getViewHeight() - item->getHeight()) / 2);
    }

    setVisible (true);
}

void PresetBrowser::select (PresetInfo preset)
{
    // Hidden first: the load may rebuild the list and delete the row that was clicked.
    setVisible (false);

    auto* manager = undoManagerReference != nullptr ? undoManagerReference->getUndoManager() : nullptr;

    // With no undo manager, the click only closes the browser.
    if (manager == nullptr)
        return;

    // The error alert goes over the parent (the editor) when there is one, since this browser is
    // hidden by now.
    auto* over = getParentComponent() != nullptr ? getParentComponent() : this;
    errorAlert.runCatchingPresetErrors (*over, [&]
    {
        manager->beginNewTransaction ("Select preset " + preset.name);
        manager->perform (new LoadPresetAction (manager->processor, preset.id));
    });
}

void PresetBrowser::requestDelete (PresetInfo preset)
{
    setVisible (false);

    if (onDeletePreset)
        onDeletePreset (preset.id);
}

void PresetBrowser::presetChanged (const PresetInfo& current)
{
    // Only rows whose selection flips are repainted.
    for (auto* group : groupItems)
        for (auto* item : group->items)
        {
            const bool selected = item->id == current.id;

            if (item->selected != selected)
            {
                item->selected = selected;
                item->repaint();
            }
        }
}

void PresetBrowser::presetListChanged()
{
    populateList();
}
