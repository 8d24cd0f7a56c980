#pragma once

#include "delay/nodes/CrossfadeList.h"
#include "delay/nodes/DelayTimeParameters.h"
#include "delay/nodes/StereoDelayBuffer.h"
#include "fx/core/LinearRamp.h"
#include "fx/nodes/IIRFilter.h"

#include <vector>
#include "fx/processor/ProcessorWithBypass.h"

namespace qzfx
{

/** The stereo echo of the delay plug-in: outputs only the delayed signal. Its time follows the
    host tempo or a custom tempo in sixteenths, or milliseconds, times a multiplier; a time change
    reads at the new delay through a new tap that crossfades in over 10 ms. The feedback runs
    through a high-pass and a low-pass filter of its own (named "<name>.hpf" and "<name>.lpf"),
    and the ping-pong amount morphs two independent loops into one that bounces between the
    channels. The input is scaled by the feedback too: feedback 0 gives no echo at all.
    The output may lead the loop ("outputLead", ms): it is read that much before the loop's tap,
    so that a fixed delay after this node (a chorus's centre) puts every echo back on the set
    time, while the repeats stay a whole set time apart. A delay shorter than the lead reads one
    sample back.

    Threads: every override takes the parent's processing lock; parameters may change from any
    thread. Processing never allocates (the 25 s line is sized in prepareToPlay and cleared in
    constant time). */
class Delay : public ProcessorWithBypass
{
public:
    /** Loop values at or below this magnitude (-160 dB) are written as exact zeros. */
    static constexpr float silenceLevel = 1.0e-8f;

    Delay();
    ~Delay() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void setName (const juce::String& newName) override;
    juce::Array<Processor*> getChildProcessors() override;
    void setPositionInfo (const juce::AudioPlayHead::PositionInfo& position) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using ProcessorWithBypass::processBlock;

    /** Pairs this delay with another one the same graph runs in the same blocks (or, given
        null, unpairs it). The first of the two to run a block may leave the filtering and the
        line's write of its feedback to the second, which filters both in one pass (their
        recursions overlap); whatever is left is finished before either line is read again. The
        output is the same. Not on the audio thread; the two share the parent's lock. */
    void pairWith (Delay* other);

    IIRFilter& getHighPass() noexcept                  { return hpf; }
    IIRFilter& getLowPass() noexcept                   { return lpf; }

    /** For tests and views, under the parent's lock: the tempo in use, the delay of the newest
        tap in samples (0 before the first block) and the number of taps playing. */
    double getTempo() const noexcept                   { return tempo; }
    float getCurrentDelay() const noexcept;
    int getNumTaps() const noexcept                    { return taps.getNumItems(); }

private:
    struct Tap
    {
        float delay = 0.0f;
    };

    IIRFilter hpf, lpf;

public:
    DelayTimeParameters time;
    juce::AudioParameterFloat* const multiplier;
    juce::AudioParameterFloat* const feedback;
    juce::AudioParameterBool* const pingPong;
    juce::AudioParameterFloat* const rightGain;
    juce::AudioParameterFloat* const outputLead;

private:
    void updateDelayTime() noexcept;
    void processEchoes (juce::AudioBuffer<float>& buffer) noexcept;
    /** Filters a chunk's feed left pending, stores it and writes it to the line. */
    void finishPending() noexcept;
    /** The pending chunk's store and line write, its feed already filtered. */
    void writePending() noexcept;
    /** Whether this delay's block will be run unbypassed, so that it can finish the partner's. */
    bool runsUnbypassed() const noexcept;
    /** A settled block's chunk of at most position.whole samples: read whole from the line, mixed,
        written back whole; the same samples as the per-sample loop. */
    void processSteadyChunk (float* left, float* right, int numSamples, const StereoDelayBuffer::ReadPosition& position,
                             float fb, float pp, float rg, bool filtering, bool mayLeavePending) noexcept;
    /** The output's delay for a loop delay: the lead taken off, at least one sample. */
    float outputDelayFor (float delay) const noexcept   { return juce::jmax (1.0f, delay - leadSamples); }

    double sampleRate = 44100.0;
    int lineLength = 0;
    StereoDelayBuffer line;
    CrossfadeList<Tap> taps;
    LinearRamp feedbackRamp, rightGainRamp, pingPongRamp;
    // A chunk's reads, then what it writes, and its filtered right feed; sized in prepareToPlay.
    std::vector<float> echoLeft, echoRight, filteredRight;
    // The output's reads of a chunk, where it leads the loop.
    std::vector<float> leadLeft, leadRight;
    float leadSamples = 0.0f;
    Delay* partner = nullptr;
    // A chunk fed but not yet filtered and written (its length, 0 for none) and its ping-pong
    // amount; the feed waits in the chunk buffers.
    int pendingLength = 0;
    float pendingPingPong = 0.0f;
    double tempo = 120.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Delay)
};

} // namespace qzfx
