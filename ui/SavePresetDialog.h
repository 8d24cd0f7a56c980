#pragma once

#include "framework/presets/PresetManager.h"
#include "ui/ErrorAlert.h"
#include "ui/FallbackTextEditor.h"
#include "ui/ImageComponent.h"
#include "ui/PopUpModal.h"
#include "ui/SpriteButton.h"
#include "ui/Tooltip.h"

/** The "Save User Preset" dialog: a name field and the buttons cancel, save as new and
    overwrite, of which only the one that fits the typed name is enabled. Names holding one of
    illegalCharacters show the error image; other names the preset files cannot take
    (lumidra::presets::isSafePresetName, after trimming blanks at both ends, so a blank name too)
    enable neither save button. Saving new over a link to nothing is refused by the framework. A failed save is shown in the
    "Error" box and the dialog stays open. Message thread only. */
class SavePresetDialog : public PopUpModal
{
public:
    explicit SavePresetDialog (PresetManager& presetManager);
    ~SavePresetDialog() override;

    /** Enables the buttons and tooltips that fit the name and shows the error image. */
    virtual void updateState();
    /** @throws PresetException for an illegal name or a user preset file that exists. */
    virtual void saveNew();
    /** Writes the file of the entry findExisting matches (PresetManager::overwritePreset).
        @throws PresetException when there is none or its file cannot be written. */
    virtual void overwrite();

    bool keyPressed (const juce::KeyPress&) override;

    /** The name offered for saving: a user preset's own name, any other's + " - User". */
    static juce::String suggestName (const PresetInfo& current);
    /** Opens the dialog on the suggestion for the current preset: name filled, state updated,
        tooltips hidden, the name field focused with all its text selected, the caret at its end. */
    void openFor (const PresetInfo& current);

    /** Return: clicks the enabled one of overwrite and save-new, if any. */
    void returnPressed();
    /** Whether the name holds one of illegalCharacters. */
    static bool hasIllegalCharacter (const juce::String& name);
    /** The name field's text without blanks at either end: what is looked up and saved. */
    juce::String getTypedName() const;
    /** The entry an existing name refers to: the current preset when it is a user preset of that
        name, else the first listed entry of that name, skipping quick-load entries with a group;
        id 0 when none. */
    PresetInfo findExisting (const juce::String& name) const;

    static constexpr const char* illegalCharacters = "\"#@,;:<>*^|?\\/";
    static constexpr const char* illegalCharacterMessage = "Preset name cannot contain any of the following characters:\n";

    PresetManager& presetManager;
    juce::Label titleLabel;
    FallbackTextEditor nameEditor;
    SpriteButton cancelButton;
    SpriteButton saveNewButton;
    SpriteButton overwriteButton;
    Tooltip overwriteLibraryTooltip;
    Tooltip saveNewTooltip;
    ImageComponent illegalCharacterError;
    ErrorAlert errorAlert;

private:
    void runGuarded (void (SavePresetDialog::*action)());

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SavePresetDialog)
};
