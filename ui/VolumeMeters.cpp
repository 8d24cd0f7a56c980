/*
 * Turns level readings from meter nodes into drawing. Free helpers read a clamped level, check
 * that a node is usable and lay out rounded bars. VolumeMeterBase::tick polls one channel, passes
 * each changed level to levelChanged and repaints its owner. SpriteVolumeMeter maps that level to
 * a sprite frame and fills itself red while its node is missing or its range is invalid.
 */
#include "ui/VolumeMeters.h"

#include "fx/core/ApproximatelyEqual.h"
#include "ui/TarmelLookAndFeel.h"

#include <cmath>

namespace lumidra::ui
{

// Clamps to 0..1 but returns NaN unchanged, so each caller decides what an unreadable level means:
// the base tick treats it as silence, and paintMeterBar paints the invalid fill.
float readMeterLevel (qzfx::VolumeMeter& source, int channel)
{
    const auto level = source.getLevel (channel);

    if (std::isnan (level))
        return level;

    return juce::jlimit (0.0f, 1.0f, level);
}

bool isMeterSourceValid (qzfx::VolumeMeter* source)
{
    return source != nullptr && ! source->isRangeInvalid();
}

juce::Rectangle<float> meterBarRectangle (juce::Rectangle<int> bounds, int orientation, float v,
                                          float maxCornerRadius, float& cornerRadius)
{
    const auto x = (float) bounds.getX(), y = (float) bounds.getY();
    const auto w = (float) bounds.getWidth(), h = (float) bounds.getHeight();

    juce::Rectangle<float> bar;

    switch (orientation)
    {
        case 0:  bar = { x, y, v * w, h }; break;
        case 1:  bar = { x + (1.0f - v) * w, y, v * w, h }; break;
        case 2:  bar = { x, y, w, v * h }; break;
        case 3:  bar = { x, y + (1.0f - v) * h, w, v * h }; break;
        default: bar = { x, y, w, h }; break;
    }

    // Drawn from the moment its length reaches its thickness, always with round ends.
    if (orientation == 0 || orientation == 1)
    {
        // The radius is capped at half the thickness, so the ends are full semicircles unless
        // maxCornerRadius is smaller.
        cornerRadius = juce::jmin (0.5f * bar.getHeight(), maxCornerRadius);
        return bar.getWidth() >= bar.getHeight() ? bar : juce::Rectangle<float>();
    }

    cornerRadius = juce::jmin (0.5f * bar.getWidth(), maxCornerRadius);
    return bar.getHeight() >= bar.getWidth() ? bar : juce::Rectangle<float>();
}

void paintMeterBar (juce::Graphics& g, juce::Component& meter, juce::Rectangle<int> bounds, int orientation,
                    float level, bool sourceValid, float maxCornerRadius)
{
    // A level outside 0..1 cannot come from readMeterLevel, which clamps, but NaN can. Both paint
    // the whole bounds, not a bar.
    if (! sourceValid || std::isnan (level) || level < 0.0f || level > 1.0f)
    {
        g.setColour (juce::Colour (0xFFFF0000));
        g.fillRect (bounds);
        return;
    }

    float radius = 0.0f;
    const auto bar = meterBarRectangle (bounds, orientation, level, maxCornerRadius, radius);

    if (bar.isEmpty())
        return;

    g.setColour (meter.findColour (TarmelLookAndFeel::meterBarColourId));
    g.fillRoundedRectangle (bar, radius);
}

} // namespace lumidra::ui

//==============================================================================
bool VolumeMeterBase::tick()
{
    if (meter == nullptr)
        return false;

    auto level = lumidra::ui::readMeterLevel (*meter, channel);

    if (std::isnan (level))
        level = 0.0f;

    // lastLevel starts at -1, which no clamped reading can equal, so the first reading always
    // reaches levelChanged. levelChanged runs before lastLevel is stored.
    if (qzfx::approximatelyEqual (level, lastLevel))
        return false;

    levelChanged (level);
    lastLevel = level;

    if (owner != nullptr)
        owner->repaint();

    return true;
}

//==============================================================================
SpriteVolumeMeter::SpriteVolumeMeter()
    : SpriteComponentBase (static_cast<juce::Component&> (*this))
{
    // Lets the base tick repaint this component when the level changes.
    VolumeMeterBase::owner = this;
}

SpriteVolumeMeter::~SpriteVolumeMeter() = default;

bool SpriteVolumeMeter::tick()
{
    // The base tick returns false when there is no node, so a node that appears or disappears
    // would not repaint without the validity check below.
    bool changed = VolumeMeterBase::tick();
    const bool invalid = ! lumidra::ui::isMeterSourceValid (meter);

    if (invalid != lastDrawnInvalid)
    {
        lastDrawnInvalid = invalid;
        repaint();
        changed = true;
    }

    return changed;
}

void SpriteVolumeMeter::levelChanged (float level)
{
    const int framesAlong = vertical ? rows : columns;
    // Example: 10 columns, horizontal, level 0.4 gives roundToInt(9 × 0.4 = 3.6), which is column
    // 4 on row 0. Level 1 gives the last frame, 9.
    const int index = juce::roundToInt ((float) (framesAlong - 1) * level);
    const int column = vertical ? 0 : index;
    const int row = vertical ? index : 0;

    if (column != frameColumn || row != frameRow)
    {
        frameColumn = column;
        frameRow = row;
        repaint();
    }
}

void SpriteVolumeMeter::paint (juce::Graphics& g)
{
    // Matches the state that tick records in lastDrawnInvalid.
    if (! lumidra::ui::isMeterSourceValid (meter))
    {
        g.fillAll (juce::Colour (0xFFFF0000));
        return;
    }

    drawSprite (g, getLocalBounds().toFloat());
}
