#pragma once

#include "fx/processor/Processor.h"

#include <vector>

namespace qzfx
{

/** Stereo delay by a whole number of samples, set by "delayTime" in milliseconds or samples.

    A change of the delay time never jumps: the reading at the new delay (a tap) fades in over
    "crossfadeTime" while the older ones keep playing. Changes that arrive faster than a fade
    stack up, each new tap fading in over the previous ones, up to maximumTaps at once; a change
    that arrives before the audio thread has heard the previous one, or while that many taps
    play, replaces the newest. The lists hold maximumTaps from construction on, so that a change
    made on the audio thread (host automation) allocates nothing. The node reports no latency. */
class DelayLine : public Processor,
                  public juce::AudioProcessorParameter::Listener
{
public:
    enum TimeUnit : int
    {
        milliseconds = 0,
        samples = 1
    };

    /** One reading of the delay history. */
    struct Tap
    {
        DelayLine* owner = nullptr;
        float time = 0.0f;   // the parameter value, in the unit
        int unit = milliseconds;
        int delay = 0;       // samples; 0 until the list is prepared
    };

    /** The most taps in play at once: far more than a sweep of blocks makes within a fade of the
        default length. */
    static constexpr int maximumTaps = 64;

    /** unit: a TimeUnit (any other value gives no unit and no delay); maxDelay in that unit. */
    DelayLine (int unit, float maxDelay);
    ~DelayLine() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using Processor::processBlock;
    void reset() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** Delay in samples for a time value at the prepared rate (0 before preparation). */
    int timeToSamples (float time) const noexcept;

    /** The taps in play, newest first (for tests and diagnostics). */
    std::vector<Tap> getTaps() const;

    juce::AudioParameterFloat* delayTime = nullptr;
    juce::AudioParameterFloat* crossfadeTime = nullptr;

private:
    struct Ring
    {
        DspVector<float> data;
        int writePosition = 0;

        int size() const noexcept { return (int) data.size(); }
        void write (const float* source, int numSamples) noexcept;
        void read (float* destination, int numSamples, int delay) const noexcept;
        void clear() noexcept;
    };

    /** Taps newest first, with the fade position of each tap over the next older one. */
    struct CrossfadeList
    {
        juce::CriticalSection lock; // recursive and priority-inheriting
        bool prepared = false;
        double sampleRate = 44100.0;
        int blockSize = 0;
        int numChannels = 2;
        double crossfadeSeconds = 0.01;
        double increment = 0.0;
        std::vector<Tap> items;   // index 0 the newest
        std::vector<float> fades; // fades[i]: item i over item i + 1
        bool settled = false;
        juce::AudioBuffer<float> work;
    };

    void processChunk (float* left, float* right, int numSamples) noexcept;
    void readTap (const Tap&, float* left, float* right, int numSamples) const noexcept;
    void updateIncrement() noexcept;
    void dropAllButNewest();
    int computeDelay (float time) const noexcept;

    int unit;
    float maxDelay;
    double sampleRate = 44100.0;
    Ring leftRing, rightRing;
    CrossfadeList taps;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayLine)
};

} // namespace qzfx
