#pragma once

#include "framework/presets/PresetInfo.h"

/** How widgets hear about a PresetManager's changes. All calls arrive on the message thread. */
class PresetChangeListener
{
public:
    virtual ~PresetChangeListener() = default;

    /** The current preset is now this entry. */
    virtual void presetChanged (const PresetInfo& preset) = 0;
    /** The parameters started (true) or stopped (false) differing from the current preset. */
    virtual void presetModifiedChanged (bool isModified) = 0;
    /** Entries were added to or removed from the list. */
    virtual void presetListChanged() = 0;
    /** The quick-load slot table was read again. */
    virtual void quickLoadSlotsChanged() = 0;
};
