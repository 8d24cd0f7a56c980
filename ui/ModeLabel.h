#pragma once

#include "framework/processor/ModeManager.h"
#include "ui/EditorTicker.h"
#include "ui/ParameterRefresh.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class ModeBrowser;

/** The current mode's name with a menu icon before it; a click opens the mode browser. A mode
    change cross-fades the old text and icon into the new ones over the animation time, stepped by
    the editor's ticker (without one the label shows the new mode at its next paint).
    Message thread only, except parameterValueChanged (any thread). */
class ModeLabel : public juce::Component,
                  public EditorTicker::Client,
                  public juce::AudioProcessorParameter::Listener
{
public:
    explicit ModeLabel (ModeManager& modeManager);
    ~ModeLabel() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override     { repaint(); }
    void mouseExit (const juce::MouseEvent&) override      { repaint(); }
    void mouseUp (const juce::MouseEvent&) override        { repaint(); }
    void enablementChanged() override                      { repaint(); }
    void paint (juce::Graphics&) override;
    void resized() override;
    /** Repaints while the cross-fade runs. */
    bool tick() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** Lays the current mode's name and the icon out again (nothing when the mode is the one last
        laid out, unless forced). */
    void updateLabel (bool animate, bool force = false);
    /** 3 disabled, 2 pressed or browser open, 1 hovered, else 0. */
    int getState() const;
    /** Animation progress 0-1 at a time (1 when no animation runs). */
    float getProgress (juce::uint32 nowMs) const;

    juce::Value animationTime { juce::var (233) };
    ModeBrowser* browser = nullptr;
    juce::String hamburgerIcon;
    /** The icon's size as the layout gives it. */
    juce::Rectangle<float> iconBounds;
    juce::BorderSize<int> iconMargin { 0, 0, 0, 8 };
    ModeManager& modeManager;
    juce::Font font;
    juce::Colour textColour { 0xFFCACDDC };
    int lastModeIndex = -1;
    juce::GlyphArrangement text, previousText;
    juce::Rectangle<float> iconRect, previousIconRect;
    bool animating = false;
    juce::uint32 animationStart = 0;

    static constexpr float alphaByState[4] = { 0.4f, 0.75f, 1.0f, 0.2f };

private:
    ParameterRefresh refresh { [this] { updateLabel (true); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeLabel)
};
