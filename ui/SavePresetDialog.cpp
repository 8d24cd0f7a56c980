#include "ui/SavePresetDialog.h"

#include "framework/presets/PresetFiles.h"
#include "ui/FontCache.h"

namespace
{
bool isShownAndEnabled (const juce::Component& c)
{
    // isEnabled() includes the parents.
    return c.isVisible() && c.isEnabled();
}
} // namespace

SavePresetDialog::SavePresetDialog (PresetManager& manager) : presetManager (manager)
{
    contentBox.setBounds (377, 67, 418, 200);

    titleLabel.setText ("Save User Preset", juce::dontSendNotification);
    titleLabel.setFont (FontCache::getInstance()->getFont (4, 14.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    titleLabel.setJustificationType (juce::Justification::topLeft);
    titleLabel.setBounds (15, 18, juce::jmax (0, contentBox.getWidth() - 30), 20);
    contentBox.addAndMakeVisible (titleLabel);

    const juce::Colour text (0xFFA3A6B5), line (0xFF4A4D61);
    nameEditor.setBounds (19, 69, 377, 35);
    nameEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
    nameEditor.setColour (juce::TextEditor::outlineColourId, line);
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, line);
    nameEditor.setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    nameEditor.setFont (FontCache::getInstance()->getFont (2, 14.0f));
    nameEditor.setColour (juce::TextEditor::textColourId, text);
    nameEditor.setColour (juce::TextEditor::highlightColourId, line);
    nameEditor.setColour (juce::TextEditor::highlightedTextColourId, text);
    nameEditor.setColour (juce::CaretComponent::caretColourId, line);
    nameEditor.setJustification (juce::Justification::topLeft);
    nameEditor.setBorder (juce::BorderSize<int> (3, 7, 3, 15));
    nameEditor.onTextChange = [this] { updateState(); };
    nameEditor.onReturnKey = [this] { returnPressed(); };
    nameEditor.onEscapeKey = [this] { setVisible (false); };

    // Tab walks the buttons: the one with the keyboard focus is outlined.
    for (auto* button : { &cancelButton, &saveNewButton, &overwriteButton })
        button->setHasFocusOutline (true);
    contentBox.addAndMakeVisible (nameEditor);

    cancelButton.onClick = [this] { setVisible (false); };
    saveNewButton.onClick = [this] { runGuarded (&SavePresetDialog::saveNew); };
    overwriteButton.onClick = [this] { runGuarded (&SavePresetDialog::overwrite); };
    onClickOutside = [this] { setVisible (false); };

    overwriteLibraryTooltip.addTarget (&overwriteButton);
    overwriteLibraryTooltip.showForDisabledTargets = true;
    saveNewTooltip.addTarget (&saveNewButton);
    saveNewTooltip.showForDisabledTargets = true;

    // The row spans the name field exactly: 19 to 396.
    const struct { SpriteButton& button; const char* name; const char* sprite; int x; } buttons[] = {
        { cancelButton, "cancelButton", "cancel-button", 19 },
        { saveNewButton, "saveNewButton", "save-new-button", 127 },
        { overwriteButton, "overwriteButton", "overwrite-button", 266 },
    };

    for (const auto& b : buttons)
    {
        b.button.setName (b.name);
        b.button.setSprite (b.sprite);
        b.button.setTopLeftPosition (b.x, 138);
        contentBox.addAndMakeVisible (b.button);
    }

    illegalCharacterError.setName ("illegalCharacterError");
    illegalCharacterError.setImage ("illegal-character-error");
    illegalCharacterError.setTopLeftPosition (19, 42);
    contentBox.addAndMakeVisible (illegalCharacterError);

    overwriteLibraryTooltip.setName ("overwriteLibraryTooltip");
    overwriteLibraryTooltip.setImage ("overwrite-tooltip");
    overwriteLibraryTooltip.setTopLeftPosition (686, 248);
    addAndMakeVisible (overwriteLibraryTooltip);
}

SavePresetDialog::~SavePresetDialog() = default;

bool SavePresetDialog::hasIllegalCharacter (const juce::String& name)
{
    return name.containsAnyOf (illegalCharacters);
}

PresetInfo SavePresetDialog::findExisting (const juce::String& name) const
{
    // The same name may be listed from several folders: the user preset being edited is the one
    // its name means.
    if (const auto current = presetManager.findPreset (presetManager.getCurrentPreset().id);
        current.isValid() && current.isUserPreset && ! current.isQuickLoad && current.name == name)
        return current;

    for (const auto& preset : presetManager.getPresets())
    {
        if (preset.isQuickLoad && preset.group.isNotEmpty())
            continue;

        if (preset.name == name)
            return preset;
    }

    return {};
}

juce::String SavePresetDialog::getTypedName() const
{
    // Blanks at either end are never part of a preset name: "  Pad " saves "Pad", "   " nothing.
    return nameEditor.getText().trim();
}

void SavePresetDialog::updateState()
{
    const auto name = getTypedName();

    if (hasIllegalCharacter (name))
    {
        saveNewButton.setEnabled (false);
        overwriteButton.setEnabled (false);
        overwriteLibraryTooltip.setEnabled (false);
        saveNewTooltip.setEnabled (false);
        illegalCharacterError.setVisible (true);
    }
    else
    {
        illegalCharacterError.setVisible (false);
        const auto found = findExisting (name);
        const bool exists = found.id != 0 && name.isNotEmpty();
        // Names the preset files cannot take ("", "..", a leading ".", control characters, too
        // long) can be neither saved nor overwritten.
        const bool savable = lumidra::presets::isSafePresetName (name);

        if (exists)
        {
            saveNewButton.setEnabled (false);
            overwriteButton.setEnabled (found.isUserPreset && savable);
            overwriteLibraryTooltip.setEnabled (! found.isUserPreset);
            saveNewTooltip.setEnabled (true);
        }
        else
        {
            saveNewButton.setEnabled (name.isNotEmpty() && savable);
            overwriteButton.setEnabled (false);
            overwriteLibraryTooltip.setEnabled (false);
            saveNewTooltip.setEnabled (false);
        }
    }

    saveNewButton.setFrameIndices (saveNewButton.isEnabled() ? 0 : 3, 1);
    overwriteButton.setFrameIndices (overwriteButton.isEnabled() ? 0 : 3, 1);
}

void SavePresetDialog::saveNew()
{
    const auto name = getTypedName();

    if (hasIllegalCharacter (name))
        throw PresetException (juce::String (illegalCharacterMessage) + illegalCharacters);

    // Throws the framework's reason for a name no file can take.
    if (PresetManager::getUserPresetFile (name).exists())
        throw PresetException ("User preset named '" + name + "' already exists");

    presetManager.savePreset (name);
    setVisible (false);
}

void SavePresetDialog::overwrite()
{
    // The file of the entry the name matched, wherever it lies: the file of that name in the top
    // folder may be another one, or a link to anything.
    presetManager.overwritePreset (findExisting (getTypedName()).id);
    setVisible (false);
}

void SavePresetDialog::runGuarded (void (SavePresetDialog::*action)())
{
    errorAlert.runCatchingPresetErrors (*this, [this, action] { (this->*action)(); });
}

void SavePresetDialog::returnPressed()
{
    if (isShownAndEnabled (overwriteButton))
        overwriteButton.triggerClick();
    else if (isShownAndEnabled (saveNewButton))
        saveNewButton.triggerClick();
    else if (const auto name = getTypedName();
             name.isNotEmpty() && ! hasIllegalCharacter (name) && ! lumidra::presets::isSafePresetName (name))
        // Say why a name without illegal characters cannot be saved.
        errorAlert.runCatchingPresetErrors (*this, [&name] { PresetManager::getUserPresetFile (name); });
}

juce::String SavePresetDialog::suggestName (const PresetInfo& current)
{
    return current.isUserPreset ? current.name : current.name + " - User";
}

void SavePresetDialog::openFor (const PresetInfo& current)
{
    nameEditor.setText (suggestName (current), true);
    updateState();
    setVisible (true);
    for (auto* tooltip : { &overwriteLibraryTooltip, &saveNewTooltip })
    {
        juce::Desktop::getInstance().getAnimator().cancelAnimation (tooltip, false);
        tooltip->setAlpha (0.0f);
    }
    nameEditor.grabKeyboardFocus();
    // Selected from its end: JUCE's selectAll leaves the caret at the start, drawn over the first
    // letter's stem.
    nameEditor.setCaretPosition (0);
    nameEditor.setHighlightedRegion ({ 0, nameEditor.getTotalNumChars() });
}

bool SavePresetDialog::keyPressed (const juce::KeyPress& key)
{
    // Escape cancels, as the click beside the box does.
    if (key.getKeyCode() != juce::KeyPress::returnKey)
        return PopUpModal::keyPressed (key);

    returnPressed();
    return true;
}
