/*
 * Lists the display's modes in one group per category, with each row's id set to its mode index. A
 * click opens an undo transaction when an undo manager is reachable, then hands the index to
 * ModuleDisplay::modeChosen. The browser listens to the mode parameter and re-marks the selected
 * row through a ParameterRefresh, so changes from any thread end in updateSelection on the message
 * thread.
 */
#include "ui/ModeBrowser.h"

#include "framework/undo/TargetedUndoManager.h"
#include "framework/undo/TargetedUndoManagerReference.h"
#include "ui/ModuleDisplay.h"

ModeBrowser::ModeBrowser (ModuleDisplay& displayToUse, TargetedUndoManagerReference* reference)
    : PopUpBrowser (false), display (displayToUse), modeManager (displayToUse.modeManager), undoManagerReference (reference)
{
    const auto& modes = modeManager.getModes();
    // With no modes, or an uncategorised first mode (no header, since this browser is not
    // collapsible), the list starts 8 pixels down; otherwise it is pulled up 10 into the first
    // header's space.
    topOffset = (modes.isEmpty() || modes.getReference (0).category.isEmpty()) ? 8 : -10;

    const int current = display.getCurrentModeIndex();

    for (int i = 0; i < modes.size(); ++i)
    {
        const auto& mode = modes.getReference (i);
        auto* group = getOrCreateGroupItem (mode.category);
        auto* item = new Item (i, mode.name, false);
        item->selected = i == current;
        // i is captured by value, so each row chooses its own mode; modeChosen performs the change
        // inside the transaction opened here.
        item->onClick = [this, i] (const juce::MouseEvent&)
        {
            if (auto* manager = undoManagerReference != nullptr ? undoManagerReference->getUndoManager() : nullptr)
                manager->beginNewTransaction ("ModeBrowser change mode");

            display.modeChosen (i);
        };
        group->addItem (item);
    }

    // Removed in the destructor through the same getModeParameter lookup, so add and remove always
    // pair.
    if (auto* parameter = modeManager.getModeParameter())
        parameter->addListener (this);
}

ModeBrowser::~ModeBrowser()
{
    if (auto* parameter = modeManager.getModeParameter())
        parameter->removeListener (this);
}

void ModeBrowser::parameterValueChanged (int, float)
{
    refresh.request();
}

void ModeBrowser::updateSelection()
{
    const int current = display.getCurrentModeIndex();

    for (auto* group : groupItems)
        for (auto* item : group->items)
        {
            // Row ids equal mode indices, so matching against the current index finds the row;
            // only rows whose mark actually changes repaint.
            const bool selected = item->id == current;

            if (item->selected != selected)
            {
                item->selected = selected;
                item->repaint();
            }
        }
}
