#pragma once

#include "ui/SpriteKnob.h"

/** A linear slider drawn as a sprite handle sliding along a track, with a coloured fill between a
    fixed origin on the track and the handle. Only the handle takes the mouse, so handle sliders
    may overlap one another and the picture of their track. A press on the handle keeps the value
    (no snapping to the mouse position); a drag moves it by the drag distance.

    Message thread only, except parameterValueChanged (any thread). */
class SpriteHandleSlider : public SpriteSlider
{
public:
    ~SpriteHandleSlider() override                        { stopListening(); }

    /** Sizes the slider to one frame and takes that size as the handle's: give the slider its full
        track length only after this. */
    void setSprite (const juce::String& name) override;

    int getThumbRadius() override;
    bool hitTest (int x, int y) override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;

    /** Where the handle is drawn and hit, in the slider's coordinates. */
    juce::Rectangle<float> getHandleBounds();
    /** The handle's area less spriteInset. */
    juce::Rectangle<float> getPictureBounds();
    /** The part of trackFillBounds covered by the fill, in the slider's coordinates (empty when
        nothing is filled). */
    juce::Rectangle<float> getFillBounds();

    bool isHorizontalStyle() const noexcept;

    /** The track area the fill may cover, in the parent's coordinates; empty = no fill. */
    juce::Rectangle<int> trackFillBounds;
    juce::int32 handleWidth = -1;
    juce::int32 handleHeight = -1;
    /** Where the fill starts, as a proportion of the track (0 = left or top end). */
    float fillOrigin = 0.0f;
    juce::BorderSize<int> spriteInset;

protected:
    explicit SpriteHandleSlider (juce::Slider::SliderStyle style);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteHandleSlider)
};

/** The horizontal handle slider of the delay's filter controls. */
class SpriteHandleHorizontalSlider : public SpriteHandleSlider
{
public:
    SpriteHandleHorizontalSlider() : SpriteHandleSlider (juce::Slider::LinearHorizontal) {}
    ~SpriteHandleHorizontalSlider() override              { stopListening(); }
};
