#pragma once

#include "fx/processor/Processor.h"

#include <atomic>

namespace qzfx
{

/** Measuring node: passes its stereo input unchanged and keeps, per channel, a level with meter
    ballistics (attack, hold, release) from the peak or the RMS of the signal. Widgets poll
    getLevel on the message thread for a 0..1 display proportion (linear or decibel scale).

    Mode 0 meters an audio signal; mode 1 a gain-reduction factor (1 = no reduction).

    A meter can be told to measure only while something watches it (a VolumeMeterWatcher points
    at it): a plug-in's meters are read only while its editor is open, and the audio would pay for
    them all the time otherwise. Unwatched, such a meter passes its blocks without a look; when
    watching starts again it starts from rest on its next block, so a view opened later shows no
    level from before. By default a meter measures every block. */
class VolumeMeter : public Processor,
                    public juce::AudioProcessorParameter::Listener
{
public:
    /** Sliding window of squared samples with a running sum. */
    struct RmsWindow
    {
        juce::Array<double> squares;
        double sum = 0.0;
        int writeIndex = 0;
        int pushCount = 0;

        void resize (int length);
        void clear() noexcept;
        void push (float x) noexcept;
        /** sqrt (sum / length), guarded against an empty window and a sum rounded below 0. */
        float getRms() const noexcept;
    };

    explicit VolumeMeter (int mode);
    ~VolumeMeter() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using Processor::processBlock;
    void reset() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** The channel's level (0 left, 1 right) as a display proportion 0..1. While no block has
        arrived for 101 ms or more, the level keeps falling at the release rate. */
    float getLevel (int channel);

    /** Maps a level (linear) through the scale and the display range to 0..1. */
    float levelToProportion (float level);

    bool isRangeInvalid() const noexcept                 { return invalidRange; }
    juce::NormalisableRange<float> getDisplayRange() const;
    int getScaleModeIndex() const noexcept               { return scaleModeIndex; }

    /** With true, the meter measures only while watched (see above). Message thread, before
        the meter plays; the audio thread reads it. */
    void setMeasuresOnlyWhileWatched (bool shouldOnlyMeasureWhileWatched) noexcept;
    bool measuresOnlyWhileWatched() const noexcept       { return onlyWhileWatched.load (std::memory_order_relaxed); }
    /** How many VolumeMeterWatchers point at this meter. Any thread. */
    int getNumWatchers() const noexcept                  { return watchers.load (std::memory_order_relaxed); }

    /** Milliseconds on a monotonic counter: what the idle decay measures time by. */
    using Clock = juce::uint32 (*)() noexcept;
    /** Replaces the wall clock (tests give a fixed or stepped one, so that a slow machine cannot
        age the level between a block and a paint). Before the meter plays; null restores it. */
    void setClock (Clock newClock) noexcept             { clock = newClock != nullptr ? newClock : &wallClock; }

    /** The raw level of a channel (for tests and diagnostics). */
    float getRawLevel (int channel) const noexcept       { return levels[channel & 1]; }
    int getHoldSamples() const noexcept                  { return holdSamples; }
    int getRmsWindowSamples() const noexcept             { return rmsWindowSamples; }

    std::unique_ptr<juce::Component> createView() override;

    juce::AudioParameterBool* show6dB = nullptr;
    juce::AudioParameterChoice* calcMode = nullptr;
    juce::AudioParameterFloat* rmsWindow = nullptr;
    juce::AudioParameterChoice* scaleMode = nullptr;
    juce::AudioParameterFloat* min = nullptr;
    juce::AudioParameterFloat* max = nullptr;
    juce::AudioParameterFloat* skew = nullptr;
    juce::AudioParameterFloat* attack = nullptr;
    juce::AudioParameterFloat* hold = nullptr;
    juce::AudioParameterFloat* release = nullptr;

    /** Lets widgets hold a weak reference; cleared first in the destructor. */
    juce::WeakReference<VolumeMeter>::Master masterReference;

private:
    friend class juce::WeakReference<VolumeMeter>;
    friend class VolumeMeterWatcher;

    /** Message thread (VolumeMeterWatcher). */
    void addWatcher() noexcept;
    void removeWatcher() noexcept;
    /** Levels 0, holds and RMS windows cleared. Under the parent lock. */
    void restartFromRest() noexcept;

    void updateDisplayRange();
    void updateBallistics();
    void resizeWindows();
    /** Peak mode: does the part of a block that needs no sample-by-sample work (the same
        level and hold count as that work would give) and returns where that work must start:
        n when the whole block is done. */
    int settleBlock (const float* samples, int numSamples, float& level, int& holdCounter) const noexcept;

    static juce::uint32 wallClock() noexcept            { return juce::Time::getMillisecondCounter(); }

    const int mode;
    Clock clock = &wallClock;
    double sampleRate = 44100.0;
    int calcModeIndex = 0;
    int scaleModeIndex = 1;
    juce::NormalisableRange<float> displayRange;
    bool invalidRange = false;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    int holdSamples = 0;
    int holdCounters[2] {};
    float levels[2] {};
    juce::uint32 lastBlockTime = 0, lastDecayTime = 0;
    RmsWindow rms[2];
    int rmsWindowSamples = 0;
    std::atomic<bool> onlyWhileWatched { false };
    std::atomic<int> watchers { 0 };
    /** Set when watching starts; the audio thread restarts the meter from rest on its next block. */
    std::atomic<bool> restartPending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VolumeMeter)
};

} // namespace qzfx
