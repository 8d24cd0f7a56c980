#pragma once

#include "framework/presets/PresetManager.h"
#include "ui/ErrorAlert.h"
#include "ui/PopUpBrowser.h"

#include <functional>

class TarmelAudioProcessor;
class TargetedUndoManagerReference;

/** The pop-up list of presets in collapsible groups, rebuilt on every list change (expanded
    groups stay expanded; new groups start collapsed). Choosing a row loads the preset as one
    undo step "Select preset " + name; a user preset's trash button asks the owner to delete it
    (onDeletePreset). Quick-load entries are not listed. Message thread only. */
class PresetBrowser : public PopUpBrowser,
                      public PresetChangeListener
{
public:
    PresetBrowser (TarmelAudioProcessor& processor, PresetManager& presetManager, TargetedUndoManagerReference* undoManagerReference);
    ~PresetBrowser() override;

    void populateList();
    /** Shows the browser, scrolled so that the current preset's row (when its group is
        expanded) is centred. */
    void openOnCurrentPreset();
    /** The row of a preset id, or null. */
    Item* findItem (int presetId) const;

    void presetChanged (const PresetInfo& current) override;
    void presetModifiedChanged (bool) override {}
    void presetListChanged() override;
    void quickLoadSlotsChanged() override {}

    std::function<void (int presetId)> onDeletePreset;
    TarmelAudioProcessor& processor;
    PresetManager* presetManager = nullptr;
    TargetedUndoManagerReference* undoManagerReference = nullptr;
    /** Where a failed load is reported. */
    ErrorAlert errorAlert;

private:
    void select (PresetInfo preset);
    void requestDelete (PresetInfo preset);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};
