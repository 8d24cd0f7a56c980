#pragma once

#include "framework/processor/ModeManager.h"
#include "framework/processor/UIPropertiesSource.h"
#include "ui/ImageComponent.h"
#include "ui/ParameterRefresh.h"
#include "ui/SpriteButton.h"
#include "ui/SpriteComponentBase.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class ModeBrowser;
class ModeLabel;
class TarmelAudioProcessor;
class TargetedUndoManagerReference;

/** The mode selector of a plug-in editor (not a component): previous and next buttons, the mode
    icons, a glow, the mode label and the mode browser. The editor's layout names, skins, places
    and adds the components. Every choice is an undoable change of the mode choice parameter.
    Active (glow shown, controls enabled) while "globalEnable" is on.

    Message thread only, except parameterValueChanged (any thread), which refreshes on the
    message thread. Copes with no mode parameter, no modes and modes without an icon. */
class ModuleDisplay : public juce::AudioProcessorParameter::Listener,
                      public UIPropertiesSource
{
public:
    ModuleDisplay (TarmelAudioProcessor& processor, TargetedUndoManagerReference* undoManagerReference, ModeManager& modeManager);
    ~ModuleDisplay() override;

    /** Makes the mode label and the mode browser and starts listening to "globalEnable" and the
        mode parameter; called by the editor right after construction. */
    void initProgrammaticLabelAndBrowser();

    /** Stops listening to the parameters; idempotent. The owner of a derived display calls it
        before destroying it, so that no change reaches a half-destroyed display. */
    void stopListening();

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** Makes the mode parameter take choice `index` as one undoable action inside a host gesture,
        in the transaction the caller opened. */
    virtual void modeChosen (int index);

    /** Glow, enablement and icon rows from "globalEnable"; closes the browser when inactive. */
    void updateActiveState();
    /** Shows the current mode's icon, sliding and fading when animated. */
    void updateModeIcons (bool animate);

    /** Choice index of the mode parameter (nearest integer), or -1 without one. */
    int getCurrentModeIndex() const;
    int getNumModes() const;
    /** Opens the transaction and chooses the previous (-1) or next (+1) mode in browsing order,
        wrapping. */
    void stepMode (int delta);
    /** The mode indices in the order the mode browser lists them: categories in the order they
        first appear, each category's modes by index. Only indices the parameter offers. */
    juce::Array<int> getModeOrder() const;

    SpriteButton prevModeButton;
    SpriteButton nextModeButton;
    ImageComponent glow;
    juce::OwnedArray<SpriteComponent> modeIcons;
    std::unique_ptr<ModeLabel> modeLabel;
    std::unique_ptr<ModeBrowser> modeBrowser;
    TarmelAudioProcessor& processor;
    TargetedUndoManagerReference* undoManagerReference = nullptr;
    ModeManager& modeManager;
    juce::AudioParameterChoice* modeParameter = nullptr;
    juce::Point<int> iconRestPosition;
    juce::Value animationTime { juce::var (233) };
    juce::Value animationOffset { juce::var (12) };
    juce::StringArray modeIconNames;
    juce::Array<int> modeIconIndices;

private:
    ParameterRefresh activeRefresh { [this] { updateActiveState(); } };
    ParameterRefresh modeRefresh { [this] { updateModeIcons (true); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleDisplay)
};
