#include "fx/nodes/Chorus.h"

#include "fx/core/LagrangeRingPoints.h"
#include "fx/core/LagrangeWeights.h"
#include "fx/core/LaneVectors.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/ParameterFunctions.h"

#include <cmath>
#include <cstring>

namespace qzfx
{

namespace
{
constexpr float delayRangeEnd = 100.0f;
constexpr float depthRangeEnd = 20.0f;

juce::AudioParameterFloatAttributes decimals (const juce::String& label, int places)
{
    return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (
        [places] (float v, int) { return juce::String (v, places); });
}

/** What a segment's vector reads share (see Chorus::processChannels). */
struct Reads
{
    float* const* samples;
    float* const* rings;
    int numChannels, w, mask;
    float maximumDelay;
    const float* startDelays;
    const float* delaySteps;
    int first;    // the first sample's place in the segment the delays ramp over
    int voices;
    float gain;
};

/** Samples from `i` on, widthOf<F> at a time, while a whole vector fits before `end`; returns
    where it stopped. Each position and its weights serve every channel. */
template <typename F>
[[gnu::always_inline]] inline int readVectors (const Reads& r, int i, int end) noexcept
{
    using namespace lanes;
    using I = IntsOf<F>;
    constexpr int width = widthOf<F>;

    F laneOffsets {};
    I laneSteps {};
    for (int j = 0; j < width; ++j)
    {
        laneOffsets[j] = (float) j;
        laneSteps[j] = j;
    }

    // In locals: the stores into the samples could otherwise alias the floats.
    const auto upper = splatTo<F> (r.maximumDelay);
    const auto gain = r.gain;
    const auto scale = splatTo<F> (gain);

    for (; i + width <= end; i += width)
    {
        // Whole numbers below 2^24: the sum is exact, (float) (i + j) lane by lane.
        const auto offsets = splatTo<F> ((float) (r.first + i)) + laneOffsets;
        const auto writes = splatIntTo<I> (r.w + i) + laneSteps;
        F sums[2] { splatTo<F> (0.0f), splatTo<F> (0.0f) };

        for (int k = 0; k < r.voices; ++k)
        {
            auto d = splatTo<F> (r.startDelays[k]) + splatTo<F> (r.delaySteps[k]) * offsets;
            d = select (d < splatTo<F> (0.0f), splatTo<F> (0.0f), select (upper < d, upper, d));

            auto whole = __builtin_convertvector (d, I);
            auto fraction = d - __builtin_convertvector (whole, F);
            const auto nearer = whole >= 1; // -1 where true
            fraction = select (nearer, fraction + splatTo<F> (1.0f), fraction);
            whole += nearer;

            const auto i1 = (writes - whole) & r.mask;
            const auto weights = LagrangeWeights<F>::forFraction (fraction);

            const LagrangeRingPoints<F, I> points (i1, whole, r.mask);

            for (int c = 0; c < r.numChannels; ++c)
            {
                F v1, v2, v3, v4;
                points.load (r.rings[c], v1, v2, v3, v4);
                sums[c] += weights.interpolate (fraction, v1, v2, v3, v4);
            }
        }

        for (int c = 0; c < r.numChannels; ++c)
        {
            // Voices in unison: one read stands for all three, summed (0 + v + v + v rounds as 3 v).
            if (r.voices == 1)
                sums[c] *= splatTo<F> ((float) Chorus::numVoices);

            if (gain != 1.0f)
                sums[c] *= scale;

            std::memcpy (r.samples[c] + i, &sums[c], sizeof (F));
        }
    }

    return i;
}
} // namespace

Chorus::Chorus() : ProcessorWithBypass (1, 1)
{
    using Range = juce::NormalisableRange<float>;

    delay = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "delay", 1 }, "Delay", Range (0.0f, delayRangeEnd, 0.0f, 0.30102998f), 30.0f, decimals ("ms", 2));
    depth = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "depth", 1 }, "Depth", Range (0.0f, depthRangeEnd, 0.0f, 0.30102998f), 1.0f, decimals ("ms", 2));
    stereoPhase = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "stereoPhase", 1 }, "Stereo Phase", Range (-180.0f, 180.0f, 0.0f, 1.0f), 45.0f,
                                                 decimals ("degrees", 2));
    addParameter (delay);
    addParameter (depth);
    addParameter (stereoPhase);

    for (int k = 0; k < numVoices; ++k)
    {
        lfoFrequencies[k] = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "lfoFreq" + juce::String (k), 1 },
                                                          "Voice " + juce::String (k + 1) + " LFO frequency",
                                                          Range (0.0f, 10.0f, 0.0f, 0.30102998f), (float) (k + 1) * 0.5f, decimals ("Hz", 3));
        addParameter (lfoFrequencies[k]);
    }

    outputGain = makeLogRangeParameter ({ "outputGain", 1 }, "Output Gain", makeDecibelAttributes(), 0.003981071f, 15.848933f, 1.0f);
    addParameter (outputGain);
    outputGain->addListener (this);
}

Chorus::~Chorus()
{
    outputGain->removeListener (this);
}

void Chorus::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);

    const ScopedParentLock lock (*this);
    sampleRate = newSampleRate;
    maximumDelay = (float) ((int) std::ceil ((delayRangeEnd + depthRangeEnd) / 1000.0 * newSampleRate) + 8);

    // A power of two that holds the longest delay, the three samples the read reaches past it
    // and a segment written ahead of its reads.
    const auto ringLength = (int) juce::nextPowerOfTwo ((int) maximumDelay + 4 + segmentLength);
    ringMask = ringLength - 1;

    for (auto& ring : rings)
        ring.assign ((size_t) ringLength, 0.0f);

    outputGainRamp.setLength ((int) std::floor (newSampleRate * 0.01));
    outputGainRamp.jumpToTarget();
    reset();
}

void Chorus::reset()
{
    const ScopedParentLock lock (*this);

    for (int c = 0; c < 2; ++c)
    {
        std::fill (rings[c].begin(), rings[c].end(), 0.0f);
        writeIndex[c] = 0;
    }

    for (auto& p : lfoPhases)
        p = 0.0;

    segment = {};
    segmentPosition = 0;

    outputGainRamp.jumpTo (outputGain->get());
}

void Chorus::parameterValueChanged (int parameterIndex, float newValue)
{
    ProcessorWithBypass::parameterValueChanged (parameterIndex, newValue);

    if (parameterIndex == outputGain->getParameterIndex())
        setRampTargetFromParameter (outputGainRamp, outputGain->get());
}

float Chorus::voiceDelay (double phase, double delayMs, double depthMs) const noexcept
{
    const auto samples = (float) (((std::sin (phase) * 0.5 + 0.5) * depthMs + delayMs) * (sampleRate / 1000.0));
    return juce::jlimit (0.0f, maximumDelay, samples);
}

void Chorus::processChannels (float* const* samples, int numChannels, int numSamples, int firstChannel,
                              const float (&startDelays)[numVoices], const float (&delaySteps)[numVoices], int first, int voices,
                              bool wide, float gain) noexcept
{
    using namespace lanes;

    const auto mask = ringMask;
    const auto w = writeIndex[firstChannel];
    float* channelRings[2] {};

    // The segment goes into the ring first. The ring is a segment longer than the longest read
    // reaches, so no read below meets a sample written after its own.
    for (int c = 0; c < numChannels; ++c)
    {
        auto* ring = channelRings[c] = rings[firstChannel + c].data();
        const auto before = juce::jmin (numSamples, mask + 1 - w);
        const auto* from = samples[c];

        // Four at a time, then plain loops: a segment is too short for a library copy's call
        // to pay.
        int j = 0;
        for (; j + 4 <= before; j += 4)
            std::memcpy (ring + w + j, from + j, sizeof (lanes::F4));

        for (; j < before; ++j)
            ring[w + j] = from[j];

        for (; j < numSamples; ++j)
            ring[j - before] = from[j];
    }

    // JUCE's Lagrange3rd delay line: the four points start one sample nearer than the whole
    // delay, so that the fraction lies between 1 and 2.
    const auto read = [&] (const float* ring, int i, int k) noexcept
    {
        const auto delaySamples = juce::jlimit (0.0f, maximumDelay, startDelays[k] + delaySteps[k] * (float) (first + i));
        auto whole = (int) delaySamples;
        auto fraction = delaySamples - (float) whole;

        if (whole >= 1)
        {
            fraction += 1.0f;
            --whole;
        }

        const auto i1 = (w + i - whole) & mask;
        const auto v1 = ring[i1];
        const auto v2 = ring[(i1 - 1) & mask];
        const auto v3 = ring[(i1 - 2) & mask];
        const auto v4 = ring[(i1 - 3) & mask];

        return LagrangeWeights<float>::forFraction (fraction).interpolate (fraction, v1, v2, v3, v4);
    };

    // Eight samples at a time where the wide target runs, then four: the same arithmetic in
    // each lane as the read above.
    const Reads reads { samples, channelRings, numChannels, w, mask, maximumDelay, startDelays, delaySteps, first, voices, gain };
    auto i = wide ? readVectors<lanes::F8> (reads, 0, numSamples) : 0;
    i = readVectors<lanes::F4> (reads, i, numSamples);

    for (; i < numSamples; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            float sum = 0.0f;

            for (int k = 0; k < voices; ++k)
                sum += read (channelRings[c], i, k);

            const auto out = voices == 1 ? sum * (float) numVoices : sum;
            samples[c][i] = gain != 1.0f ? out * gain : out;
        }
    }

    for (int c = 0; c < numChannels; ++c)
        writeIndex[firstChannel + c] = (w + numSamples) & mask;
}

void Chorus::beginSegment (const double (&increments)[numVoices], double d, double w, double phi) noexcept
{
    constexpr auto twoPi = juce::MathConstants<double>::twoPi;

    // Voices at one frequency and one phase read the same delays: one of them is read (a tape
    // wow runs three voices in unison).
    bool unison = true;
    for (int k = 1; k < numVoices; ++k)
        unison = unison && increments[k] == increments[0] && lfoPhases[k] == lfoPhases[0];

    auto& seg = segment;
    seg.voices = unison ? 1 : numVoices;

    // Each voice's delay at the segment's two ends, ramped in between. A segment starts where
    // the last one ended: its delays are the last end's, unless the phase wrapped there (then
    // the sine is taken again at the wrapped phase).
    for (int k = 0; k < numVoices; ++k)
    {
        const auto endPhase = lfoPhases[k] + increments[k] * (double) segmentLength;

        if (unison && k > 0)
        {
            seg.startLeft[k] = seg.startLeft[0];
            seg.stepLeft[k] = seg.stepLeft[0];
            seg.startRight[k] = seg.startRight[0];
            seg.stepRight[k] = seg.stepRight[0];
            seg.continues[k] = false;   // out of unison, the voice starts from its own sine
            lfoPhases[k] = lfoPhases[0];
            continue;
        }

        // Without a stereo offset both sides take the same sines.
        seg.startLeft[k] = seg.continues[k] ? seg.endLeft[k] : voiceDelay (lfoPhases[k], d, w);
        seg.startRight[k] = seg.continues[k] ? seg.endRight[k] : (phi == 0.0 ? seg.startLeft[k] : voiceDelay (lfoPhases[k] + phi, d, w));
        seg.endLeft[k] = voiceDelay (endPhase, d, w);
        seg.endRight[k] = phi == 0.0 ? seg.endLeft[k] : voiceDelay (endPhase + phi, d, w);
        seg.stepLeft[k] = (seg.endLeft[k] - seg.startLeft[k]) / (float) segmentLength;
        seg.stepRight[k] = (seg.endRight[k] - seg.startRight[k]) / (float) segmentLength;
        // fmod gives back a phase below a turn as it is: only a wrap needs the call.
        lfoPhases[k] = std::abs (endPhase) < twoPi ? endPhase : std::fmod (endPhase, twoPi);
        seg.continues[k] = lfoPhases[k] == endPhase;
    }
}

void Chorus::processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto n = buffer.getNumSamples();
    buffer.setNotClear();

    if (n <= 0 || buffer.getNumChannels() < 2 || rings[0].empty())
        return;

    const auto d = (double) delay->get();
    const auto w = (double) depth->get();
    const auto phi = (double) stereoPhase->get() * juce::MathConstants<double>::pi / 180.0;
    constexpr auto twoPi = juce::MathConstants<double>::twoPi;

    double increments[numVoices];
    for (int k = 0; k < numVoices; ++k)
        increments[k] = twoPi * (double) lfoFrequencies[k]->get() / sampleRate;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    // A settled output gain goes onto each sample as it is stored, as the gain's own pass would
    // (which leaves a gain of 1 out and clears for a gain of 0).
    outputGainRamp.takePostedTarget();
    const auto target = outputGainRamp.getTargetValue();
    const auto folded = ! outputGainRamp.isRunning() && target != 1.0f && target != 0.0f && buffer.getNumChannels() == 2;
    const auto gain = folded ? target : 1.0f;

    // The segments built for the wide target where the processor has it.
    const auto wide = lanes::wideVectorsAvailable();
    lanes::runWidestAvailable ([&]() noexcept
    {
        // Segments are counted from the last reset, not from the block's start, so that the
        // delays ramp between the same points whatever the host's block sizes: a block that
        // ends inside a segment leaves the rest of it to the next.
        for (int start = 0; start < n;)
        {
            if (segmentPosition == 0)
                beginSegment (increments, d, w, phi);

            const auto m = juce::jmin (segmentLength - segmentPosition, n - start);
            float* both[] = { left + start, right + start };
            const auto& seg = segment;
            bool sameDelays = writeIndex[0] == writeIndex[1];

            for (int k = 0; k < seg.voices; ++k)
                sameDelays = sameDelays && seg.startLeft[k] == seg.startRight[k] && seg.stepLeft[k] == seg.stepRight[k];

            if (sameDelays)
            {
                processChannels (both, 2, m, 0, seg.startLeft, seg.stepLeft, segmentPosition, seg.voices, wide, gain);
            }
            else
            {
                processChannels (both, 1, m, 0, seg.startLeft, seg.stepLeft, segmentPosition, seg.voices, wide, gain);
                processChannels (both + 1, 1, m, 1, seg.startRight, seg.stepRight, segmentPosition, seg.voices, wide, gain);
            }

            segmentPosition = (segmentPosition + m) % segmentLength;
            start += m;
        }
    });

    if (! folded)
        outputGainRamp.applyGain (buffer, n);
}

} // namespace qzfx
