#pragma once

#include "delay/nodes/CrossfadeList.h"
#include "delay/nodes/DelayTimeParameters.h"
#include "delay/nodes/StereoDelayBuffer.h"
#include "fx/processor/ProcessorWithBypass.h"

#include <vector>

namespace qzfx
{

/** Plays its input backwards in segments: a tap whose delay grows by two samples per sample
    runs back through the recent input; when its delay reaches the window (host or custom tempo
    in sixteenths, or milliseconds) a new tap starts near the present and crossfades in over
    10 ms. A segment lasts half a window. While the host plays, a fresh host time in a block
    re-aligns the segments to the timeline; blocks without one keep the reverser's own position.

    Threads: every override takes the parent's processing lock. Processing never allocates. */
class Reverser : public ProcessorWithBypass
{
public:
    Reverser();
    ~Reverser() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void setPositionInfo (const juce::AudioPlayHead::PositionInfo& position) override;
    void processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using ProcessorWithBypass::processBlock;

    /** For tests, under the parent's lock: the window of the last block in samples, the read
        delay, the number of taps playing and the number of taps started so far. */
    float getWindow() const noexcept                   { return window; }
    float getReadDelay() const noexcept                { return readDelay; }
    int getNumTaps() const noexcept                    { return taps.getNumItems(); }
    juce::int64 getNumTapsStarted() const noexcept     { return tapsStarted; }

    DelayTimeParameters time;

private:
    struct Tap
    {
        float delay = 0.0f;
        // Where delay reads, while valid: the delay grows by whole samples, so the fraction and
        // its weights stay until a sum rounds.
        StereoDelayBuffer::ReadPosition position;
        bool positioned = false;
    };

    void startTap (float delay) noexcept;

    double sampleRate = 44100.0;
    int lineLength = 0;
    StereoDelayBuffer line;
    CrossfadeList<Tap> taps;
    // A run's reads of a lone tap; sized in prepareToPlay.
    std::vector<float> runLeft, runRight;
    double tempo = 120.0;
    bool hostPlaying = false;
    bool hostTimeFresh = false;
    double hostTimeSeconds = 0.0;
    float window = 2.0f;
    float readDelay = 0.0f;
    juce::int64 tapsStarted = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Reverser)
};

} // namespace qzfx
