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

    /** Makes a user change of this handle push another handle along whenever it would pass it
        (in plain units of the two parameters): the other one stays at or below this one when
        otherStaysBelow, else at or above. The push joins the change's undo transaction, so a drag
        and the push it made undo together, and the host sees a gesture on both parameters. */
    void pushAlong (SpriteHandleSlider& other, bool otherStaysBelow);

    void startedDragging() override;
    void stoppedDragging() override;
    void valueChanged() override;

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
    void pushOther();

    SpriteHandleSlider* pushed = nullptr;
    bool pushedStaysBelow = true;
    bool dragging = false;
    bool pushGestureOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteHandleSlider)
};

/** The horizontal handle slider of the delay's filter controls. */
class SpriteHandleHorizontalSlider : public SpriteHandleSlider
{
public:
    SpriteHandleHorizontalSlider() : SpriteHandleSlider (juce::Slider::LinearHorizontal) {}
    ~SpriteHandleHorizontalSlider() override              { stopListening(); }
};
