#pragma once

#include "fx/meters/VolumeMeterWatcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qzfx
{

/** One bar of a meter's debugging view: the channel's level in dark green on black, with white
    markers every 6 dB while the meter's "show6dB" is on. Repaints on a timer, and watches the
    meter while it exists. */
class VolumeMeterComponent : public juce::Component,
                             private juce::Timer
{
public:
    VolumeMeterComponent (VolumeMeter& meter, int channel);
    ~VolumeMeterComponent() override;

    void paint (juce::Graphics&) override;

    /** The marker values in dB that paint draws for the meter's current range. */
    juce::Array<int> getMarkerDecibels() const;

private:
    void timerCallback() override;

    VolumeMeter& meter;
    const VolumeMeterWatcher watch { &meter };
    const int channel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VolumeMeterComponent)
};

} // namespace qzfx
