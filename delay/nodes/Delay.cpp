/*
 * A stereo feedback delay node. It keeps a 25-second line and reads it through a CrossfadeList of
 * taps, so a change of delay time fades in rather than clicking. The loop has ping-pong cross-feed
 * and a high-pass and low-pass filter pair, and when outputLead is above zero the output can read
 * at a second delay. processEchoes picks a per-sample path, with ramps and tap crossfades, or a
 * chunked settled path when there is one tap and no ramp. Two paired delays may leave one chunk's
 * filtering pending, so that the partner filters both in one pass; finishPending at the block
 * edges and on re-pairing completes any leftover.
 */
#include "delay/nodes/Delay.h"

#include "fx/core/BlockScan.h"
#include "fx/processor/DspParameter.h"
#include "fx/core/LaneVectors.h"
#include "fx/processor/ParameterFunctions.h"
#include "fx/core/ApproximatelyEqual.h"

#include <cmath>

namespace qzfx
{

namespace
{
// The multiplier's range, mapped logarithmically by multiplierRange.
constexpr float minimumMultiplier = 0.25f, maximumMultiplier = 4.0f;
// Shorter delays go sample by sample: chunks that short cost more than they save.
constexpr int minimumChunk = 16;

/** The settled loop's arithmetic for one sample, in the per-sample loop's order and grouping;
    d is the echo read for it, replaced by what the line takes in. */
struct SteadyMix
{
    float fb, pp, rg;

    forcedinline void feed (float& inL, float& inR, float& dL, float& dR) const noexcept
    {
        // Worked cases. With pp 0, wL = fb * (inL + dL) and wR = fb * (inR + dR), plain stereo
        // feedback. With pp 1, wL = fb * (mono input + dR) and wR = dL, so the left echo crosses
        // to the right without feedback scaling.
        const auto wL = fb * (1.0f - pp) * (inL + dL) + fb * pp * ((inL + inR) * 0.5f + dR);
        const auto wR = fb * (1.0f - pp) * (inR + dR) + pp * dL;
        const auto echoL = dL, echoR = dR;
        dL = wL;
        dR = wR;
        // The buffer samples become the echo, with the right one scaled by rg. The line slots now
        // hold the feed to write.
        inL = echoL;
        inR = echoR * rg;
    }

    /** What the line takes in, from the filtered feed. */
    forcedinline void store (float& dL, float& dR, float filteredL, float filteredR, float wR) const noexcept
    {
        // Anything at or below silenceLevel in magnitude is stored as zero, as the per-sample
        // loop's keep does. The right side stores pp parts of the unfiltered wR, so with pp 1 the
        // crossed echo skips the filters.
        dL = keepOrZero (filteredL, std::abs (filteredL) > Delay::silenceLevel);
        const auto r = pp * wR + (1.0f - pp) * filteredR;
        dR = keepOrZero (r, std::abs (r) > Delay::silenceLevel);
    }
};

// In lanes of eight over blocks the compiler may take as separate, so that it vectorises.
constexpr int mixLanes = 8;

/** What the line takes in over a chunk, from its filtered feed (dr holds the unfiltered right). */
[[gnu::always_inline]] inline void storeFeed (const SteadyMix& mix, float* __restrict dl, float* __restrict dr,
                                              const float* __restrict fr, int count) noexcept
{
    int i = 0;

    // A fixed inner trip count of eight lets the compiler vectorise; the tail loop takes what is
    // left one sample at a time.
    for (; i + mixLanes <= count; i += mixLanes)
        for (int lane = 0; lane < mixLanes; ++lane)
            mix.store (dl[i + lane], dr[i + lane], dl[i + lane], fr[i + lane], dr[i + lane]);

    for (; i < count; ++i)
        mix.store (dl[i], dr[i], dl[i], fr[i], dr[i]);
}

juce::NormalisableRange<float> multiplierRange()
{
    return { minimumMultiplier, maximumMultiplier,
             [] (float s, float e, float p) { return logRangeFrom0To1 (s, e, p); },
             [] (float s, float e, float v) { return logRangeTo0To1 (s, e, v); } };
}

juce::AudioParameterFloatAttributes multiplierAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withLabel ("%")
        .withStringFromValueFunction ([] (float v, int length) { return formatTwoDecimals (v * 100.0f, length); })
        .withValueFromStringFunction ([] (const juce::String& text) { return percentTextToValue (text); });
}
} // namespace

Delay::Delay()
    : ProcessorWithBypass (1, 1),
      hpf (juce::Array<int> { IIRFilter::HighPassButterworth }),
      lpf (juce::Array<int> { IIRFilter::LowPassButterworth }),
      time (*this, "Delay"),
      multiplier (new qzfx::DspParameter<juce::AudioParameterFloat> ({ "delayTimeMultiplier", 1 }, "Delay Time Multiplier",
                                                 multiplierRange(), 1.0f, multiplierAttributes())),
      feedback (new qzfx::DspParameter<juce::AudioParameterFloat> ({ "feedback", 1 }, "Feedback", juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f,
                                               juce::AudioParameterFloatAttributes().withStringFromValueFunction (
                                                   [] (float v, int length) { return formatThreeDecimals (v, length); }))),
      pingPong (new qzfx::DspParameter<juce::AudioParameterBool> ({ "pingPong", 1 }, "Ping Pong", false)),
      rightGain (makeLogRangeParameter ({ "rightGain", 1 }, "Right channel gain adjustment", makeDecibelAttributes(),
                                        0.25118864f, 3.981072f, 1.0f)),
      outputLead (new qzfx::DspParameter<juce::AudioParameterFloat> ({ "outputLead", 1 }, "Output Lead", juce::NormalisableRange<float> (0.0f, 10.0f), 0.0f,
                                                 juce::AudioParameterFloatAttributes().withLabel ("ms").withStringFromValueFunction (
                                                     [] (float v, int length) { return formatTwoDecimals (v, length); })))
{
    hpf.setName ("hpf");
    lpf.setName ("lpf");
    taps.setFadeTime (0.01);

    addParameter (multiplier);
    addParameter (feedback);
    addParameter (pingPong);
    addParameter (rightGain);
    addParameter (outputLead);

    // Only the three ramped parameters are listened to; the multiplier and outputLead are read
    // afresh each block.
    for (auto* p : std::initializer_list<juce::AudioProcessorParameter*> { feedback, pingPong, rightGain })
        p->addListener (this);

    // The ramps start at the parameters' values, so the first block does not glide from zero.
    feedbackRamp.jumpTo (feedback->get());
    rightGainRamp.jumpTo (rightGain->get());
    pingPongRamp.jumpTo (pingPong->get() ? 1.0f : 0.0f);
}

Delay::~Delay()
{
    // The graph deletes its nodes together: nothing is processed any more.
    if (partner != nullptr)
        partner->partner = nullptr;

    for (auto* p : std::initializer_list<juce::AudioProcessorParameter*> { feedback, pingPong, rightGain })
        p->removeListener (this);
}

//==============================================================================
void Delay::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedParentLock lock (*this);
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);
    sampleRate = newSampleRate;

    // The ramps last 10 ms for feedback and right gain and 100 ms for ping-pong: at 48 kHz, 480
    // and 4800 samples.
    const auto rampLength = (int) std::floor (0.01 * sampleRate);
    feedbackRamp.setLength (rampLength);
    rightGainRamp.setLength (rampLength);
    pingPongRamp.setLength ((int) std::floor (0.1 * sampleRate));

    // A 25-second line, 1,200,000 samples at 48 kHz; it is reallocated only when the length
    // changes.
    const auto newLength = (int) std::ceil (25.0 * sampleRate);
    if (newLength != lineLength)
    {
        lineLength = newLength;
        line.setMaximumDelay (lineLength);
    }

    hpf.prepareToPlay (sampleRate, maximumBlockSize);
    lpf.prepareToPlay (sampleRate, maximumBlockSize);
    taps.prepare (sampleRate, maximumBlockSize);
    // The work buffers hold one block, at least one sample. runsUnbypassed takes a non-empty
    // echoLeft to mean prepared.
    echoLeft.assign ((size_t) juce::jmax (1, maximumBlockSize), 0.0f);
    echoRight.assign ((size_t) juce::jmax (1, maximumBlockSize), 0.0f);
    filteredRight.assign ((size_t) juce::jmax (1, maximumBlockSize), 0.0f);
    leadLeft.assign ((size_t) juce::jmax (1, maximumBlockSize), 0.0f);
    leadRight.assign ((size_t) juce::jmax (1, maximumBlockSize), 0.0f);
    reset();
}

void Delay::reset()
{
    const ScopedParentLock lock (*this);
    line.clear();
    // Any pending chunk is dropped rather than written, since the line has just been cleared.
    pendingLength = 0;
    hpf.reset();
    lpf.reset();
    feedbackRamp.jumpTo (feedback->get());
    rightGainRamp.jumpTo (rightGain->get());
    pingPongRamp.jumpTo (pingPong->get() ? 1.0f : 0.0f);
    taps.reset();
}

void Delay::setName (const juce::String& newName)
{
    ProcessorWithBypass::setName (newName);
    hpf.setName (newName + ".hpf");
    lpf.setName (newName + ".lpf");
}

void Delay::pairWith (Delay* other)
{
    const ScopedParentLock lock (*this);

    if (partner == other)
        return;

    // What either left to the other is finished first.
    finishPending();

    if (partner != nullptr)
    {
        partner->finishPending();
        partner->partner = nullptr;
    }

    // Pairing with itself leaves this node unpaired.
    partner = other != this ? other : nullptr;

    if (partner != nullptr)
    {
        // The new partner first drops its own old partner, finishing any pending chunk, and only
        // then links back to this node.
        partner->pairWith (nullptr);
        partner->partner = this;
    }
}

juce::Array<Processor*> Delay::getChildProcessors()
{
    return { &hpf, &lpf };
}

void Delay::setPositionInfo (const juce::AudioPlayHead::PositionInfo& position)
{
    const ScopedParentLock lock (*this);
    // The children by name: the base would build the child list, an allocation every block.
    hpf.setPositionInfo (position);
    lpf.setPositionInfo (position);
    DelayTimeParameters::updateTempo (position, tempo);
}

void Delay::parameterValueChanged (int parameterIndex, float newValue)
{
    ProcessorWithBypass::parameterValueChanged (parameterIndex, newValue);
    const ScopedParentLock lock (*this);

    // The index picks which ramp glides to the new value; other parameters only reach the base.
    if (parameterIndex == feedback->getParameterIndex())
        feedbackRamp.setTarget (feedback->get());
    else if (parameterIndex == rightGain->getParameterIndex())
        rightGainRamp.setTarget (rightGain->get());
    else if (parameterIndex == pingPong->getParameterIndex())
        pingPongRamp.setTarget (pingPong->get() ? 1.0f : 0.0f);
}

float Delay::getCurrentDelay() const noexcept
{
    // Taken under the list's lock because updateDelayTime may add a tap on the audio thread.
    const juce::ScopedLock sl (taps.getLock());
    return taps.getNumItems() > 0 ? taps.getItem (0).delay : 0.0f;
}

//==============================================================================
void Delay::updateDelayTime() noexcept
{
    const auto seconds = time.computeSeconds (tempo);
    // The delay in samples is rate times seconds times the multiplier. Example: 48 kHz, 0.25 s and
    // a multiplier of 2 give 24000.
    auto delay = (float) (sampleRate * seconds * (double) multiplier->get());

    // A non-finite result keeps the current tap unchanged.
    if (! std::isfinite (delay))
        return;

    // Clamped to 1 through lineLength - 1 samples, so every read stays within the line.
    delay = juce::jlimit (1.0f, (float) (lineLength - 1), delay);

    const juce::ScopedLock sl (taps.getLock());

    // An unchanged delay adds no tap, so a steady time does not restart the crossfade every block.
    if (taps.getNumItems() > 0 && approximatelyEqual (taps.getItem (0).delay, delay))
        return;

    taps.add ({ delay });
}

bool Delay::runsUnbypassed() const noexcept
{
    // True only when fully unbypassed with no bypass ramp and prepared. A partner relies on this
    // to know that this node's next processBlockUnbypassed will run and finish its pending chunk.
    return ! isBypassRampRunning() && approximatelyEqual (getBypassAmount(), 0.0f) && ! echoLeft.empty();
}

// Inlined where it is called, within the widest vectors available there.
[[gnu::always_inline]] inline void Delay::writePending() noexcept
{
    const auto n = pendingLength;
    // Only pp matters to store, so feedback and right gain are given as zero; the ping-pong amount
    // is the one saved when the chunk was left.
    storeFeed ({ 0.0f, pendingPingPong, 0.0f }, echoLeft.data(), echoRight.data(), filteredRight.data(), n);
    line.writeBlock (echoLeft.data(), echoRight.data(), n);
    pendingLength = 0;
}

void Delay::finishPending() noexcept
{
    if (pendingLength == 0)
        return;

    // The pending feed is filtered first, then stored and written, all in the widest vector scope
    // available.
    lanes::runWidestAvailable ([this]() noexcept
    {
        IIRFilter::processSamplesInSeries (hpf, lpf, echoLeft.data(), filteredRight.data(), pendingLength);
        writePending();
    });
}

void Delay::processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedParentLock lock (*this);
    const juce::ScopedNoDenormals noDenormals;

    // A block left to the partner that it did not run.
    finishPending();
    processEchoes (buffer);

    // The partner's block, where this one could not take it along.
    if (partner != nullptr)
        partner->finishPending();
}

void Delay::processEchoes (juce::AudioBuffer<float>& buffer) noexcept
{
    updateDelayTime();

    // A buffer with fewer than two channels is left untouched; only the delay time was updated.
    if (buffer.getNumChannels() < 2)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    // Milliseconds to samples: 5 ms at 48 kHz is 240.
    leadSamples = (float) (outputLead->get() * 0.001 * sampleRate);
    const auto leading = leadSamples > 0.0f;

    // The loop's read, and the output's: the same read unless the output leads.
    const auto readTap = [this, leading] (Tap& tap)
    {
        const auto loop = line.read (tap.delay);
        return StereoSamplePair { loop, leading ? line.read (outputDelayFor (tap.delay)) : loop };
    };

    // What falls below the silence level leaves the loop (a NaN too), so that the echoes end in
    // exact silence instead of circling on for minutes far below hearing.
    const auto keep = [] (float x) { return std::abs (x) > silenceLevel ? x : 0.0f; };
    const auto n = buffer.getNumSamples();

    // Filters switched off stay off for the block: their bypass waits for the processing lock.
    const auto filtering = ! (hpf.isPassingThrough() && lpf.isPassingThrough());

    // One per-sample loop serves both the ramped and the fixed paths. The lambdas supply the echo
    // and the gains, so the arithmetic stays the same in both.
    const auto run = [&] (auto&& nextEcho, auto&& nextFeedback, auto&& nextPingPong, auto&& nextRightGain)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto inL = left[i], inR = right[i];
            const auto echo = nextEcho();
            const auto& d = echo.first;
            const auto fb = nextFeedback();
            const auto pp = nextPingPong();

            const auto wL = fb * (1.0f - pp) * (inL + d.left) + fb * pp * ((inL + inR) * 0.5f + d.right);
            const auto wR = fb * (1.0f - pp) * (inR + d.right) + pp * d.left;

            auto filteredL = wL, filteredR = wR;

            if (filtering)
            {
                hpf.processSample (filteredL, filteredR);
                lpf.processSample (filteredL, filteredR);
            }

            // The right feed blends unfiltered and filtered by pp, as SteadyMix::store does.
            line.write (keep (filteredL), keep (pp * wR + (1.0f - pp) * filteredR));

            left[i] = echo.second.left;
            // Right gain scales only the output; the loop feeds on the unscaled echo.
            right[i] = echo.second.right * nextRightGain();
        }
    };

    // Settled needs samples and no running ramp, so the ramp targets hold for the whole block.
    const auto settled = n > 0 && ! (feedbackRamp.isRunning() || pingPongRamp.isRunning() || rightGainRamp.isRunning());

    // getSteadyItem returns a tap only when exactly one is left, and marks it mixed so that a
    // later add starts a fade.
    if (auto* tap = settled ? taps.getSteadyItem() : nullptr)
    {
        // One tap and no ramp: the read's weights and the gains hold for the whole block.
        const auto position = line.positionOf (tap->delay);
        const auto outputPosition = line.positionOf (outputDelayFor (tap->delay));
        const auto fb = feedbackRamp.getTargetValue();
        const auto pp = pingPongRamp.getTargetValue();
        const auto rg = rightGainRamp.getTargetValue();

        // A delay longer than the chunk: everything the chunk reads was written before it.
        const auto chunk = juce::jmin ((int) echoLeft.size(), position.whole, leading ? outputPosition.whole : position.whole);

        // Chunks shorter than minimumChunk, or positions the line cannot read as a block, fall
        // back to the per-sample loop with fixed values.
        if (chunk >= minimumChunk && line.canReadBlock (position) && (! leading || line.canReadBlock (outputPosition)))
        {
            // A block of one chunk may wait for the partner's, to be filtered beside it.
            const auto mayLeavePending = n <= chunk && filtering && partner != nullptr && partner->pendingLength == 0
                                         && partner->runsUnbypassed();

            for (int start = 0; start < n; start += chunk)
            {
                const auto length = juce::jmin (chunk, n - start);

                // Read before the chunk writes; the loop's echoes go out in its place.
                if (leading)
                    line.readBlock (outputPosition, leadLeft.data(), leadRight.data(), length);

                processSteadyChunk (left + start, right + start, length, position, fb, pp, rg, filtering, mayLeavePending);

                // The lead's samples replace the loop echoes that processSteadyChunk wrote into
                // the buffer, with right gain applied.
                if (leading)
                    for (int i = 0; i < length; ++i)
                    {
                        left[start + i] = leadLeft[(size_t) i];
                        right[start + i] = leadRight[(size_t) i] * rg;
                    }
            }

            return;
        }

        // Settled but too short for chunks: the read positions are computed once and the gains
        // stay fixed, without mixing taps.
        run ([&]
             {
                 const auto loop = line.read (position);
                 return StereoSamplePair { loop, leading ? line.read (outputPosition) : loop };
             },
             [fb] { return fb; }, [pp] { return pp; }, [rg] { return rg; });
        return;
    }

    // The general path: taps crossfade sample by sample and each ramp advances one step.
    run ([&] { return taps.mixNextSample (readTap); },
         [this] { return feedbackRamp.getNextValue(); },
         [this] { return pingPongRamp.getNextValue(); },
         [this] { return rightGainRamp.getNextValue(); });
}

void Delay::processSteadyChunk (float* left, float* right, int n, const StereoDelayBuffer::ReadPosition& position,
                                float fb, float pp, float rg, bool filtering, bool mayLeavePending) noexcept
{
    lanes::runWidestAvailable ([&]() noexcept
    {
        auto* echoL = echoLeft.data();
        auto* echoR = echoRight.data();
        // The whole chunk's echoes are read first; this is valid because the chunk is no longer
        // than the delay.
        line.readBlock (position, echoL, echoR, n);

        const SteadyMix mix { fb, pp, rg };
        constexpr int lanes = mixLanes;

        if (filtering)
        {
            // Nothing the chunk writes is read within it, so the feedback filters can take the whole
            // chunk's feed at once, each in its own pass: the same samples through the same states.
            auto* filteredR = filteredRight.data();

            const auto feed = [&mix] (float* __restrict l, float* __restrict r, float* __restrict dl, float* __restrict dr,
                                      float* __restrict fr, int count) noexcept
            {
                int i = 0;

                for (; i + lanes <= count; i += lanes)
                    for (int lane = 0; lane < lanes; ++lane)
                    {
                        mix.feed (l[i + lane], r[i + lane], dl[i + lane], dr[i + lane]);
                        // fr takes a copy of the unfiltered wR to be filtered in place, while dr
                        // keeps it unfiltered for store's ping-pong share.
                        fr[i + lane] = dr[i + lane];
                    }

                for (; i < count; ++i)
                {
                    mix.feed (l[i], r[i], dl[i], dr[i]);
                    fr[i] = dr[i];
                }
            };

            feed (left, right, echoL, echoR, filteredR, n);

            // The feed is computed but its filtering and write are deferred; pp is kept for
            // writePending's store.
            if (mayLeavePending)
            {
                pendingLength = n;
                pendingPingPong = pp;
                return;
            }

            // A partner chunk of the same length is filtered in the same pass, then its store and
            // write run here.
            if (partner != nullptr && partner->pendingLength == n)
            {
                // The partner's feed waits: both pairs of filters in one pass, then its store and write.
                auto& other = *partner;
                IIRFilter::processPairsInSeries (hpf, lpf, echoL, filteredR,
                                                 other.hpf, other.lpf, other.echoLeft.data(), other.filteredRight.data(), n);
                other.writePending();
            }
            else
            {
                IIRFilter::processSamplesInSeries (hpf, lpf, echoL, filteredR, n);
            }

            // The filtered left and right become what the line takes in.
            storeFeed (mix, echoL, echoR, filteredR, n);
        }
        else
        {
            const auto lanesOf = [&mix] (float* __restrict l, float* __restrict r, float* __restrict dl, float* __restrict dr, int count) noexcept
            {
                int i = 0;

                for (; i + lanes <= count; i += lanes)
                    for (int lane = 0; lane < lanes; ++lane)
                    {
                        mix.feed (l[i + lane], r[i + lane], dl[i + lane], dr[i + lane]);
                        // Without filters the feed is stored as its own filtered value.
                        mix.store (dl[i + lane], dr[i + lane], dl[i + lane], dr[i + lane], dr[i + lane]);
                    }

                for (; i < count; ++i)
                {
                    mix.feed (l[i], r[i], dl[i], dr[i]);
                    mix.store (dl[i], dr[i], dl[i], dr[i], dr[i]);
                }
            };

            lanesOf (left, right, echoL, echoR, n);
        }

        // The write comes after every read of the chunk, which keeps the chunk from reading its
        // own feed.
        line.writeBlock (echoL, echoR, n);
    });
}

} // namespace qzfx
