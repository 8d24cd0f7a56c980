#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A widget that can tell the host which parameter it controls (the parameter under the mouse). */
class ComponentWithControlParameter
{
public:
    virtual ~ComponentWithControlParameter() = default;

    /** The parameter the widget controls, or null. Message thread. */
    virtual juce::RangedAudioParameter* getControlParameter() = 0;
};
