#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class TarmelAudioProcessor;

/** The plug-in's list of modes and the listener of its mode choice parameter: whenever that
    parameter changes, the selected mode is loaded into the processor (TarmelAudioProcessor::loadMode),
    on the thread that changed it, or behind the processor's state-change fade when loadWithFade
    is set. Every notification loads again, even for the same mode.

    Built by the plug-in's constructor from the mode index (loadModeList); the plug-in hands it the
    mode parameter while it creates its parameters (setModeParameter). The processor owns it and
    must keep it alive as long as that parameter can change. */
class ModeManager : public juce::AudioProcessorParameter::Listener
{
public:
    /** One mode, as read from the mode index. Copies share the algorithm document. */
    struct Mode
    {
        /** Display name; the choice text of the mode parameter. */
        juce::String name;
        /** The mode's background-preset document: plug-in type + "/" + the index's "xml". */
        juce::String xmlPath;
        int index = -1;
        /** Icon image name for the editor. */
        juce::String icon;
        /** Group under which the mode browser lists the mode. */
        juce::String category;
        /** Position of the mode in the first release (translates old saved states); -1 if none. */
        int indexInV1_0 = -1;
        /** Reverb only: the algorithm document ("Algorithms/" + "algo"); null when absent. */
        std::shared_ptr<juce::XmlElement> algorithm;
        /** Extra properties ("pingpong" as an integer). */
        juce::NamedValueSet properties;
    };

    ModeManager (TarmelAudioProcessor& processor, const juce::Array<Mode>& modes);
    ~ModeManager() override;

    /** Loads the mode the mode parameter selects, at once on the calling thread, or when
        loadWithFade is set through TarmelAudioProcessor::requestModeLoad (allocation-free on the
        audio thread; at once while no audio runs). Nothing without a parameter or when its index
        is outside the list. */
    void loadCurrentMode();

    /** Loads the mode the mode parameter selects at once on the calling thread, whatever
        loadWithFade says (the processor's state-change worker calls it). Not on the audio thread. */
    void loadSelectedModeNow();

    const juce::Array<Mode>& getModes() const noexcept                  { return modes; }
    juce::AudioParameterChoice* getModeParameter() const noexcept       { return modeParameter; }

    /** Sets the mode choice parameter and listens to it (stops listening to a previous one). */
    void setModeParameter (juce::AudioParameterChoice* parameter);

    /** Loads go through the processor's state-change fade (both plug-ins set it: a network
        replaced under running audio would click). */
    bool loadWithFade = false;

    /** Which parameters a mode document may touch; empty means all. */
    std::function<bool (juce::AudioProcessorParameter*)> parameterFilter;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

private:
    TarmelAudioProcessor& processor;
    juce::Array<Mode> modes;
    juce::AudioParameterChoice* modeParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeManager)
};
