#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace lumidra
{
/** Hands the processor the plug-in's entry creates to a capture waiting on the same thread, so that
    a format layer around JUCE's wrapper learns which processor a wrapper instance holds (the
    wrapper keeps it private).

    Everything on the thread that creates the processor: the capture lives around the wrapper's
    instantiation; the entry announces each processor it creates. Captures nest (the innermost
    gets the processor). */
class CreatedProcessorCapture
{
public:
    CreatedProcessorCapture() noexcept;
    ~CreatedProcessorCapture();

    CreatedProcessorCapture (const CreatedProcessorCapture&) = delete;
    CreatedProcessorCapture& operator= (const CreatedProcessorCapture&) = delete;

    /** The processor announced on this thread while this capture lived, or null. */
    juce::AudioProcessor* get() const noexcept   { return processor; }

    /** Called by the plug-in's entry for each processor it creates. */
    static void announce (juce::AudioProcessor& created) noexcept;

private:
    juce::AudioProcessor* processor = nullptr;
    CreatedProcessorCapture* previous = nullptr;
};
} // namespace lumidra
