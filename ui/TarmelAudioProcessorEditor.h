#pragma once

#include "framework/undo/TargetedUndoManagerReference.h"
#include "ui/DialogBox.h"
#include "ui/EditorTicker.h"
#include "ui/ErrorAlert.h"
#include "ui/ImageComponent.h"
#include "ui/ParameterRefresh.h"
#include "ui/PopUpModal.h"
#include "ui/PresetBrowser.h"
#include "ui/PresetName.h"
#include "ui/SavePresetDialog.h"
#include "ui/SpriteButton.h"
#include "ui/TarmelLookAndFeel.h"
#include "ui/Tooltip.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class PresetManager;
class TarmelAudioProcessor;

/** The base of both plug-in editors: a plain component of the design size 1094 x 425 that the
    resizable wrapper (ResizableEditor) owns and scales. It holds what both editors share: the
    header (logo, undo and redo, preset name with previous, next and save, the tooltip switch and
    the bypass button), the bypass overlay, background and glare images, the preset pop-ups, the
    credit screen with the UI-size buttons, the tooltips, the editor's own undo history and its
    look and feel.

    A plug-in's editor adds its controls through three hooks; initialise() runs the whole set-up
    once, in this order: initPopups, initModuleDisplay, initUI_pregen (the generated layout),
    initHeader, initCreditScreen, initUI_postgen, then the editor listens to every processor
    parameter and to the settings file.

    Message thread only, except parameterValueChanged (any thread), which only requests a refresh
    on the message thread. A derived editor's destructor calls detachFromProcessor() first, so that
    no notification reaches it while its members go. */
class TarmelAudioProcessorEditor : public juce::Component,
                                   public juce::AudioProcessorParameter::Listener,
                                   public juce::ChangeListener
{
public:
    static constexpr int designWidth = 1094;
    static constexpr int designHeight = 425;
    static constexpr int headerTooltipY = 59;
    static constexpr int footerTooltipY = 307;
    static constexpr int bypassFadeMs = 100;
    static constexpr int uiScaleValues[5] = { 50, 80, 100, 120, 150 };
    static constexpr int creditLinkGap = 10;

    explicit TarmelAudioProcessorEditor (TarmelAudioProcessor& processorToUse);
    ~TarmelAudioProcessorEditor() override;

    //==============================================================================
    /** The whole set-up, once, after construction (the processor's createEditor calls it). */
    void initialise();

    /** Stops listening to the processor's parameters, the settings file and the undo history,
        and detaches every control of the editor's tree from the parameters; idempotent. Only
        for the destructors: the controls stay detached. */
    void detachFromProcessor();

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override {}

    /** "globalEnable" only. */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    /** Undo history: the undo and redo buttons; settings file: the UI-size buttons. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Gives the reference a new, owned undo manager for this editor's processor. */
    virtual void initUndoManager();
    virtual void initUI_pregen() = 0;
    virtual void initModuleDisplay() = 0;
    virtual void initUI_postgen() = 0;
    /** The preset browser, the save dialog and the delete confirmation, wired to the header. */
    virtual void initPopups();
    virtual void initCreditScreen();
    /** Tooltips on or off from the tooltip switch. */
    virtual void updateTooltips();
    /** Called after every shown change of the bypass state. */
    virtual void onGlobalEnableChanged (bool bypassed);

    void initHeader();
    /** Shows "globalEnable": the overlay fades in over 100 ms while off; the logo and bypass
        button switch rows. Without force, only a change is shown. */
    void updateGlobalEnableState (bool force);
    /** Loads the previous (-1) or next (+1) listed preset, wrapping and skipping quick-load
        entries, as one undo step. A failed load is shown in the "Error" box. */
    void loadAdjacentPreset (int delta);
    /** Shows the UI-size buttons whose size fits the screen and marks the one in effect. */
    void updateUiScaleButtons();
    /** Shows the user guide's link only where a guide is installed, and lines up the links shown
        in one row creditLinkGap apart, centred under the title (the credit screen's centre), at
        the height the layout gave them. */
    void updateCreditLinks();
    /** The undo and redo buttons' state from the history. */
    void updateUndoRedoButtons();

    /** Opens the user guide; a guide that is missing or cannot be opened is reported in a box
        naming its full path. */
    void openUserGuide();
    /** The undo (or redo) button's step, its errors and notices shown in the error box. */
    void stepThroughHistory (bool forward);

    //==============================================================================
    /** Tooltips the layouts make: each sized to its image, placed, listening to its targets, kept
        in `tooltips` and added on top of the other children, hidden. */
    Tooltip* addTooltipFor (const juce::String& image, int x, int y, std::initializer_list<juce::Component*> targets);
    Tooltip* addHeaderTooltip (const juce::String& image, int x, juce::Component* target);
    Tooltip* addTooltipForPair (const juce::String& image, int x, int y, juce::Component* first, juce::Component* second);
    Tooltip* addTooltip (const juce::String& image, int x, int y, juce::Component* target);
    /** The knob and its value text; the y position of the reverb's footer unless given. */
    Tooltip* addFooterTooltip (const juce::String& image, int x, juce::Component* knob, juce::Component* valueEditor);
    Tooltip* addFooterTooltip (const juce::String& image, int x, int y, juce::Component* knob, juce::Component* valueEditor);

    /** Layout helper: names the component, places it at (x, y), makes it visible and adds it on
        top of the parent's children. */
    static void place (juce::Component& parent, juce::Component& component, const juce::String& name, int x, int y);

    /** The user-interface scale as stored (100 when absent). */
    static int readUiScaleSetting();
    /** The scale a stored value gives: below 1 (free resizing) as it is, otherwise 50 to 150. */
    static int uiScaleInEffect (int stored);
    /** True when the design size at that scale (percent) fits the area. */
    static bool uiScaleFits (int scale, juce::Rectangle<int> area);
    /** The scale a stored value gives on a screen of that area: uiScaleInEffect, stepped down to
        the largest offered size that fits (the smallest when none does); free resizing as it is. */
    static int uiScaleForScreen (int stored, juce::Rectangle<int> area);
    /** The user area of the display the editor is on (the main display while it is on none):
        the credit screen offers only the UI sizes that fit it. Tests may replace it. */
    std::function<juce::Rectangle<int>()> screenArea;

    //==============================================================================
    // First member: the undo history outlives every widget.
    TargetedUndoManagerReference undoManagerReference;
    TarmelAudioProcessor& processor;
    TarmelLookAndFeel lookAndFeel;
    PresetManager* presetManager = nullptr;

    ImageComponent backgroundImage;
    ImageComponent glareImage;
    ImageComponent bypassImage;
    SpriteButton pluginLogoButton;
    SpriteButton bypassButton;
    SpriteButton undoButton;
    SpriteButton redoButton;
    SpriteButton tooltipToggleButton;
    PresetName presetName;
    SpriteButton presetPrevButton;
    SpriteButton presetNextButton;
    SpriteButton presetSaveButton;
    std::unique_ptr<SavePresetDialog> savePresetDialog;
    std::unique_ptr<PresetBrowser> presetBrowser;
    std::unique_ptr<DialogBox> deletePresetDialog;
    juce::OwnedArray<Tooltip> tooltips;
    /** Holds the keyboard while up as the other pop-ups do: Tab and Shift-Tab cycle its own
        buttons (close, the UI sizes offered, the links), each outlined while focused; Return
        clicks the focused one only; Escape closes it. */
    PopUpModal creditScreen;
    ImageComponent creditScreenBackground;
    SpriteButton creditCloseButton;
    SpriteButton creditPdfButton;
    SpriteButton creditSupportButton;
    SpriteButton creditUpdateButton;
    juce::Label creditVersionLabel;
    SpriteButton uiScaleButtons[5];
    bool shownBypassed = false;
    /** Failed preset loads and deletions, and the missing user guide; closes with the editor. */
    ErrorAlert errorAlert;
    /** The one timer of the editor: every meter and animation of its tree (initialise adds them). */
    EditorTicker ticker;

private:
    void setHeaderRows (SpriteButton& button, int row);

    ParameterRefresh globalEnableRefresh { [this] { updateGlobalEnableState (false); } };
    bool listening = false;
    bool tooltipsShownOn = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarmelAudioProcessorEditor)
};
