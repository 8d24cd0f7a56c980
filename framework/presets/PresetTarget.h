#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

/** What a PresetManager loads presets into and saves them from: the state documents of the
    processor that owns it (TarmelAudioProcessor implements it). The manager calls only this and
    the parameters of that processor, so the owner depends on the manager and never the other way
    round.

    Mode 1 is the preset form of the state document (see TarmelAudioProcessor::createStateXml). */
class PresetTarget
{
public:
    virtual ~PresetTarget() = default;

    /** The preset document (mode 1) of the current parameters. Message thread. */
    virtual std::unique_ptr<juce::XmlElement> createStateXml (int mode) = 0;

    /** Applies a preset document (mode 1). Message thread. */
    virtual void loadStateXml (const juce::XmlElement& state, int mode) = 0;

    /** Sets every parameter that presets load to its default. Message thread. */
    virtual void resetParametersToDefault() = 0;

    /** Whether presets store the parameter: asked on whatever thread changed it, the audio thread
        included, so it must neither lock nor allocate. */
    virtual bool isParameterStoredInPreset (int parameterIndex) = 0;

    /** Whether loading a preset sets the parameter. Message thread. */
    virtual bool isParameterLoadedFromPreset (int parameterIndex) = 0;

    /** Runs a change later on the message thread, behind the processor's state-change fade while
        audio runs. Message thread. */
    virtual void enqueueStateChangeWithFade (std::function<void()> change) = 0;

    /** Whether the calling thread renders the processor's audio in real time, where a load must
        neither allocate, read a file nor call listeners. Any thread; allocation-free. */
    virtual bool isOnRealtimeAudioThread() const noexcept    { return false; }
};
