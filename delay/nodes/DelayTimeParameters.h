#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qzfx
{

/** The four time parameters that the delay and the reverser share ("delayTime" in sixteenths,
    "delayTimeBPM", "delayTimeMS", "delayTimeMode"), and the time rule they give: host tempo or
    a custom tempo in sixteenth notes, or milliseconds. The parameters are owned by the
    processor they were added to. */
class DelayTimeParameters
{
public:
    enum Mode : int
    {
        hostSync = 0,
        customTempo = 1,
        milliseconds = 2
    };

    /** Adds the four parameters to the processor, named "<prefix> Time", "<prefix> Time Custom
        BPM", "<prefix> Time (ms)" and "<prefix> Time Mode". */
    DelayTimeParameters (juce::AudioProcessor& owner, const juce::String& namePrefix);

    /** The time in seconds. In the custom-tempo mode the tempo is first set to the custom one,
        which then also serves host sync until the host reports another. Audio thread. */
    double computeSeconds (double& tempo) const noexcept;

    /** A tempo that can be used: finite and above 0. */
    static bool isUsableTempo (double bpm) noexcept;

    /** Keeps the host's tempo when the position carries a usable one. */
    static void updateTempo (const juce::AudioPlayHead::PositionInfo& position, double& tempo) noexcept;

    juce::AudioParameterFloat* const sixteenths;
    juce::AudioParameterFloat* const customBpm;
    juce::AudioParameterFloat* const ms;
    juce::AudioParameterChoice* const mode;
};

} // namespace qzfx
