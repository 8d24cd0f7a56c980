#pragma once

#include "fx/core/LinearRamp.h"
#include "fx/processor/ProcessorWithBypass.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace qzfx
{

/** Three-voice stereo chorus. Each voice reads the input at a delay that a sine LFO of its own
    frequency sweeps between "delay" and "delay" + "depth" ms; the right channel's LFOs run
    "stereoPhase" degrees ahead of the left's. The voices are summed (unnormalised) and scaled by
    a smoothed "outputGain". Only the wet signal leaves the node.

    The voices' delays are computed from the sine every few samples (counted from the last reset,
    whatever the host's blocks) and ramped linearly in between (an error far below a thousandth
    of a sample at chorus rates); the delay line is our
    own ring with JUCE's third-order Lagrange read. */
class Chorus : public ProcessorWithBypass
{
public:
    static constexpr int numVoices = 3;

    Chorus();
    ~Chorus() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioParameterFloat* delay = nullptr;
    juce::AudioParameterFloat* depth = nullptr;
    juce::AudioParameterFloat* stereoPhase = nullptr;
    juce::AudioParameterFloat* lfoFrequencies[numVoices] {};
    juce::AudioParameterFloat* outputGain = nullptr;

private:
    /** Samples between two exact evaluations of the voices' sines. */
    static constexpr int segmentLength = 16;

    /** The first `voices` voices summed into each of numChannels channels from firstChannel on,
        which read at the same delays (a voice's delay at sample i is its start plus its step
        times first + i); a single voice stands for all of them in unison (scaled by
        their number), each sum then scaled by `gain` unless it is 1. Eight samples at a time only
        where `wide` (the wide target runs). */
    void processChannels (float* const* samples, int numChannels, int numSamples, int firstChannel,
                          const float (&startDelays)[numVoices], const float (&delaySteps)[numVoices], int first, int voices,
                          bool wide, float gain) noexcept;
    /** The next segment's delays (advancing the phases by a whole segment). */
    void beginSegment (const double (&increments)[numVoices], double delayMs, double depthMs, double phase) noexcept;
    float voiceDelay (double phase, double delayMs, double depthMs) const noexcept;

    double sampleRate = 44100.0;
    float maximumDelay = 0.0f;
    DspVector<float> rings[2];
    int ringMask = 0;
    int writeIndex[2] {};
    double lfoPhases[numVoices] {};

    /** The segment the delays ramp over: each voice's delays at its ends on either side, and how
        many voices it reads. */
    struct Segment
    {
        float startLeft[numVoices] {}, stepLeft[numVoices] {}, startRight[numVoices] {}, stepRight[numVoices] {};
        float endLeft[numVoices] {}, endRight[numVoices] {};
        bool continues[numVoices] {};   // the next segment starts at this one's end
        int voices = numVoices;
    };

    Segment segment;
    int segmentPosition = 0;   // samples of the segment rendered so far
    LinearRamp outputGainRamp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Chorus)
};

} // namespace qzfx
