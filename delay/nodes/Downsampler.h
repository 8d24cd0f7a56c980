#pragma once

#include "delay/nodes/CrossfadeList.h"
#include "delay/nodes/ResamplerState.h"
#include "fx/processor/ProcessorWithBypass.h"

#include <atomic>

namespace qzfx
{

/** Sample-rate reduction: resamples the signal down to `targetSampleRate` and back up to the
    host rate, each way with its own interpolation ("Nearest", "Linear", "Lagrange"). A change of
    any of the three settings makes a new ResamplerState, into which the node crossfades over
    10 ms while the old one keeps running. The target is held at the host rate when it lies
    above it.

    Threads: parameterValueChanged runs on the thread that sets a parameter and hands the new
    state to the list under the list's lock; processing holds that lock for the whole block on
    the audio thread, so a new state starts with the next block. Neither allocates. prepareToPlay
    runs off the audio thread. */
class Downsampler : public ProcessorWithBypass
{
public:
    Downsampler();
    ~Downsampler() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioParameterFloat* targetSampleRate = nullptr;
    juce::AudioParameterChoice* downMode = nullptr;
    juce::AudioParameterChoice* upMode = nullptr;

    /** The running states, newest first (for tests and views; hold its lock while reading). */
    const CrossfadeList<ResamplerState>& getStates() const noexcept    { return states; }

private:
    /** A state from the current parameters, added to the list; nothing before preparation. */
    void addState();

    std::atomic<double> sampleRate { -1.0 };
    CrossfadeList<ResamplerState> states;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Downsampler)
};

} // namespace qzfx
