#pragma once

#include "ui/ComponentWithControlParameter.h"
#include "ui/ParameterRefresh.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class TargetedUndoManagerReference;

/** A button drawn from a sprite sheet: one frame per state, indexed
    toggled × 8 + disabled × 4 + (normal, over, down, down + over). Message thread only. */
class SpriteButton : public juce::Button
{
public:
    struct Frame { juce::int32 column = 0; juce::int32 row = 0; };

    SpriteButton();

    /** Stores the sheet and takes the size of one frame, keeping the position. */
    void setSprite (const juce::String& name);
    /** Column 0; in every group normal = base, over = base + step, down = base + 2 × step. */
    void setFrameIndices (int base, int step);
    /** The frame drawn for a state. */
    static int frameIndex (bool toggled, bool disabled, bool highlighted, bool down);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::String spriteName;
    Frame frames[16];
    juce::BorderSize<int> spriteInset;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteButton)
};

/** A sprite button bound to an on/off parameter: a click flips the parameter as one undoable
    transaction "Button change " + name inside a host gesture; the toggle state follows the
    parameter. Message thread only, except parameterValueChanged (any thread). */
class SpriteParamToggleButton : public SpriteButton,
                                public juce::AudioProcessorParameter::Listener,
                                public ComponentWithControlParameter
{
public:
    SpriteParamToggleButton() = default;
    ~SpriteParamToggleButton() override;

    virtual void attach (juce::RangedAudioParameter* parameterToUse, TargetedUndoManagerReference* referenceToUse);
    juce::RangedAudioParameter* getControlParameter() override   { return parameter; }
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void clicked() override;
    using juce::Button::clicked;

    TargetedUndoManagerReference* undoManagerReference = nullptr;
    juce::RangedAudioParameter* parameter = nullptr;

private:
    void followParameter();

    ParameterRefresh parameterRefresh { [this] { followParameter(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteParamToggleButton)
};
