#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The delay plug-in's frequency parameters: logarithmic from 20 Hz, shown in Hz with "k" from
    1000 Hz. Used by the module's feedback-path cutoffs, the phaser and the downsampler. Callable
    on any thread; the parameters are built on the message thread. */

/** Label "Hz" with the filter library's frequency texts (20000 shows as "20.0k"; "1.7k" and "2K"
    read as 1700 and 2000 Hz). */
juce::AudioParameterFloatAttributes makeFrequencyAttributes();

/** A new float parameter from 20 Hz to maxHz on a logarithmic range (mid travel is the geometric
    mean). The caller owns it, normally by handing it to a layout or to a processor. */
juce::AudioParameterFloat* makeFrequencyParameter (const juce::ParameterID& id, const juce::String& name,
                                                   const juce::AudioParameterFloatAttributes& attributes,
                                                   float maxHz, float defaultHz);
