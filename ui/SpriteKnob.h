#pragma once

#include "ui/SpriteComponentBase.h"
#include "ui/TarmelSlider.h"

/** A parameter-bound slider drawn from a sprite sheet: the base of the knob and the handle
    sliders. */
class SpriteSlider : public TarmelSlider,
                     public SpriteComponentBase
{
public:
    explicit SpriteSlider (juce::Slider::SliderStyle style)
        : TarmelSlider (style), SpriteComponentBase (static_cast<juce::Component&> (*this)) {}
    ~SpriteSlider() override                              { stopListening(); }

    void setSprite (const juce::String& name) override    { SpriteComponentBase::setSprite (name); }
};

/** A knob: one frame of its sheet per position, one block of lines per interaction state
    (normal, over, down, and disabled when disabledState >= 0). Message thread only. */
class SpriteKnob : public SpriteSlider
{
public:
    SpriteKnob();
    ~SpriteKnob() override                                { stopListening(); }

    void setSprite (const juce::String& name) override;
    void refreshFromParameter() override                  { updateFrame(); }
    /** Picks the frame from the value and the interaction state; repaints when it changes. */
    virtual void updateFrame();

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void enablementChanged() override;
    void valueChanged() override;

    juce::int32 normalState = 0;
    juce::int32 downState = 0;
    juce::int32 overState = 0;
    juce::int32 disabledState = -1;
    bool reversed = false;
    juce::int32 linesPerState = 1;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteKnob)
};
