#pragma once

#include "fx/core/LinearRamp.h"
#include "fx/processor/ProcessorWithBypass.h"

namespace qzfx
{

/** Stereo feed-forward compressor keyed by a separate stereo sidechain (input channels 2-3).
    Each channel is compressed on its own (no stereo link). Besides the compressed main signal
    (output channels 0-1) it emits the gain reduction it applies as audio (output channels 2-3:
    1 / gain, 1 meaning no reduction), so a meter node can show it.

    Times are half-lives: the smoothed quantity covers half its remaining distance in that time. */
class Compressor : public ProcessorWithBypass
{
public:
    /** Detector and gain-computer state of one channel. */
    struct Channel
    {
        double sampleRate = 44100.0;
        float peakEnvelope = 0.0f;
        float gainEnvelope = 1.0f;
        float attackCoefficient = 0.0f, releaseCoefficient = 0.0f, peakReleaseCoefficient = 0.0f;
        float thresholdGain = 1.0f, inverseThresholdGain = 1.0f;
        float ratio = 1.0f, inverseRatio = 1.0f;
        float thresholdDb = 0.0f, kneeDb = 0.0f;
        float kneeLowGain = 1.0f, kneeHighGain = 1.0f;

        /** The static gain (linear) for a linear detector level: 1 below the knee, the ratio
            line above it and a quadratic (in dB) blend inside it. */
        float computeGain (float level) const noexcept;

        /** Recomputes the coefficients and the gain computer's values from the settings (nothing
            when they and the sample rate are those of the last call). */
        void update (float attackMs, float releaseMs, float peakReleaseMs, float thresholdValue, float ratioValue, float kneeWidth) noexcept;

        /** The arguments of the last update, compared bit for bit. */
        struct Settings
        {
            float attackMs = -1.0f, releaseMs = -1.0f, peakReleaseMs = -1.0f, threshold = 0.0f, ratio = 0.0f, knee = -1.0f;
            double sampleRate = 0.0;
        };

        Settings lastSettings;

        /** One sample: follows the detector input, smooths the gain and returns it. */
        float process (float detectorInput) noexcept;

        /** True when the gain computer gives exactly 1 at every level (a ratio of exactly 1:1,
            whose exponent is 0), so that process may skip it. */
        bool isUnity() const noexcept          { return inverseRatio == 1.0f; }

        /** process for a unity gain computer: the same envelopes, without computing the gain. */
        float processUnity (float detectorInput) noexcept;
    };

    /** The one-pole coefficient for a half-life in ms (0 for 0.001 ms or less). */
    static float halfLifeCoefficient (float milliseconds, double sampleRate) noexcept;

    Compressor();
    ~Compressor() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void reset() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockWhileBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool skipSilentBlock (bool) noexcept override   { return false; }

    juce::String getInputChannelPairName (int channel) override;
    juce::String getOutputChannelPairName (int channel) override;
    std::unique_ptr<juce::Component> createView() override;

    const Channel& getLeftChannel() const noexcept   { return left; }
    const Channel& getRightChannel() const noexcept  { return right; }

    /** The makeup gain as a linear factor for a value in dB (0 at -100 dB or below). */
    static float makeupGainFor (float gainDb) noexcept;

    juce::AudioParameterBool* bypass = nullptr;
    juce::AudioParameterBool* sidechainDebug = nullptr;
    juce::AudioParameterFloat* attack = nullptr;
    juce::AudioParameterFloat* release = nullptr;
    juce::AudioParameterFloat* pfRelease = nullptr;
    juce::AudioParameterFloat* threshold = nullptr;
    juce::AudioParameterFloat* ratio = nullptr;
    juce::AudioParameterFloat* knee = nullptr;
    juce::AudioParameterFloat* gain = nullptr;
    juce::AudioParameterFloat* mix = nullptr;

private:
    void updateMixTarget() noexcept;
    /** Runs both peak followers over the side chain and returns true where every level they
        reach lies at or below their knee's lower edge (where the gain computer gives exactly 1);
        returns false as soon as one does not, the followers as they were. */
    bool followPeaksBelowKnees (const float* sideL, const float* sideR, int n) noexcept;
    /** The main pair through each channel's gain envelope, held where it rests, with both ramps
        settled at mix m and makeup gain makeup; the reduction outputs read 1 / gain. */
    void mixAtRest (float* mainL, float* mainR, float* sideL, float* sideR, int n, float m, float makeup, bool ownBypass) noexcept;

    double sampleRate = 44100.0;
    LinearRamp makeupGain;
    LinearRamp mixAmount;
    Channel left, right;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Compressor)
};

} // namespace qzfx
