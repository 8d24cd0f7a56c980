/*
 * Builds the shared editor shell: header buttons for undo, redo, presets, tooltips and bypass, the
 * preset popups, a credit screen offering UI sizes, and helpers that place components and
 * tooltips. The constructor only sizes the editor and sets its undo manager. initialise builds the
 * parts in a fixed order, then adds the editor as a listener to every parameter and to the
 * settings file. detachFromProcessor removes those listeners before teardown.
 */
#include "ui/TarmelAudioProcessorEditor.h"

#include "framework/input/SettingsFile.h"
#include "framework/presets/PresetManager.h"
#include "framework/processor/TarmelAudioProcessor.h"
#include "framework/undo/LoadPresetAction.h"
#include "framework/undo/TargetedUndoManager.h"
#include "framework/undo/UndoNotices.h"
#include "fx/core/ApproximatelyEqual.h"
#include "ui/FontCache.h"
#include "ui/PresetDeletion.h"
#include "ui/ProductInfo.h"

namespace
{
PresetManager& presetManagerOf (TarmelAudioProcessor& processor)
{
    // The processor makes its preset manager in init, before any editor can exist.
    jassert (processor.presetManager != nullptr);
    return *processor.presetManager;
}

float globalEnableValue (TarmelAudioProcessor& processor)
{
    if (processor.globalEnableParam == nullptr)
        return 1.0f;

    return static_cast<juce::AudioProcessorParameter*> (processor.globalEnableParam)->getValue();
}
} // namespace

TarmelAudioProcessorEditor::TarmelAudioProcessorEditor (TarmelAudioProcessor& processorToUse)
    : processor (processorToUse),
      presetManager (processorToUse.presetManager.get()),
      presetName (presetManagerOf (processorToUse))
{
    setSize (designWidth, designHeight);
    setLookAndFeel (&lookAndFeel);
    initUndoManager();
    setWantsKeyboardFocus (true);

    // Gives the user area of the display holding the editor, or of the primary display when the
    // editor is not showing. It gives an empty rectangle when neither is known, and the size logic
    // then skips its fit checks.
    screenArea = [this]
    {
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        const auto* display = isShowing() ? displays.getDisplayForRect (getScreenBounds()) : nullptr;

        if (display == nullptr)
            display = displays.getPrimaryDisplay();

        return display != nullptr ? display->userArea : juce::Rectangle<int>();
    };
}

// Listeners are removed first so no parameter or settings callback reaches a half-destroyed
// editor. The look-and-feel is cleared last so no component is left using it.
TarmelAudioProcessorEditor::~TarmelAudioProcessorEditor()
{
    detachFromProcessor();
    errorAlert.close();
    juce::Desktop::getInstance().getAnimator().cancelAnimation (&bypassImage, false);
    setLookAndFeel (nullptr);
}

namespace
{
/** Removes every component of the tree that listens to parameters from all the processor's
    parameters. Controls unregister in a base-class destructor, after their derived parts are gone,
    so a change on another thread could otherwise call into a half-destroyed control; removal
    waits for a call in progress (the parameter's listener lock). */
void detachParameterListeners (juce::Component& component, const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    // Walks the whole tree depth first, removing each listening child from every parameter,
    // including any it never joined.
    for (auto* child : component.getChildren())
    {
        if (auto* listener = dynamic_cast<juce::AudioProcessorParameter::Listener*> (child))
            for (auto* parameter : parameters)
                parameter->removeListener (listener);

        detachParameterListeners (*child, parameters);
    }
}
} // namespace

void TarmelAudioProcessorEditor::detachFromProcessor()
{
    // The undo and child listeners are removed on every call. The editor's own parameter and
    // settings listeners are removed only once, after initialise has set listening, so a second
    // call, or a call before initialise, does nothing more.
    undoManagerReference.removeChangeListener (this);
    detachParameterListeners (*this, processor.getParameters());

    if (! listening)
        return;

    listening = false;

    for (auto* parameter : processor.getParameters())
        parameter->removeListener (this);

    if (auto* settings = SettingsFile::getInstance())
        settings->removeChangeListener (this);
}

void TarmelAudioProcessorEditor::initUndoManager()
{
    undoManagerReference.setUndoManager (new TargetedUndoManager (&processor), true);
}

//==============================================================================
void TarmelAudioProcessorEditor::initialise()
{
    // The ticker scans for clients only after every part has been added. Parameter and settings
    // listeners join last, so no callback reaches a half-built editor.
    initPopups();
    initModuleDisplay();
    initUI_pregen();
    initHeader();
    initCreditScreen();
    initUI_postgen();
    ticker.addClientsIn (*this);

    for (auto* parameter : processor.getParameters())
        parameter->addListener (this);

    if (auto* settings = SettingsFile::getInstance())
        settings->addChangeListener (this);

    listening = true;
}

//==============================================================================
void TarmelAudioProcessorEditor::initPopups()
{
    auto& manager = presetManagerOf (processor);

    presetBrowser = std::make_unique<PresetBrowser> (processor, manager, &undoManagerReference);
    // The preset name opens the browser on the current preset; clicking outside the browser hides
    // it again.
    presetName.onClick = [this] (const juce::MouseEvent&) { presetBrowser->openOnCurrentPreset(); };
    presetBrowser->onClickOutside = [this] { presetBrowser->setVisible (false); };

    savePresetDialog = std::make_unique<SavePresetDialog> (manager);
    presetSaveButton.onClick = [this] { savePresetDialog->openFor (presetManager->getCurrentPreset()); };

    deletePresetDialog = std::make_unique<DialogBox>();
    deletePresetDialog->titleLabel.setFont (FontCache::getInstance()->getFont (4, 14.0f));
    deletePresetDialog->messageEditor.setFont (FontCache::getInstance()->getFont (2, 11.0f));
    deletePresetDialog->contentBox.setBounds (419, 67, 289, 147);

    // Deleting from the browser goes through a confirmation in the delete dialog, which also
    // receives errorAlert and this editor.
    presetBrowser->onDeletePreset = [this] (int presetId)
    {
        lumidra::ui::showDeleteConfirmation (*deletePresetDialog, *presetManager, presetId, errorAlert, *this);
    };
}

//==============================================================================
void TarmelAudioProcessorEditor::setHeaderRows (SpriteButton& button, int row)
{
    button.setFrameIndices (row, 1);
}

void TarmelAudioProcessorEditor::updateUndoRedoButtons()
{
    auto* undo = undoManagerReference.getUndoManager();
    // Without an undo manager both buttons are disabled and show row 3.
    const bool canUndo = undo != nullptr && undo->canUndo();
    const bool canRedo = undo != nullptr && undo->canRedo();

    undoButton.setEnabled (canUndo);
    setHeaderRows (undoButton, canUndo ? 0 : 3);
    redoButton.setEnabled (canRedo);
    setHeaderRows (redoButton, canRedo ? 0 : 3);
}

void TarmelAudioProcessorEditor::initHeader()
{
    // Before showing the credit screen, the links are laid out again for whether a user guide
    // exists.
    pluginLogoButton.onClick = [this]
    {
        updateCreditLinks();
        // The window may have moved to another screen since the sizes were last offered.
        updateUiScaleButtons();
        creditScreen.setVisible (true);
    };

    undoButton.onClick = [this] { stepThroughHistory (false); };
    redoButton.onClick = [this] { stepThroughHistory (true); };

    updateUndoRedoButtons();
    undoManagerReference.addChangeListener (this);

    presetPrevButton.onClick = [this] { loadAdjacentPreset (-1); };
    presetNextButton.onClick = [this] { loadAdjacentPreset (+1); };

    setHeaderRows (presetSaveButton, 1);

    tooltipToggleButton.setClickingTogglesState (true);
    // onStateChange also fires on hover and press, so comparing with the shown state keeps those
    // events from redoing the tooltip update.
    tooltipToggleButton.onStateChange = [this]
    {
        if (tooltipToggleButton.getToggleState() != tooltipsShownOn)
            updateTooltips();
    };

    // Tooltips start on for the first run only. The flag is cleared at once, so later editors
    // start with them off; without a settings file every editor starts with them on.
    bool firstRun = true;

    if (auto* settings = SettingsFile::getInstance())
    {
        firstRun = settings->getBoolValue ("FirstRun", true);

        if (firstRun)
            settings->setValue ("FirstRun", false);
    }

    tooltipToggleButton.setToggleState (firstRun, juce::sendNotificationSync);
    // Applies the state even when setToggleState changed nothing and so fired no callback.
    updateTooltips();

    // Flips the global enable parameter inside one gesture so the host records a single change.
    // The display then follows through parameterValueChanged.
    bypassButton.onClick = [this]
    {
        auto* parameter = processor.globalEnableParam;

        if (parameter == nullptr)
            return;

        auto& base = static_cast<juce::AudioProcessorParameter&> (*parameter);
        base.beginChangeGesture();
        base.setValueNotifyingHost (base.getValue() >= 0.5f ? 0.0f : 1.0f);
        base.endChangeGesture();
    };

    addAndMakeVisible (bypassButton);
    // Forced so the first display matches the parameter, whatever shownBypassed started as.
    updateGlobalEnableState (true);
}

void TarmelAudioProcessorEditor::updateTooltips()
{
    const bool on = tooltipToggleButton.getToggleState();
    tooltipsShownOn = on;
    setHeaderRows (tooltipToggleButton, on ? 0 : 3);

    for (auto* tooltip : tooltips)
        tooltip->setEnabled (on);
}

void TarmelAudioProcessorEditor::updateGlobalEnableState (bool force)
{
    const bool bypassed = globalEnableValue (processor) < 0.5f;

    // An unforced call does nothing unless the bypass state differs from the one last shown.
    if (! force && bypassed == shownBypassed)
        return;

    shownBypassed = bypassed;
    auto& animator = juce::Desktop::getInstance().getAnimator();

    if (! bypassed)
    {
        // A fade still running would otherwise carry on to full opacity.
        animator.cancelAnimation (&bypassImage, false);
        bypassImage.setAlpha (0.0f);
        setHeaderRows (pluginLogoButton, 0);
        setHeaderRows (bypassButton, 3);
    }
    else
    {
        // Starts a fade from transparent to opaque over bypassFadeMs unless the overlay is already
        // fully shown, so repeated forced calls do not restart it.
        if (! (bypassImage.isVisible() && qzfx::approximatelyEqual (bypassImage.getAlpha(), 1.0f)))
        {
            animator.cancelAnimation (&bypassImage, false);
            bypassImage.setAlpha (0.0f);
            bypassImage.setVisible (true);
            animator.animateComponent (&bypassImage, bypassImage.getBounds(), 1.0f, bypassFadeMs, false, 1.0, 1.0);
        }

        setHeaderRows (pluginLogoButton, 3);
        setHeaderRows (bypassButton, 0);
    }

    // Subclasses hear every change that is applied, forced ones included; the base does nothing.
    onGlobalEnableChanged (bypassed);
}

void TarmelAudioProcessorEditor::onGlobalEnableChanged (bool) {}

void TarmelAudioProcessorEditor::loadAdjacentPreset (int delta)
{
    if (presetManager == nullptr)
        return;

    const auto& presets = presetManager->getPresets();
    const int count = presets.size();

    if (count == 0)
        return;

    const auto current = presetManager->getCurrentPreset();
    int found = -1;

    for (int i = 0; i < count; ++i)
        if (presets.getReference (i).id == current.id)
            found = i;

    // If the current preset is not in the list, the load goes to the first preset.
    int target = 0;

    if (found >= 0)
    {
        // A delta above zero steps forward and anything else steps back, wrapping: with 5 presets
        // and the current one at 0, back gives (0 - 1 + 5) % 5 = 4. Quick-load presets are
        // skipped, and if every other preset is quick-load the walk returns to the current one and
        // nothing loads.
        const int step = delta > 0 ? 1 : -1;
        int j = (found + step + count) % count;

        while (j != found && presets.getReference (j).isQuickLoad)
            j = (j + step + count) % count;

        target = j;
    }

    const auto next = presets[target];

    if (next.id == current.id)
        return;

    auto* undo = undoManagerReference.getUndoManager();

    if (undo == nullptr)
        return;

    // The load runs as a new undo transaction inside errorAlert's preset-error handling, so it can
    // be undone.
    errorAlert.runCatchingPresetErrors (*this, [&]
    {
        undo->beginNewTransaction ("Load prev preset: " + next.name);
        undo->perform (new LoadPresetAction (undo->processor, next.id));
    });
}

//==============================================================================
void TarmelAudioProcessorEditor::initCreditScreen()
{
    // The screen takes clicks for itself and its children, so nothing beneath it reacts while it
    // is open.
    creditScreen.setInterceptsMouseClicks (true, true);

    creditCloseButton.onClick = [this] { creditScreen.setVisible (false); };
    // Escape closes the screen the same way the close button does.
    creditScreen.onEscape = creditCloseButton.onClick;
    creditPdfButton.onClick = [this] { openUserGuide(); };
    creditUpdateButton.onClick = [] { lumidra::product::getOpener().openUrl (juce::URL (lumidra::product::versionHistoryPage)); };
    creditSupportButton.onClick = [] { lumidra::product::getOpener().openUrl (juce::URL (lumidra::product::supportPage)); };

    creditVersionLabel.setText ("Version " + lumidra::product::getVersionText(), juce::dontSendNotification);
    creditVersionLabel.setFont (FontCache::getInstance()->getFont (2, 16.0f).withExtraKerningFactor (0.05f));
    creditVersionLabel.setColour (juce::Label::textColourId, juce::Colour (0x80A3A6B5));
    creditVersionLabel.setJustificationType (juce::Justification::centredTop);

    for (int i = 0; i < 5; ++i)
    {
        auto& button = uiScaleButtons[i];
        const int value = uiScaleValues[i];
        // The name carries the size value; updateUiScaleButtons compares names to mark the size in
        // effect.
        button.setName ("uiscale_" + juce::String (value));
        button.spriteInset = juce::BorderSize<int> (15, 20, 15, 20);
        // The insets match the growth, 20 on each side and 15 above and below, so the sprite keeps
        // its size and place while the clickable area grows by 40 wide and 30 high.
        button.setBounds (button.getBounds().withSizeKeepingCentre (button.getWidth() + 40, button.getHeight() + 30));
        // A click only stores the setting; the buttons are marked again when the settings file's
        // change reaches changeListenerCallback.
        button.onClick = [value]
        {
            if (auto* settings = SettingsFile::getInstance())
                settings->setValue ("uiScale", value);
        };
    }

    updateUiScaleButtons();

    // Tab runs from the close button at the top left through the sizes to the links; whichever
    // has the keyboard is outlined.
    int focusOrder = 0;

    for (auto* button : { &creditCloseButton, &uiScaleButtons[0], &uiScaleButtons[1], &uiScaleButtons[2], &uiScaleButtons[3],
                          &uiScaleButtons[4], &creditPdfButton, &creditUpdateButton, &creditSupportButton })
    {
        button->setExplicitFocusOrder (++focusOrder);
        button->setHasFocusOutline (true);
    }

    creditScreen.setBounds (0, 0, getWidth(), getHeight());
    updateCreditLinks();
    addChildComponent (creditScreen);
}

int TarmelAudioProcessorEditor::readUiScaleSetting()
{
    // Without a settings file or a stored value, the size is 100.
    if (auto* settings = SettingsFile::getInstance())
        return settings->getIntValue ("uiScale", 100);

    return 100;
}

int TarmelAudioProcessorEditor::uiScaleInEffect (int stored)
{
    // Values below 1 pass through untouched and are never fitted; other values are clamped, so 175
    // becomes 150 and 30 becomes 50.
    return stored < 1 ? stored : juce::jlimit (50, 150, stored);
}

bool TarmelAudioProcessorEditor::uiScaleFits (int scale, juce::Rectangle<int> area)
{
    // A size fits when the rounded, scaled design size lies within the area on both axes: a
    // 1000-pixel design width at 125 needs 1250 pixels.
    return juce::roundToInt ((float) designWidth * (float) scale / 100.0f) <= area.getWidth()
        && juce::roundToInt ((float) designHeight * (float) scale / 100.0f) <= area.getHeight();
}

int TarmelAudioProcessorEditor::uiScaleForScreen (int stored, juce::Rectangle<int> area)
{
    const int scale = uiScaleInEffect (stored);

    // No screen known (no display yet): nothing to fit.
    if (scale < 1 || area.isEmpty() || uiScaleFits (scale, area))
        return scale;

    // Walks uiScaleValues from the last entry back and takes the first value below the requested
    // size that fits. If none fits, the first entry is used even if it does not fit either.
    for (int i = (int) std::size (uiScaleValues); --i >= 0;)
        if (uiScaleValues[i] < scale && uiScaleFits (uiScaleValues[i], area))
            return uiScaleValues[i];

    return uiScaleValues[0];
}

void TarmelAudioProcessorEditor::updateUiScaleButtons()
{
    const auto area = screenArea != nullptr ? screenArea() : juce::Rectangle<int>();
    // The mark goes to the size actually used on this screen, which can be below the stored one.
    const auto chosen = "uiscale_" + juce::String (uiScaleForScreen (readUiScaleSetting(), area));

    for (int i = 0; i < (int) std::size (uiScaleButtons); ++i)
    {
        auto& button = uiScaleButtons[i];
        // The smallest size stays offered even on a screen too small for it.
        button.setVisible (i == 0 || area.isEmpty() || uiScaleFits (uiScaleValues[i], area));
        const int row = button.getName() == chosen ? 1 : 0;

        // Every fourth of the first sixteen frame entries gets row 1 on the marked button and row
        // 0 on the others.
        for (int group = 0; group < 4; ++group)
            button.frames[group * 4] = { 0, row };

        button.repaint();
    }
}

void TarmelAudioProcessorEditor::updateCreditLinks()
{
    creditPdfButton.setVisible (lumidra::product::hasUserGuide());

    juce::Array<SpriteButton*> shown;
    int rowWidth = 0;

    for (auto* link : { &creditPdfButton, &creditUpdateButton, &creditSupportButton })
    {
        if (link->isVisible())
        {
            rowWidth += (shown.isEmpty() ? 0 : creditLinkGap) + link->getWidth();
            shown.add (link);
        }
    }

    // The visible links are centred as one row with a gap between neighbours: links 100 and 120
    // wide with a gap of 20 make 240, so on an 800-wide screen the first starts at 280 and the
    // second at 400.
    int x = creditScreen.getWidth() / 2 - rowWidth / 2;

    for (auto* link : shown)
    {
        link->setTopLeftPosition (x, link->getY());
        x += link->getWidth() + creditLinkGap;
    }
}

void TarmelAudioProcessorEditor::stepThroughHistory (bool forward)
{
    auto* undo = undoManagerReference.getUndoManager();

    if (undo == nullptr)
        return;

    // A step whose preset has gone is skipped with a notice instead of stopping the history.
    UndoNotices skipped;
    errorAlert.runCatchingPresetErrors (*this, [undo, forward] { forward ? undo->redo() : undo->undo(); });

    // Notices gathered during the step are shown only when no error alert is already up, so a
    // caught error is not replaced.
    if (! skipped.notices.isEmpty() && ! errorAlert.isShowing())
        errorAlert.show (*this, skipped.notices.joinIntoString (" "), forward ? "Redo" : "Undo");
}

void TarmelAudioProcessorEditor::openUserGuide()
{
    const auto guide = lumidra::product::getUserGuideFile();

    // The guide opens only when it has a path, exists as a file and the opener reports success.
    // Otherwise the alert shows the path, which may be empty.
    if (guide.getFullPathName().isNotEmpty() && guide.existsAsFile() && lumidra::product::getOpener().openFile (guide))
        return;

    errorAlert.show (*this, guide.getFullPathName(), "User guide could not be opened!");
}

//==============================================================================
void TarmelAudioProcessorEditor::mouseMove (const juce::MouseEvent&)
{
    // Refreshes the cursor on each move over the editor's own area.
    juce::Desktop::getInstance().getMainMouseSource().forceMouseCursorUpdate();
}

void TarmelAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (backgroundImage.isVisible())
        return;

    const auto colour = getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    // Each colour channel is scaled by about 0.714 and truncated, with alpha kept: a red of 140
    // becomes 100.
    const auto darker = [] (juce::uint8 c) { return (juce::uint8) (int) ((float) c * 0.71428573f); };
    g.fillAll (juce::Colour (darker (colour.getRed()), darker (colour.getGreen()), darker (colour.getBlue()), colour.getAlpha()));
}

void TarmelAudioProcessorEditor::parameterValueChanged (int parameterIndex, float)
{
    // Parameter listeners may be called off the message thread, so this only requests a refresh of
    // the bypass display instead of touching components.
    if (processor.globalEnableParam != nullptr && parameterIndex == processor.globalEnableParam->getParameterIndex())
        globalEnableRefresh.request();
}

void TarmelAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The settings check guards against null because the settings file may not exist.
    if (source == &undoManagerReference)
        updateUndoRedoButtons();
    else if (source != nullptr && source == SettingsFile::getInstance())
        updateUiScaleButtons();
}

//==============================================================================
void TarmelAudioProcessorEditor::place (juce::Component& parent, juce::Component& component, const juce::String& name, int x, int y)
{
    // The component is named, positioned and made visible before it joins the parent at the top of
    // the z-order.
    component.setName (name);
    component.setTopLeftPosition (x, y);
    component.setVisible (true);
    parent.addChildComponent (component, -1);
}

Tooltip* TarmelAudioProcessorEditor::addTooltipFor (const juce::String& image, int x, int y,
                                                    std::initializer_list<juce::Component*> targets)
{
    // Kept in tooltips so updateTooltips can enable or disable it; it joins the editor hidden.
    auto* tooltip = tooltips.add (new Tooltip());
    tooltip->setImage (image);
    tooltip->setTopLeftPosition (x, y);

    for (auto* target : targets)
        tooltip->addTarget (target);

    addChildComponent (tooltip, -1);
    return tooltip;
}

Tooltip* TarmelAudioProcessorEditor::addHeaderTooltip (const juce::String& image, int x, juce::Component* target)
{
    return addTooltipFor (image, x, headerTooltipY, { target });
}

Tooltip* TarmelAudioProcessorEditor::addTooltipForPair (const juce::String& image, int x, int y,
                                                        juce::Component* first, juce::Component* second)
{
    return addTooltipFor (image, x, y, { first, second });
}

Tooltip* TarmelAudioProcessorEditor::addTooltip (const juce::String& image, int x, int y, juce::Component* target)
{
    return addTooltipFor (image, x, y, { target });
}

Tooltip* TarmelAudioProcessorEditor::addFooterTooltip (const juce::String& image, int x,
                                                       juce::Component* knob, juce::Component* valueEditor)
{
    // Puts the tooltip on the footerTooltipY row.
    return addFooterTooltip (image, x, footerTooltipY, knob, valueEditor);
}

Tooltip* TarmelAudioProcessorEditor::addFooterTooltip (const juce::String& image, int x, int y,
                                                       juce::Component* knob, juce::Component* valueEditor)
{
    return addTooltipFor (image, x, y, { knob, valueEditor });
}
