#pragma once

#include "fx/core/ApproximatelyEqual.h"
#include "fx/meters/VolumeMeter.h"
#include "fx/meters/VolumeMeterWatcher.h"
#include "ui/EditorTicker.h"
#include "ui/SpriteComponentBase.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Polls one channel of a level-meter node on its editor's ticker (message thread) and hands on
    a level (clamped to 0..1) when it changed beyond float tolerance. */
class VolumeMeterBase : public EditorTicker::Client
{
public:
    ~VolumeMeterBase() override = default;

    /** Polls the node; true when the level changed. */
    bool tick() override;
    virtual void levelChanged (float level) = 0;

    juce::Component* owner = nullptr;
    /** Not owned; watched while set, so that the node measures. Null (or a deleted node) reads nothing. */
    qzfx::VolumeMeterWatcher meter;
    juce::int32 channel = 0;
    float lastLevel = -1.0f;
};

/** A level meter drawn as one frame of a sprite strip (frame i = level i / (frames - 1)); red
    while it has no node or the node's range is invalid. Message thread only. */
class SpriteVolumeMeter : public juce::Component,
                          public SpriteComponentBase,
                          public VolumeMeterBase
{
public:
    SpriteVolumeMeter();
    ~SpriteVolumeMeter() override;

    void levelChanged (float level) override;
    void paint (juce::Graphics&) override;
    /** Also notices a range that became invalid (or valid again). */
    bool tick() override;

private:
    bool lastDrawnInvalid = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteVolumeMeter)
};

/** Level bars drawn as rounded rectangles in the look and feel's meter colour, each growing from
    one edge (0 left, 1 right, 2 top, 3 bottom, other: filled), drawn only once its length reaches
    its thickness. A bar whose node is gone or whose range is invalid is red.
    The nodes are polled on the editor's ticker and held by weak reference, so a deleted node
    reads as gone; the meter does not listen to them, but watches them so that they measure.
    Message thread only. */
template <int numBars>
class SimpleMultiVolumeMeter : public juce::Component,
                               public EditorTicker::Client
{
public:
    SimpleMultiVolumeMeter()
    {
        for (size_t i = 0; i < count; ++i)
        {
            orientation[i] = 3;
            level[i] = 0.0f;
            channels[i] = 0;
        }
    }

    void setSource (int index, qzfx::VolumeMeter* source, int channelToUse)
    {
        if (! juce::isPositiveAndBelow (index, numBars))
            return;

        sources[(size_t) index] = source;
        channels[(size_t) index] = channelToUse;
        repaint();
        wakeTicker();
    }

    /** Polls every bar; true (and a repaint) when one changed. */
    bool tick() override;
    void paint (juce::Graphics&) override;

    static constexpr size_t count = (size_t) numBars;
    juce::Rectangle<int> meterBounds[count];
    juce::int32 orientation[count];
    float level[count];
    qzfx::VolumeMeterWatcher sources[count];
    juce::int32 channels[count];
    float maxCornerRadius = 10000.0f;

private:
    bool invalidShown[count] {};
};

namespace lumidra::ui
{
/** The rectangle of a bar for a level, or empty while its length is below its thickness; sets
    the corner radius it is drawn with. */
juce::Rectangle<float> meterBarRectangle (juce::Rectangle<int> bounds, int orientation, float level,
                                          float maxCornerRadius, float& cornerRadius);
void paintMeterBar (juce::Graphics& g, juce::Component& meter, juce::Rectangle<int> bounds, int orientation,
                    float level, bool sourceValid, float maxCornerRadius);
bool isMeterSourceValid (qzfx::VolumeMeter* source);
float readMeterLevel (qzfx::VolumeMeter& source, int channel);
} // namespace lumidra::ui

template <int numBars>
bool SimpleMultiVolumeMeter<numBars>::tick()
{
    bool changed = false;

    for (size_t i = 0; i < count; ++i)
    {
        auto* source = sources[i].get();
        const bool invalid = ! lumidra::ui::isMeterSourceValid (source);

        // A node that went away, or whose range became invalid, turns its bar red once.
        if (invalid != invalidShown[i])
        {
            invalidShown[i] = invalid;
            changed = true;
        }

        if (source == nullptr)
            continue;

        const auto newLevel = lumidra::ui::readMeterLevel (*source, channels[i]);

        if (! qzfx::approximatelyEqual (newLevel, level[i]))
        {
            level[i] = newLevel;
            changed = true;
        }
    }

    if (changed)
        repaint();

    return changed;
}

template <int numBars>
void SimpleMultiVolumeMeter<numBars>::paint (juce::Graphics& g)
{
    for (size_t i = 0; i < count; ++i)
        lumidra::ui::paintMeterBar (g, *this, meterBounds[i], orientation[i], level[i],
                                    lumidra::ui::isMeterSourceValid (sources[i].get()), maxCornerRadius);
}
