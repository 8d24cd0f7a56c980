#pragma once

#include "fx/Processor.h"

namespace qzfx
{

/** Measuring node: passes its stereo input unchanged and keeps, per channel, a level with meter
    ballistics (attack, hold, release) from the peak or the RMS of the signal. Widgets poll
    getLevel on the message thread for a 0..1 display proportion (linear or decibel scale).

    Mode 0 meters an audio signal; mode 1 a gain-reduction factor (1 = no reduction). */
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

    void updateDisplayRange();
    void updateBallistics();
    void resizeWindows();
    /** Peak mode: does the part of a block that needs no sample-by-sample work (the same
        level and hold count as that work would give) and returns where that work must start:
        n when the whole block is done. */
    int settleBlock (const float* samples, int numSamples, float& level, int& holdCounter) const noexcept;

    const int mode;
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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VolumeMeter)
};

} // namespace qzfx
