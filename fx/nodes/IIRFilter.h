#pragma once

#include "fx/core/LaneVectors.h"
#include "fx/nodes/IIRFilterDesign.h"
#include "fx/processor/ParameterFunctions.h"
#include "fx/processor/PostedCalls.h"
#include "fx/processor/Processor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

namespace qzfx
{

/** Stereo filter built from a cascade of first- and second-order sections.

    Every settings change designs a new cascade that starts from silence and is crossfaded in
    over "crossFadeTime" while the previous cascade keeps running, so sweeps and type switches
    never click. A change allocates nothing: the cascades' storage is made with the filter, so
    automation may change settings on the audio thread. Used as a graph node (processBlock) or sample by sample from another
    processor's audio code (processSample). Sends a change message whenever its response or
    its bypass changes. */
class IIRFilter : public Processor,
                  public juce::AudioProcessorParameter::Listener,
                  public juce::ChangeBroadcaster
{
public:
    enum Type : int
    {
        Peak = 0,
        LowPass = 1,
        HighPass = 2,
        LowPassButterworth = 3,
        HighPassButterworth = 4,
        LowShelf = 5,
        HighShelf = 6
    };

    enum UseFlags : int
    {
        usesCutoff = 1,
        usesSlope = 2,
        usesQ = 4,
        usesGain = 8
    };

    enum Options : int
    {
        optionDisplayParameter = 1, // create the "display" parameter
        optionWideCutoffRange = 2   // cutoff from 1 Hz to 24 kHz, shown with two decimals
    };

    /** The types the filter may take, in the order of the "type" choices. A single allowed type
        creates no "type" parameter. */
    explicit IIRFilter (const juce::Array<int>& allowedTypes, int options = 0);
    ~IIRFilter() override;

    static juce::String getTypeName (int type);
    static int getTypeUseFlags (int type);

    // The filter's texts, which live with the other parameter texts (fx/processor/ParameterFunctions).
    static juce::String frequencyToText (float value, int maximumLength = 0)  { return qzfx::frequencyToText (value, maximumLength); }
    static float textToFrequency (const juce::String& text)                    { return qzfx::textToFrequency (text); }
    static juce::String gainToText (float value, int maximumLength = 0)       { return qzfx::decibelsToText (value, maximumLength); }

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using Processor::processBlock;
    void reset() override;

    /** Filters one stereo sample pair in place through the current cascade(s). The caller holds
        the processing lock and has prepared the filter. */
    void processSample (float& left, float& right) noexcept;

    /** processSample on each pair in turn; with one cascade and no bypass ramp, stage by stage
        over the whole run (the same arithmetic, fewer calls). */
    void processSamples (float* left, float* right, int numSamples) noexcept;

    /** first.processSamples, then second.processSamples, over the same run. Where each runs one
        single-section cascade with no bypass ramp, both sections go in one pass, the second a
        sample behind the first: the same arithmetic. The caller holds both filters' locks. */
    static void processSamplesInSeries (IIRFilter& first, IIRFilter& second, float* left, float* right, int numSamples) noexcept;

    /** processSamplesInSeries (firstA, secondA, leftA, rightA, numSamples), then the same for the
        B filters over their own run. Where all four run one single-section cascade with no bypass
        ramp, both pairs go in one pass side by side, so that their independent recursions
        overlap: the same arithmetic. The caller holds the four filters' locks. */
    static void processPairsInSeries (IIRFilter& firstA, IIRFilter& secondA, float* leftA, float* rightA,
                                      IIRFilter& firstB, IIRFilter& secondB, float* leftB, float* rightB,
                                      int numSamples) noexcept;

    /** The most filters processBlocksInSeries takes. */
    static constexpr int maximumInSeries = 8;

    /** processBlock of each filter in turn over the same block (at most maximumInSeries).
        Filters that each run one steady section go through in one pass, each section a sample
        behind the one before it: the same arithmetic. Audio thread. */
    static void processBlocksInSeries (IIRFilter* const* filters, int numFilters, juce::AudioBuffer<float>& buffer) noexcept;

    /** True while processSample leaves its input as it is: bypassed, no bypass ramp running. */
    bool isPassingThrough() const noexcept              { return ! wetGain.isSmoothing() && bypassParam->get(); }

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** Designs and installs a new cascade from the current settings. */
    void computeCoefficients();

    /** Enables the parameters that the selected type uses and disables the others. */
    void updateParameterUse();

    //==============================================================================
    /** The type the filter designs with now. */
    int getCurrentType() const;

    /** Magnitude of the newest cascade at a frequency (for views and tests). */
    double getMagnitudeForFrequency (double frequency) const;

    /** Number of cascades currently running (1 when no crossfade is in progress). */
    int getNumActiveCascades() const;

    /** Coefficient objects of the newest cascade, in processing order. */
    juce::Array<juce::dsp::IIR::Coefficients<float>::Ptr> getCurrentSections() const;

    juce::AudioParameterBool* bypassParam = nullptr;
    juce::AudioParameterBool* displayParam = nullptr;
    juce::AudioParameterChoice* typeParam = nullptr;
    juce::AudioParameterFloat* cutoffParam = nullptr;
    juce::AudioParameterFloat* slopeParam = nullptr;
    juce::AudioParameterFloat* qParam = nullptr;
    juce::AudioParameterFloat* gainParam = nullptr;
    juce::AudioParameterFloat* crossFadeTimeParam = nullptr;

private:
    /** One first- or second-order section run on both channels (transposed direct form II,
        the form JUCE's filters use). Its state is ours so that it can be flushed of denormals
        and NaN on every platform. */
    struct Stage
    {
        /** Takes a section's coefficients; the state stays. */
        void setCoefficients (const iirdesign::Section& section) noexcept;

        void resetState() noexcept;
        void flushState() noexcept;
        float processLeft (float x) noexcept   { return run (x, state[0]); }
        float processRight (float x) noexcept  { return run (x, state[1]); }

        /** processLeft and processRight over a run of both channels, with the coefficients and
            the state in locals (the samples could alias members): the same arithmetic. */
        void processBoth (float* left, float* right, int numSamples) noexcept
        {
           #if QZFX_LANES_SSE2
            // Left and right side by side in one vector (the upper two lanes idle at zero): the
            // same operations per channel, in half the instructions.
            using lanes::F4;
            const auto c0 = lanes::splat (b0), c1 = lanes::splat (b1), c2 = lanes::splat (b2),
                       d1 = lanes::splat (a1), d2 = lanes::splat (a2);
            F4 s0 { state[0][0], state[1][0], 0.0f, 0.0f }, s1 { state[0][1], state[1][1], 0.0f, 0.0f };

            const auto step = [&] (F4 x) noexcept
            {
                const auto y = c0 * x + s0;
                s0 = c1 * x - d1 * y + s1;
                s1 = c2 * x - d2 * y;
                return y;
            };

            int i = 0;

            // Four samples of each channel loaded and stored at once, paired lane by lane in between.
            for (; i + 4 <= numSamples; i += 4)
            {
                const auto zero = _mm_setzero_ps();
                const auto l = _mm_loadu_ps (left + i), r = _mm_loadu_ps (right + i);
                const auto low = _mm_unpacklo_ps (l, r), high = _mm_unpackhi_ps (l, r);
                const auto y0 = (__m128) step ((F4) _mm_movelh_ps (low, zero));
                const auto y1 = (__m128) step ((F4) _mm_movehl_ps (zero, low));
                const auto y2 = (__m128) step ((F4) _mm_movelh_ps (high, zero));
                const auto y3 = (__m128) step ((F4) _mm_movehl_ps (zero, high));
                const auto first = _mm_movelh_ps (y0, y1), second = _mm_movelh_ps (y2, y3);
                _mm_storeu_ps (left + i, _mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)));
                _mm_storeu_ps (right + i, _mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
            }

            for (; i < numSamples; ++i)
            {
                const F4 x { left[i], right[i], 0.0f, 0.0f };
                const auto y = c0 * x + s0;
                s0 = c1 * x - d1 * y + s1;
                s1 = c2 * x - d2 * y;
                left[i] = y[0];
                right[i] = y[1];
            }

            state[0][0] = s0[0];
            state[0][1] = s1[0];
            state[1][0] = s0[1];
            state[1][1] = s1[1];
           #else
            const auto c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
            auto l0 = state[0][0], l1 = state[0][1], r0 = state[1][0], r1 = state[1][1];

            // Both channels in one loop: two independent recursions keep the pipeline busy.
            for (int i = 0; i < numSamples; ++i)
            {
                const auto xl = left[i], xr = right[i];
                const auto yl = c0 * xl + l0;
                const auto yr = c0 * xr + r0;
                l0 = c1 * xl - d1 * yl + l1;
                r0 = c1 * xr - d1 * yr + r1;
                l1 = c2 * xl - d2 * yl;
                r1 = c2 * xr - d2 * yr;
                left[i] = yl;
                right[i] = yr;
            }

            state[0][0] = l0;
            state[0][1] = l1;
            state[1][0] = r0;
            state[1][1] = r1;
           #endif
        }

        iirdesign::Section section;     // what the coefficients below came from
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float state[2][2] {};

    private:
        float run (float x, float* s) noexcept
        {
            const auto y = b0 * x + s[0];
            s[0] = b1 * x - a1 * y + s[1];
            s[1] = b2 * x - a2 * y;
            return y;
        }
    };

    /** stage.processBoth, built for the wide target where the processor has it (the same
        arithmetic in shorter instructions). */
    static void processStage (Stage& stage, float* left, float* right, int numSamples) noexcept;

    /** stages in series over a run, as processStage on each in turn: the same arithmetic. */
    static void processStagesInSeries (Stage* const* stages, int numStages, float* left, float* right, int numSamples) noexcept;
    static void processLockedInSeries (IIRFilter* const* filters, int numFilters, int numLocked, juce::AudioBuffer<float>& buffer) noexcept;

    /** The steady single section of this filter, or null where processSamples does more. */
    Stage* soleSteadyStage() noexcept;

    /** A cascade with room for the longest design, so that a new design is written into a
        chain made beforehand instead of allocated. */
    struct Chain
    {
        double sampleRate = 44100.0;
        int numStages = 0;
        std::array<Stage, (size_t) iirdesign::maximumSections> stages;

        /** Takes the cascade's sections; the state of stages already running stays. */
        void setCascade (const iirdesign::Cascade&) noexcept;
        iirdesign::Cascade getCascade() const noexcept;
        void prepare (const juce::dsp::ProcessSpec&) noexcept;
        void resetState() noexcept;
        void flushState() noexcept;
        void process (const float* inL, const float* inR, float* outL, float* outR, int numSamples) noexcept;
        void processPair (float& l, float& r) noexcept;
    };

    /** The most cascades running at once. A change while all of them run rewrites the newest
        one in place instead of starting another. */
    static constexpr size_t maximumChains = 16;

    struct CrossfadeState
    {
        juce::CriticalSection lock; // recursive and priority-inheriting
        bool prepared = false;
        juce::dsp::ProcessSpec spec { 44100.0, 0, 2 };
        double crossfadeSeconds = 0.01;
        float crossfadeStep = 1.0f;
        std::vector<Chain*> chains;                  // index 0 the newest; room for maximumChains
        std::vector<float> fades;                    // fades[i]: position of chain i over chain i + 1
        bool newestHeard = false;
        juce::AudioBuffer<float> inputCopy;
        juce::AudioBuffer<float> scratch;
        // Every chain, made once with the filter: running ones are in chains, the others in spare.
        std::vector<Chain> storage;
        std::vector<Chain*> spare;
    };

    iirdesign::Cascade designCascade() const noexcept;
    void installChain (const iirdesign::Cascade&) noexcept;
    void resetChains() noexcept;
    void retireChain (size_t index) noexcept;
    void ensureWorkBuffers (int numSamples);
    float nextWetGain() noexcept;

    double sampleRate = 44100.0;
    int options = 0;
    juce::Array<int> allowedTypes;
    juce::dsp::ProcessSpec processSpec { 44100.0, 0, 2 };
    bool isPrepared = false;
    CrossfadeState crossfade;
    juce::LinearSmoothedValue<float> wetGain { 1.0f };
    juce::AudioBuffer<float> dryBuffer;

public:
    /** Lets posted calls detect that the filter is gone; cleared first in the destructor, under
        postedCallLock. */
    juce::WeakReference<IIRFilter>::Master masterReference;
    PostedCallLock postedCallLock;

private:
    friend class juce::WeakReference<IIRFilter>;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IIRFilter)
};

} // namespace qzfx
