#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

namespace lumidra::test
{

/** A host position as the plug-in processor hands it to the nodes. */
inline juce::AudioPlayHead::PositionInfo hostPosition (std::optional<double> bpm, bool playing = false,
                                                       std::optional<double> seconds = {})
{
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (bpm);
    info.setIsPlaying (playing);
    info.setTimeInSeconds (seconds);
    return info;
}

/** Runs a prepared processor over the input in blocks of blockSize; beforeBlock (start, length)
    runs before each block (to send positions or change settings). Returns the output. */
inline juce::AudioBuffer<float> runBlocks (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                           int blockSize, const std::function<void (int, int)>& beforeBlock = {})
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const auto n = juce::jmin (blockSize, input.getNumSamples() - start);
        if (beforeBlock)
            beforeBlock (start, n);

        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
        processor.processBlock (block, midi);
    }

    return output;
}

} // namespace lumidra::test
