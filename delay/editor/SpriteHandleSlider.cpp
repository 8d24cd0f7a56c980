/*
 * Draws a linear slider as a sprite handle whose position follows the value's proportion of the
 * track, takes the mouse only over that handle, and paints a rounded fill from fillOrigin to the
 * handle's centre. getHandleBounds underlies getPictureBounds, hitTest and getFillBounds, so the
 * handle size taken in setSprite must be known before the slider gets its track length. A handle
 * linked by pushAlong moves its partner's parameter from valueChanged. During a drag the partner's
 * gesture stays open until stoppedDragging closes it; outside a drag each push is its own
 * begin/end pair.
 */
#include "delay/editor/SpriteHandleSlider.h"

#include "ui/ParameterChange.h"
#include "ui/TarmelLookAndFeel.h"

SpriteHandleSlider::SpriteHandleSlider (juce::Slider::SliderStyle style) : SpriteSlider (style)
{
    // JUCE maps a press over the whole width while the handle is drawn over width - handle, so a
    // press on the handle itself would jump the value.
    setSliderSnapsToMousePosition (false);
}

void SpriteHandleSlider::setSprite (const juce::String& name)
{
    SpriteComponentBase::setSprite (name);
    // The base has just sized the component to one frame, so the current size is the handle's; a
    // later setBounds to the full track leaves these fields as they are.
    handleWidth = getWidth();
    handleHeight = getHeight();
}

bool SpriteHandleSlider::isHorizontalStyle() const noexcept
{
    const auto style = getSliderStyle();
    return style == LinearHorizontal || style == LinearBar || style == TwoValueHorizontal || style == ThreeValueHorizontal;
}

int SpriteHandleSlider::getThumbRadius()
{
    const auto style = getSliderStyle();
    const bool verticalStyle = style == LinearVertical || style == LinearBarVertical
                            || style == TwoValueVertical || style == ThreeValueVertical;
    // The handle's full size along the track: its height for the vertical styles, its width for
    // every other style.
    return verticalStyle ? handleHeight : handleWidth;
}

juce::Rectangle<float> SpriteHandleSlider::getHandleBounds()
{
    // p runs from 0 to 1, and the handle travels over the length less its own size, so it never
    // overhangs the end. Example: width 200, handle 20, p 0.5 gives x = 0.5 * 180 = 90.
    const auto p = (float) valueToProportionOfLength (getValue());

    if (isHorizontalStyle())
        return { p * (float) (getWidth() - handleWidth), 0.0f, (float) handleWidth, (float) handleHeight };

    return { 0.0f, p * (float) (getHeight() - handleHeight), (float) handleWidth, (float) handleHeight };
}

juce::Rectangle<float> SpriteHandleSlider::getPictureBounds()
{
    const auto handle = getHandleBounds();
    return { handle.getX() + (float) spriteInset.getLeft(), handle.getY() + (float) spriteInset.getTop(),
             handle.getWidth() - (float) spriteInset.getLeftAndRight(),
             handle.getHeight() - (float) spriteInset.getTopAndBottom() };
}

bool SpriteHandleSlider::hitTest (int x, int y)
{
    const auto handle = getHandleBounds();
    const auto fx = (float) x, fy = (float) y;
    // A half-open test, so a point on the right or bottom edge misses. A point anywhere off the
    // handle returns false, so the press goes to whatever lies below.
    return fx >= handle.getX() && fy >= handle.getY() && fx < handle.getRight() && fy < handle.getBottom();
}

void SpriteHandleSlider::enablementChanged()
{
    juce::Slider::enablementChanged();
    // paint drops the fill while disabled, so a change of enablement must redraw.
    repaint();
}

juce::Rectangle<float> SpriteHandleSlider::getFillBounds()
{
    if (trackFillBounds.getWidth() <= 0 || trackFillBounds.getHeight() <= 0 || ! isEnabled())
        return {};

    // trackFillBounds is in the parent's coordinates; subtracting this slider's position brings it
    // into the slider's own.
    const auto track = (trackFillBounds - getPosition()).toFloat();
    const auto picture = getPictureBounds();

    if (isHorizontalStyle())
    {
        // The fill runs between the origin and the picture's centre on whichever side the handle
        // is. Example: track x 10, width 100, fillOrigin 0.5 gives origin 60; with a centre at 30
        // the fill starts at 30 and is 30 wide.
        const auto origin = track.getX() + track.getWidth() * fillOrigin;
        const auto centre = picture.getX() + 0.5f * picture.getWidth();
        return { juce::jmin (origin, centre), track.getY(), std::abs (origin - centre), track.getHeight() };
    }

    const auto origin = track.getY() + track.getHeight() * fillOrigin;
    const auto centre = picture.getY() + 0.5f * picture.getHeight();
    return { track.getX(), juce::jmin (origin, centre), track.getWidth(), std::abs (origin - centre) };
}

void SpriteHandleSlider::paint (juce::Graphics& g)
{
    // isEnabled also counts the parents: a disabled panel draws its handles without fills.
    if (trackFillBounds.getWidth() > 0 && trackFillBounds.getHeight() > 0 && isEnabled())
    {
        const auto fill = getFillBounds();
        const auto thickness = isHorizontalStyle() ? trackFillBounds.getHeight() : trackFillBounds.getWidth();
        g.setColour (findColour (TarmelLookAndFeel::handleSliderTrackColourId));
        // A corner radius of half the track's thickness gives the fill round ends.
        g.fillRoundedRectangle (fill, 0.5f * (float) thickness);
    }

    drawSprite (g, getPictureBounds());
}

void SpriteHandleSlider::pushAlong (SpriteHandleSlider& other, bool otherStaysBelow)
{
    pushed = &other;
    pushedStaysBelow = otherStaysBelow;
}

void SpriteHandleSlider::startedDragging()
{
    dragging = true;
    SpriteSlider::startedDragging();
}

void SpriteHandleSlider::stoppedDragging()
{
    SpriteSlider::stoppedDragging();
    dragging = false;

    // Closes the partner's gesture that pushOther left open during this drag, after the base has
    // finished its own.
    if (pushGestureOpen && pushed != nullptr && pushed->parameter != nullptr)
        pushed->parameter->endChangeGesture();

    pushGestureOpen = false;
}

void SpriteHandleSlider::valueChanged()
{
    SpriteSlider::valueChanged();
    pushOther();
}

void SpriteHandleSlider::pushOther()
{
    if (pushed == nullptr || parameter == nullptr || pushed->parameter == nullptr)
        return;

    auto& other = *pushed->parameter;
    const auto here = parameter->convertFrom0to1 (parameter->getValue());
    const auto there = other.convertFrom0to1 (other.getValue());

    // The order already holds, with equal values counting as holding, so nothing is pushed or
    // recorded.
    if (pushedStaysBelow ? ! (there > here) : ! (there < here))
        return;

    // Outside a drag (a step of JUCE's own) the push is a gesture of its own.
    if (! pushGestureOpen)
        other.beginChangeGesture();

    // The transaction this handle's change opened takes the push too: one undo step.
    lumidra::ui::changeParameter (other, other.convertTo0to1 (here), undoManagerReference, {});

    // During a drag the gesture stays open across every push until stoppedDragging; the flag also
    // keeps beginChangeGesture from being called again on the next value.
    if (dragging)
        pushGestureOpen = true;
    else
        other.endChangeGesture();
}
