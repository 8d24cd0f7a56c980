/*
 * Drives a slider drawn from a sprite sheet. Each event that can change its look (value, hover,
 * press, enablement, a new sheet, a parameter refresh) runs the base handler and then updateFrame.
 * updateFrame turns the value and the interaction state into a frame column and row, and repaints
 * only when these differ. Painting just draws the stored frame.
 */
#include "ui/SpriteKnob.h"

SpriteKnob::SpriteKnob() : SpriteSlider (juce::Slider::RotaryHorizontalVerticalDrag)
{
    // The frame decides what hover and press look like; updateFrame repaints when it changes.
    setRepaintsOnMouseActivity (false);
}

void SpriteKnob::setSprite (const juce::String& name)
{
    SpriteComponentBase::setSprite (name);
    updateFrame();
}

void SpriteKnob::updateFrame()
{
    // On a vertical sheet the frames run down each column, otherwise across each row; perState is
    // the number of frames in one state block.
    const int linesAlong = vertical ? rows : columns;
    const int perState = linesPerState * linesAlong;
    const auto proportion = valueToProportionOfLength (getValue());

    // The small bias tips a proportion that lands on a midpoint toward the higher frame: with 4
    // frames and the value halfway, 0.5 × 3 = 1.5 gives frame 2.
    int index = juce::roundToInt (proportion * (perState - 1) + 0.0001);

    // Reversed counts from the other end: with 4 frames, index 2 becomes 1.
    if (reversed)
        index = perState - 1 - index;

    // The disabled block wins only when one exists; after it come pressed, then hover, then
    // normal.
    int stateBlock = normalState;

    if (! isEnabled() && disabledState >= 0)
        stateBlock = disabledState;
    else if (isMouseButtonDown (false))
        stateBlock = downState;
    else if (isMouseOver (false))
        stateBlock = overState;

    const int line = linesAlong > 0 ? index / linesAlong : 0;
    const int position = linesAlong > 0 ? index % linesAlong : 0;
    const int offset = stateBlock * linesPerState;

    const int column = vertical ? line + offset : position;
    const int row = vertical ? position : line + offset;

    // Changing the frame is the only thing that repaints the knob, since mouse activity alone does
    // not.
    if (column != frameColumn || row != frameRow)
    {
        frameColumn = column;
        frameRow = row;
        repaint();
    }
}

void SpriteKnob::paint (juce::Graphics& g)
{
    drawSprite (g, getLocalBounds().toFloat());
}

void SpriteKnob::mouseEnter (const juce::MouseEvent& event)
{
    juce::Slider::mouseEnter (event);
    updateFrame();
}

void SpriteKnob::mouseExit (const juce::MouseEvent& event)
{
    juce::Slider::mouseExit (event);
    updateFrame();
}

void SpriteKnob::enablementChanged()
{
    juce::Slider::enablementChanged();
    updateFrame();
}

void SpriteKnob::mouseDown (const juce::MouseEvent& event)
{
    TarmelSlider::mouseDown (event);
    updateFrame();
}

void SpriteKnob::mouseUp (const juce::MouseEvent& event)
{
    TarmelSlider::mouseUp (event);
    updateFrame();
}

void SpriteKnob::valueChanged()
{
    TarmelSlider::valueChanged();
    updateFrame();
}
