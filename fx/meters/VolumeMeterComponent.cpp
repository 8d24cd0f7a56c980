/*
 * Draws one channel of a meter as a bar, driven by a 16 ms timer that only triggers repaints.
 * paint asks the meter for the level's display proportion and, with show6dB on, draws a line and
 * label at each multiple of 6 dB that getMarkerDecibels finds inside the display range.
 */
#include "fx/meters/VolumeMeterComponent.h"

#include "fx/meters/VolumeMeter.h"

#include <cmath>

namespace qzfx
{

VolumeMeterComponent::VolumeMeterComponent (VolumeMeter& m, int ch) : meter (m), channel (ch)
{
    setSize (300, 50);
    startTimer (16);
    setVisible (true);
}

VolumeMeterComponent::~VolumeMeterComponent()
{
    stopTimer();
}

void VolumeMeterComponent::timerCallback()
{
    repaint();
}

juce::Array<int> VolumeMeterComponent::getMarkerDecibels() const
{
    const VolumeMeter::ScopedParentLock lock (meter);
    const auto range = meter.getDisplayRange();
    const bool decibel = meter.getScaleModeIndex() == 1;

    // Display endpoints go back to linear and then to dB, so markers work in either scale; -100 dB
    // or below counts as silence.
    auto toLinear = [decibel] (float v) { return decibel ? (v <= -100.0f ? 0.0f : std::pow (10.0f, v / 20.0f)) : v; };
    auto toDb = [] (float level) { return level > 0.0f ? juce::jmax (20.0f * std::log10 (level), -100.0f) : -100.0f; };

    const auto low = toDb (toLinear (range.convertFrom0to1 (0.0f)));
    const auto high = toDb (toLinear (range.convertFrom0to1 (1.0f)));

    juce::Array<int> markers;
    // Multiples of 6 from the lowest in range to just below the top. Example: -60..0 dB gives -60,
    // -54, ... -6.
    for (auto d = 6 * (int) std::ceil (low / 6.0f); (float) d < high; d += 6)
        markers.add (d);

    return markers;
}

void VolumeMeterComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    if (meter.isRangeInvalid())
    {
        g.fillAll (juce::Colours::darkred);
        g.setColour (juce::Colours::white);
        g.drawText ("Invalid parameter values!", getLocalBounds(), juce::Justification::centred);
        return;
    }

    g.fillAll (juce::Colours::black);
    const auto p = juce::jlimit (0.0f, 1.0f, meter.getLevel (channel));
    g.setColour (juce::Colours::darkgreen);
    g.fillRect (0.0f, 0.0f, p * w, h);

    if (meter.show6dB->get())
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x66));
        g.setFont (8.0f);

        for (auto d : getMarkerDecibels())
        {
            // A -100 dB marker stands for silence, level 0.
            const auto level = d < -99 ? 0.0f : std::pow (10.0f, (float) d / 20.0f);
            const auto x = meter.levelToProportion (level) * w;
            g.drawLine (x, 0.0f, x, h);
            g.drawText (juce::String::formatted ("%idB", d), juce::Rectangle<float> (0.0f, 0.0f, x, h), juce::Justification::bottomRight);
        }
    }
}

} // namespace qzfx
