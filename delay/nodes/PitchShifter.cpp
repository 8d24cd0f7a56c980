#include "delay/nodes/PitchShifter.h"

#include "fx/core/LagrangeRingPoints.h"
#include "fx/core/LaneVectors.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/ParameterFunctions.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace qzfx
{

namespace
{
juce::AudioParameterFloatAttributes decimals (const juce::String& label, int places)
{
    if (places == 1)
        return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (
            [] (float value, int) { return juce::String (value, 1); });

    return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (
        [] (float value, int length) { return formatThreeDecimals (value, length); });
}
} // namespace

PitchShifter::PitchShifter() : ProcessorWithBypass (1, 1)
{
    using Range = juce::NormalisableRange<float>;

    delay = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "delay", 1 }, "Delay", Range (1.0f, 100.0f, 0.0f, 1.0f), 10.0f, decimals ("ms", 1));
    addParameter (delay);
    delay->addListener (this);

    shiftCoarse = new qzfx::DspParameter<juce::AudioParameterInt> ({ "shiftCoarse", 1 }, "Shift Coarse", -12, 12, 0,
                                               juce::AudioParameterIntAttributes().withLabel ("semitones"));
    addParameter (shiftCoarse);
    shiftCoarse->addListener (this);

    shiftFine = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "shiftFine", 1 }, "Shift Fine", Range (-0.5f, 0.5f, 0.0f, 1.0f), 0.0f,
                                               decimals ("semitones", 3));
    addParameter (shiftFine);
    shiftFine->addListener (this);

    grainSize = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "grainSize", 1 }, "Grain Size", Range (0.0f, 1.0f, 0.0f, 1.0f), 0.75f, decimals ({}, 3));
    addParameter (grainSize);
    grainSize->addListener (this);

    crossFade = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "crossFade", 1 }, "Grain Crossfade", Range (0.1f, 100.0f, 0.0f, 1.0f), 35.0f,
                                               decimals ("ms", 3));
    addParameter (crossFade);
    crossFade->addListener (this);
}

PitchShifter::~PitchShifter()
{
    for (auto* p : { (juce::AudioProcessorParameter*) delay, (juce::AudioProcessorParameter*) shiftCoarse,
                     (juce::AudioProcessorParameter*) shiftFine, (juce::AudioProcessorParameter*) grainSize,
                     (juce::AudioProcessorParameter*) crossFade })
        p->removeListener (this);
}

PitchShifter::Grain PitchShifter::makeGrain (double rate, float delayMs, int coarse, float fine, float grain, float crossFadeMs) noexcept
{
    Grain g;
    const auto ratio = std::pow (2.0f, ((float) coarse + fine) / 12.0f);
    const auto centre = (float) rate * delayMs / 1000.0f;
    const auto half = grain * centre;
    g.lo = centre - half;
    g.hi = centre + half;
    g.step = 1.0f - ratio;
    g.target = g.step < 0.0f ? g.hi : (g.step > 0.0f ? g.lo : centre);

    // A fade longer than the new tap's run through the window would restart and drop the fading
    // tap; shifting up, the fading tap must also stay at or above delay 0 until it is silent.
    double longest = std::numeric_limits<double>::max();
    const auto speed = std::abs ((double) g.step);

    if (speed > 0.0)
    {
        longest = std::floor (((double) g.hi - (double) g.lo) / speed);

        if (g.step < 0.0f)
            longest = juce::jmin (longest, std::floor ((double) g.lo / speed));
    }

    const auto wanted = (double) juce::roundToInt (rate * (double) crossFadeMs / 1000.0);
    g.crossfadeLength = (int) juce::jmax (1.0, juce::jmin (wanted, longest));
    return g;
}

void PitchShifter::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);

    const ScopedParentLock lock (*this);
    sampleRate = newSampleRate;
    const auto maxBlock = juce::jmax (1, maximumBlockSize);

    // One second plus one block of delay, as a JUCE line of that maximum holds: its size is the
    // maximum plus one, and the delay is clamped to the size less one.
    const auto lineSize = juce::jmax (4, (int) std::ceil (newSampleRate) + maxBlock + 1);
    maximumDelay = (float) (lineSize - 1);

    // A power of two that holds the four points of the longest read and a segment written ahead
    // of its reads.
    const auto ringLength = (int) juce::nextPowerOfTwo (lineSize + 4 + segmentLength);
    historyMask = ringLength - 1;

    for (auto& ring : history)
        ring.assign ((size_t) ringLength, 0.0f);

    reset();
}

void PitchShifter::reset()
{
    const ScopedParentLock lock (*this);

    for (auto& ring : history)
        std::fill (ring.begin(), ring.end(), 0.0f);

    writeIndex = 0;
    tapDelay = -1.0f;
    crossfading = false;
}

PitchShifter::ReadPosition PitchShifter::positionOf (float delaySamples) const noexcept
{
    // juce::dsp::DelayLine::setDelay with its Lagrange3rd adjustment, step for step.
    ReadPosition p;
    p.delay = juce::jlimit (0.0f, maximumDelay, delaySamples);
    p.whole = static_cast<int> (p.delay); // the floor: the clamped delay is not negative
    p.frac = p.delay - (float) p.whole;

    if (p.whole >= 1)
    {
        p.frac++;
        p.whole--;
    }

    p.weights = LagrangeWeights<float>::forFraction (p.frac);
    return p;
}

void PitchShifter::processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto numSamples = buffer.getNumSamples();
    buffer.setNotClear();

    if (numSamples <= 0 || buffer.getNumChannels() < 2 || history[0].empty())
        return;

    const auto grain = makeGrain (sampleRate, delay->get(), shiftCoarse->get(), shiftFine->get(), grainSize->get(), crossFade->get());
    crossfadeLength = grain.crossfadeLength;

    float* channels[] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    const float* rings[] = { history[0].data(), history[1].data() };
    float* ringWrites[] = { history[0].data(), history[1].data() };
    const auto mask = historyMask;

    // The sample written `whole` samples before the newest one and the three before it.
    const auto read = [mask] (const float* ring, int newest, const ReadPosition& p) noexcept
    {
        const auto i1 = newest - p.whole;
        return p.weights.interpolate (p.frac, ring[i1 & mask], ring[(i1 - 1) & mask], ring[(i1 - 2) & mask], ring[(i1 - 3) & mask]);
    };

    // A read at a delay of 0 or more moves the shared delay state there; a negative one reads
    // where the state stands. The state points at the position it stands on, copied back into
    // `line` when the block ends.
    ReadPosition tapPosition = line, fadingPosition = line;
    const ReadPosition* state = &line;

    const auto moveTo = [this, &state] (float delaySamples, ReadPosition& cached) noexcept
    {
        if (! (delaySamples >= 0.0f))
            return;

        if (juce::jlimit (0.0f, maximumDelay, delaySamples) != cached.delay)
            cached = positionOf (delaySamples);

        state = &cached;
    };

    // The running values in locals: the ring's stores could otherwise alias the members.
    auto tap = tapDelay, fading = fadingTapDelay;
    auto fadingOn = crossfading;
    auto counter = crossfadeCounter, newest = writeIndex;
    const auto fadeLength = crossfadeLength;

    // One sample, with everything the shifter can meet: fades, jumps, negative delays.
    const auto processSample = [&] (int i) noexcept
    {
        // A fade that a shorter new length overtook ends at full weight, not beyond it.
        const auto gNew = fadingOn ? juce::jmin (1.0f, (float) counter / (float) fadeLength) : 1.0f;
        const auto gOld = 1.0f - gNew;

        newest = (newest + 1) & mask;

        // Channel by channel, in the order the reads move the shared state: the fading tap (while
        // a crossfade runs), then the current one.
        for (int ch = 0; ch < 2; ++ch)
        {
            auto old = 0.0f;

            if (fadingOn)
            {
                moveTo (fading, fadingPosition);
                old = read (rings[ch], newest, *state);
            }

            moveTo (tap, tapPosition);
            const auto current = read (rings[ch], newest, *state);
            channels[ch][i] = gOld * old + gNew * current;
        }

        if (fadingOn)
        {
            fading += grain.step;

            if (++counter >= fadeLength)
                fadingOn = false;
        }

        tap += grain.step;

        if (tap < grain.lo || tap > grain.hi)
        {
            fadingOn = true;
            counter = 0;
            fading = tap;
            tap = grain.target;
        }
    };

    using namespace lanes;
    const auto lo = grain.lo, hi = grain.hi, step = grain.step;
    const auto inside = [lo, hi] (float t) noexcept { return ! (t < lo || t > hi); };
    auto pendingDelay = -1.0f;

    const auto settleState = [&]() noexcept
    {
        if (pendingDelay >= 0.0f && juce::jlimit (0.0f, maximumDelay, pendingDelay) != tapPosition.delay)
            tapPosition = positionOf (pendingDelay);

        pendingDelay = -1.0f;
    };

    // Each segment goes into the ring before it is read: no read reaches a sample written after
    // its own, and the ring is a segment longer than the longest read.
    const auto writeSegment = [&] (int start, int length) noexcept
    {
        const auto first = (newest + 1) & mask;
        const auto before = juce::jmin (length, mask + 1 - first);

        for (int ch = 0; ch < 2; ++ch)
        {
            std::memcpy (ringWrites[ch] + first, channels[ch] + start, sizeof (float) * (size_t) before);
            std::memcpy (ringWrites[ch], channels[ch] + start + before, sizeof (float) * (size_t) (length - before));
        }
    };

    // Width samples at once while no fade runs and the tap stays inside its window: the same
    // taps (the same float sums), positions and reads as sample by sample, lane by lane. False
    // (nothing done) where that does not hold.
    const auto readTaps = [&] (auto vectorType, int& i, int segmentEnd) noexcept
    {
        using F = decltype (vectorType);
        using I = IntsOf<F>;
        constexpr int width = widthOf<F>;

        if (fadingOn || ! (tap >= 0.0f) || i + width > segmentEnd)
            return false;

        // Each lane's tap (the running sum tap + step + step ...), and the one after the last.
        // Within a binade every sum adds the same rounded step, so the lanes are tap + n x that
        // step: taken so where each lane plus the step gives the next lane, as the running sum
        // does, otherwise summed one by one.
        F laneIndices {};
        for (int n = 0; n < width; ++n)
            laneIndices[n] = (float) n;

        const auto rounded = (tap + step) - tap;
        auto d = splatTo<F> (tap) + laneIndices * splatTo<F> (rounded);
        auto following = splatTo<F> (tap) + (laneIndices + splatTo<F> (1.0f)) * splatTo<F> (rounded);
        float last, next;

        if (! anyLane ((d + splatTo<F> (step)) != following) && d[0] == tap)
        {
            if (anyLane (following < splatTo<F> (lo) || following > splatTo<F> (hi)))
                return false;

            last = d[width - 1];
            next = following[width - 1];
        }
        else
        {
            last = next = tap;

            for (int n = 0; n < width; ++n)
            {
                d[n] = last = next;
                next += step;

                if (! inside (next))
                    return false;
            }
        }

        // positionOf, lane by lane.
        d = select (d < splatTo<F> (0.0f), splatTo<F> (0.0f), select (splatTo<F> (maximumDelay) < d, splatTo<F> (maximumDelay), d));
        auto whole = __builtin_convertvector (d, I);
        auto frac = d - __builtin_convertvector (whole, F);
        const auto nearer = whole >= 1; // -1 where true
        frac = select (nearer, frac + splatTo<F> (1.0f), frac);
        whole += nearer;
        const auto weights = LagrangeWeights<F>::forFraction (frac);

        I laneSteps {};
        for (int n = 0; n < width; ++n)
            laneSteps[n] = n + 1;

        const auto i1 = (splatIntTo<I> (newest) + laneSteps - whole) & mask;

        const LagrangeRingPoints<F, I> points (i1, whole, mask);

        for (int ch = 0; ch < 2; ++ch)
        {
            F v1, v2, v3, v4;
            points.load (rings[ch], v1, v2, v3, v4);

            // Without a fade: 0 x 0 + 1 x the read.
            const auto out = splatTo<F> (0.0f) + weights.interpolate (frac, v1, v2, v3, v4);
            std::memcpy (channels[ch] + i, &out, sizeof (out));
        }

        // The shared state stands where the last lane read; it is worked out when a read or the
        // block's end needs it.
        pendingDelay = last;
        state = &tapPosition;
        newest = (newest + width) & mask;
        tap = next;
        i += width;
        return true;
    };

    const auto wide = lanes::wideVectorsAvailable();

    lanes::runWidestAvailable ([&]() noexcept
    {
        int i = 0, segmentEnd = 0;

        while (i < numSamples)
        {
            if (i == segmentEnd)
            {
                segmentEnd = juce::jmin (numSamples, i + segmentLength);
                writeSegment (i, segmentEnd - i);
            }

            // No shift, no fade, the tap at rest inside its window: every read of the rest of the
            // segment takes the same position, so four neighbouring samples load as one vector, with
            // the same weights and sums as sample by sample.
            if (step == 0.0f && ! fadingOn && tap >= 0.0f && inside (tap) && i + 4 <= segmentEnd)
            {
                settleState();
                moveTo (tap, tapPosition);
                const auto& p = tapPosition;
                const auto weights = LagrangeWeights<F4> { splat (p.weights.c1), splat (p.weights.c2), splat (p.weights.c3), splat (p.weights.c4) };
                const auto frac = splat (p.frac);

                const auto wholeSamples = p.frac == 1.0f;

                // Where no read of the rest of the segment (in fours) wraps round the ring, the
                // run goes at once, eight samples at a time where the wide target runs: the same
                // reads and sums.
                const auto run = (segmentEnd - i) & ~3;
                const auto first = (newest + 1 - p.whole - 3) & mask;

                if (first + run + 3 <= mask + 1)
                {
                    const auto readRun = [&] (auto vectorType, int j) noexcept
                    {
                        using F = decltype (vectorType);
                        constexpr int width = widthOf<F>;
                        const auto w = LagrangeWeights<F> { splatTo<F> (p.weights.c1), splatTo<F> (p.weights.c2),
                                                            splatTo<F> (p.weights.c3), splatTo<F> (p.weights.c4) };
                        const auto f = splatTo<F> (p.frac);

                        for (; j + width <= run; j += width)
                        {
                            for (int ch = 0; ch < 2; ++ch)
                            {
                                // The oldest of the four points of the run's j-th read.
                                const auto* at = rings[ch] + first + j;
                                F v[4];
                                std::memcpy (&v[1], at + 2, sizeof (F));

                                if (wholeSamples)
                                {
                                    const auto out = v[1] + splatTo<F> (0.0f);
                                    std::memcpy (channels[ch] + i + j, &out, sizeof (out));
                                    continue;
                                }

                                std::memcpy (&v[0], at + 3, sizeof (F));
                                std::memcpy (&v[2], at + 1, sizeof (F));
                                std::memcpy (&v[3], at, sizeof (F));
                                const auto out = splatTo<F> (0.0f) + w.interpolate (f, v[0], v[1], v[2], v[3]);
                                std::memcpy (channels[ch] + i + j, &out, sizeof (out));
                            }
                        }

                        return j;
                    };

                    readRun (F4 {}, wide ? readRun (F8 {}, 0) : 0);
                    newest = (newest + run) & mask;
                    i += run;
                    continue;
                }

                for (; i + 4 <= segmentEnd; i += 4)
                {
                    // The seven samples the four reads span, from the oldest on.
                    const auto oldest = (newest + 1 - p.whole - 3) & mask;
                    const auto contiguous = oldest + 7 <= mask + 1;

                    for (int ch = 0; ch < 2; ++ch)
                    {
                        const auto* ring = rings[ch];
                        F4 v[4];

                        if (contiguous && wholeSamples)
                        {
                            // A whole-sample delay: the weights are -0, 1, 0, -0 and a finite
                            // read comes to its second point plus 0.
                            std::memcpy (&v[1], ring + oldest + 2, sizeof (F4));
                            const auto out = v[1] + splat (0.0f);
                            std::memcpy (channels[ch] + i, &out, sizeof (out));
                            continue;
                        }

                        if (contiguous)
                        {
                            std::memcpy (&v[0], ring + oldest + 3, sizeof (F4));
                            std::memcpy (&v[1], ring + oldest + 2, sizeof (F4));
                            std::memcpy (&v[2], ring + oldest + 1, sizeof (F4));
                            std::memcpy (&v[3], ring + oldest, sizeof (F4));
                        }
                        else
                        {
                            for (int back = 0; back < 4; ++back)
                                for (int n = 0; n < 4; ++n)
                                    v[back][n] = ring[(oldest + 3 - back + n) & mask];
                        }

                        const auto out = splat (0.0f) + weights.interpolate (frac, v[0], v[1], v[2], v[3]);
                        std::memcpy (channels[ch] + i, &out, sizeof (out));
                    }

                    newest = (newest + 4) & mask;
                }

                continue;
            }

            if ((wide && readTaps (lanes::F8 {}, i, segmentEnd)) || readTaps (lanes::F4 {}, i, segmentEnd))
                continue;

            settleState();
            processSample (i);
            ++i;
        }
    });

    settleState();
    tapDelay = tap;
    fadingTapDelay = fading;
    crossfading = fadingOn;
    crossfadeCounter = counter;
    writeIndex = newest;
    line = *state;
}

} // namespace qzfx
