// The reverb's kernels: the block-mode network run node by node over whole chunks, with the
// arithmetic of the per-sample path (AlgorithmicReverbProcessing.cpp) kept operation for
// operation, so that both render the same samples. A delay reads a whole stretch of its ring
// before it writes any of it (stretches no longer than the delay allows), and only what is truly
// recursive (the damping filter and the feedback) stays a loop over samples. How they run while
// fields are smoothed is in AlgorithmicReverbSmoothedKernels.cpp.

#include "fx/core/ApproximatelyEqual.h"
#include "fx/core/HotPath.h"
#include "fx/core/LagrangeWeights.h"
#include "fx/core/LaneVectors.h"
#include "fx/reverb/AlgorithmicReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace qzfx
{

namespace
{
    // Runs the reverb's node tree over blocks of stereo samples. processNodeKernel dispatches each
    // node. A group's kernel first scales its input and takes a feedforward copy
    // (beginGroupKernel). It then runs its children, in place when they are in series, or from a
    // saved input into a cleared, summed pair when they are in parallel. It finishes with
    // pre-feedback gain, damping, feedforward and output gain (endGroupKernel). A delay goes
    // through runDelayKernel: for a modulated delay, computeModulatedReads first fills per-sample
    // whole and fractional delays, then runDelayStretches splits the block into stretches, reads
    // each stretch in bulk and only then writes the ring. Inputs, reads, writes and modulation
    // share the kernel* scratch buffers, so each delay consumes its reads before the next node's
    // kernel overwrites them.
    constexpr float smallestNormal = std::numeric_limits<float>::min();

    // Scales both channels in place by one gain; a unity gain returns early and skips both passes
    // over the buffers.
    inline void multiply (float* left, float* right, float gain, int n) noexcept
    {
        if (gain == 1.0f)
            return; // x * 1 is x, NaN and signed zeros included

        lanes::multiplyBy (left, gain, n);
        lanes::multiplyBy (right, gain, n);
    }

    /** By the gain, or by each sample's own gain while it ramps. */
    inline void multiply (float* left, float* right, float gain, const float* ramp, int n) noexcept
    {
        // No ramp means the gain holds for the whole block. With a ramp, the constant gain is
        // ignored and each sample takes its own ramp entry, so the ramp must hold n values.
        if (ramp == nullptr)
        {
            multiply (left, right, gain, n);
            return;
        }

        juce::FloatVectorOperations::multiply (left, ramp, n);
        juce::FloatVectorOperations::multiply (right, ramp, n);
    }

    /** Third-order Lagrange read between the middle two of four ring samples, as the per-sample
        path computes it. */
    struct Lagrange
    {
        // The four weights depend only on the fraction, so one Lagrange built per fraction serves
        // every group of four samples read with it, without recomputing the weights.
        explicit Lagrange (float fraction) noexcept
            : weights (LagrangeWeights<float>::centred (fraction)) {}

        float operator() (float s1, float s2, float s3, float s4) const noexcept
        {
            return weights.interpolateAll (s1, s2, s3, s4);
        }

        LagrangeWeights<float> weights;
    };

    // A GCC/Clang vector extension of four floats: its arithmetic works lane by lane, so each lane
    // computes what the scalar tail below computes for one sample.
    typedef float Floats4 __attribute__ ((vector_size (16)));

    // Copying with memcpy lets loads and stores work at any float pointer, such as ring + p or xs
    // + k, with no alignment required.
    forcedinline Floats4 load4 (const float* p) noexcept
    {
        Floats4 v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }

    forcedinline void store4 (float* p, Floats4 v) noexcept
    {
        std::memcpy (p, &v, sizeof (v));
    }

    /** An undamped delay's stretch, whose feedback is each sample's own read: four at a time,
        each with the per-sample path's arithmetic. The input and output may be one buffer. */
    template <bool postFeedback>
    forcedinline void runUndampedStretch (const float* xs, float* ys, const float* reads, float* writes, int m,
                                          float inGain, float fbGain, float ffGain, float outGain) noexcept
    {
        int k = 0;
        // The gains are splatted to all four lanes once per stretch rather than once per group.
        const Floats4 in { inGain, inGain, inGain, inGain }, fb { fbGain, fbGain, fbGain, fbGain },
                      ff { ffGain, ffGain, ffGain, ffGain }, out { outGain, outGain, outGain, outGain };

        // Each group of four loads its input and its reads before it stores anything, which is why
        // ys may be xs. For example, m = 7 runs one group of four here and three scalar steps in
        // the tail.
        for (; k + 4 <= m; k += 4)
        {
            const auto xIn = load4 (xs + k) * in;
            const auto w = xIn + fb * load4 (reads + k);
            store4 (writes + k, w);
            // With postFeedback the feedforward taps w, the value just written to the ring;
            // otherwise it taps the scaled input alone. The delayed read is added in both cases
            // before the output gain.
            store4 (ys + k, (ff * (postFeedback ? w : xIn) + load4 (reads + k)) * out);
        }

        for (; k < m; ++k)
        {
            const auto xIn = xs[k] * inGain;
            const auto w = xIn + fbGain * reads[k];
            writes[k] = w;
            ys[k] = (ffGain * (postFeedback ? w : xIn) + reads[k]) * outGain;
        }
    }

    /** The damping filter of pole c and input weights b0 and b1 (AlgorithmicReverbDamping). */
    template <int type>
    forcedinline float damp (float b0, float b1, float c, float& lastOutput, float& lastInput, float x) noexcept
    {
        // LPF and HPF share one low-pass state; the high-pass output is the input minus the
        // low-pass output, so both types advance the same two state values.
        if constexpr (type == AlgorithmicReverb::DampingLPF || type == AlgorithmicReverb::DampingHPF)
        {
            const auto y = AlgorithmicReverbDamping::lowPass (b0, b1, c, x, lastInput, lastOutput);
            // The state is updated only after the call, because lowPass needs the previous input
            // and output.
            lastInput = x;
            lastOutput = y;

            if constexpr (type == AlgorithmicReverb::DampingLPF)
                return y;
            else
                return x - y;
        }
        else
        {
            // Any other type passes x through and leaves the state untouched.
            juce::ignoreUnused (b0, b1, c, lastOutput, lastInput);
            return x;
        }
    }

    /** The windowed-sinc reads of a stretch of a modulated delay whose write position is p: as
        many as stay on samples written before the stretch starts (at least one). */
    forcedinline int sincReadStretch (const int* wholes, const float* fractions, int n, int p, int length,
                                      const float* ring, float* reads) noexcept
    {
        constexpr auto reach = SincReads::reachBeyondDelay;
        int m = 0, longest = 0;

        // A read at stretch offset m must end before the write position at the stretch's start. An
        // integral read lands at p + m - whole, so it needs whole >= m + 1; a sinc read's taps run
        // further, which the code bounds with shortestDelay beyond m. The first sample that fails
        // ends the stretch.
        while (m < n && wholes[m] >= (fractions[m] <= smallestNormal ? m + 1 : m + SincReads::shortestDelay))
        {
            longest = juce::jmax (longest, wholes[m]);
            ++m;
        }

        // Every read starts at p + k - reach - wholes[k], which is at least p - reach - longest,
        // and ends below p. So when this is not negative, the whole stretch reads straight from
        // the ring with no index arithmetic.
        if (p - reach - longest >= 0)
        {
            // No read in the stretch wraps round the ring.
            for (int k = 0; k < m; ++k)
            {
                const auto f = fractions[k];
                const auto* s = ring + (p + k - reach - wholes[k]);
                // A fraction at or below the smallest normal float counts as zero, so the read
                // takes the sample at tap offset reach without running the sinc.
                reads[k] = f <= smallestNormal ? s[reach] : SincReads::read (f, s);
            }

            return m;
        }

        // Otherwise each index is wrapped with a single subtraction or addition of length; q is
        // the write position of sample k.
        for (int k = 0; k < m; ++k)
        {
            auto q = p + k;
            if (q >= length)
                q -= length;

            auto at = q - reach - wholes[k];
            if (at < 0)
                at += length;

            if (fractions[k] <= smallestNormal)
            {
                const auto i = at + reach;
                reads[k] = ring[i < length ? i : i - length];
                continue;
            }

            // The taps are gathered into a contiguous array, so SincReads::read sees the same
            // layout as on the unwrapped path.
            float s[SincReads::taps];

            for (int t = 0; t < SincReads::taps; ++t, ++at)
                s[t] = ring[at < length ? at : at - length];

            reads[k] = SincReads::read (fractions[k], s);
        }

        return m;
    }
} // namespace

//==============================================================================
QZFX_HOT_PATH void AlgorithmicReverb::computeModulatedReads (const Node& node, NodeState& state, int n) noexcept
{
    // Phases, starts and ends are written for k from 0 to n - 1. Only this first loop carries
    // state from one sample to the next.
    auto* phases = kernelPhases.data();
    auto* starts = kernelStarts.data();
    auto* ends = kernelEnds.data();
    const auto increment = state.lfoIncrement;
    auto phase = state.lfoPhase;

    // The phases and the random end points, in sample order.
    for (int k = 0; k < n; ++k)
    {
        // The phase is advanced before it is stored, so phases[k] belongs to sample k itself, not
        // to the sample before it.
        phase += increment;

        if (phase > 1.0f)
        {
            phase -= 1.0f;

            // A second wrap happens only when the increment exceeds one; floor then brings the
            // phase back below one. For example, 3.7 becomes 2.7 after the first wrap and 0.7
            // after the floor.
            if (phase > 1.0f)
                phase -= std::floor (phase);

            // Each wrap starts a new random-linear segment where the last one ended; the new end
            // point is 2r - 1 for the generator's value r.
            state.lfoStart = state.lfoEnd;
            state.lfoEnd = 2.0f * state.random.nextFloat() - 1.0f;
        }

        phases[k] = phase;
        // The end points are recorded per sample because a wrap can change them partway through
        // the block.
        starts[k] = state.lfoStart;
        ends[k] = state.lfoEnd;
    }

    // The end points were already updated in state inside the loop, so only the phase needs
    // storing back.
    state.lfoPhase = phase;

    // Then the read positions, with no dependence between samples.
    auto* modulation = kernelReads.data();

    // Here kernelReads is scratch for the modulation. runDelayStretches later overwrites it with
    // ring reads, which works because the delays it needs are kept in wholes and fractions.
    if (node.lfoShape == Sine)
        for (int k = 0; k < n; ++k)
            modulation[k] = sineOfCycle (phases[k]);
    else if (node.lfoShape == RandomLinear)
        for (int k = 0; k < n; ++k)
            modulation[k] = starts[k] * (1.0f - phases[k]) + ends[k] * phases[k];
    else
        std::fill (modulation, modulation + n, 0.0f);

    auto* wholes = kernelWholes.data();
    auto* fractions = kernelFractions.data();
    // The longest delay keeps modulatedReadReach samples of the ring in reserve for the read's
    // taps.
    const auto maxDelay = (float) (state.bufferLength - modulatedReadReach());
    const auto minDelay = (float) shortestModulatedDelay();
    const auto length = node.delayLengthSamples;
    const auto depth = node.lfoDepthSamples;

    for (int k = 0; k < n; ++k)
    {
        auto d = length + modulation[k] * depth;
        // The delay is clamped into minDelay..maxDelay; a NaN fails the first comparison and
        // becomes minDelay.
        d = d >= minDelay ? (d <= maxDelay ? d : maxDelay) : minDelay;

        const auto truncated = (int) d;
        // whole is the delay rounded up, and the fraction is how far it was rounded. For example,
        // d = 10.25 gives whole 11 and fraction 0.75, while d = 10 gives whole 10 and fraction 0,
        // an integral read.
        const auto whole = (float) truncated < d ? truncated + 1 : truncated;
        wholes[k] = whole;
        fractions[k] = (float) whole - d;
    }
}

// Produces y from x for one delay node, stretch by stretch. Each stretch first fills kernelReads,
// from the fixed delayWhole and delayFraction or, when modulated, from kernelWholes and
// kernelFractions at start + k; only then does it write the ring, so no read sees a sample written
// in its own stretch. The write index, feedback and filter state are kept in locals and stored
// back once.
template <int dampingType>
QZFX_HOT_PATH void AlgorithmicReverb::runDelayStretches (const Node& node, NodeState& state, const float* x, float* y, int n, bool modulated) noexcept
{
    auto* ring = state.ring;
    const auto length = state.bufferLength;
    auto* reads = kernelReads.data();
    const auto* wholes = kernelWholes.data();
    const auto* fractions = kernelFractions.data();

    const auto inGain = node.inputGain;
    const auto fbGain = node.feedbackGain;
    const auto preGain = node.preFeedbackGain;
    const auto ffGain = node.feedforwardGain;
    const auto outGain = node.outputGain;
    const auto postFeedback = node.feedforwardPostFeedback;
    const auto postLPF = node.outputPostLPF;
    const auto c = node.dampingCoefficient;
    // The damping's input weights are dampingDesign's now and before weights, each scaled by 1 -
    // c.
    const auto b0 = (1.0f - c) * dampingDesign.now;
    const auto b1 = (1.0f - c) * dampingDesign.before;

    auto p = state.writeIndex;
    auto feedback = state.feedback[0];
    auto dampingState = state.damping[0];
    auto dampingInput = state.dampingInput[0];

    for (int start = 0; start < n;)
    {
        // A stretch is as long as every read in it stays on samples written before it starts.
        int m = 0;

        if (! modulated)
        {
            const auto whole = state.delayWhole;
            const auto f = state.delayFraction;
            const auto integral = f <= smallestNormal;
            // An integral read at offset k lands at p + k - whole, so whole samples can be read
            // before the first write is reached. A Lagrange read reaches two samples further,
            // which leaves whole - 2.
            m = juce::jmin (n - start, integral ? whole : whole - 2);

            // base is the first of the four Lagrange samples for offset 0, one sample before the
            // integral read point.
            auto base = p - 1 - whole;
            if (base < 0)
                base += length;

            if (integral)
            {
                auto from = base + 1;
                if (from >= length)
                    from -= length;

                // The copy splits where the ring wraps. With length 100, p = 5 and whole = 10,
                // from is 95, and m = 10 copies ring[95..99] and then ring[0..4].
                const auto first = juce::jmin (m, length - from);
                std::copy (ring + from, ring + from + first, reads);
                std::copy (ring, ring + (m - first), reads + first);
            }
            else
            {
                const Lagrange lagrange (f);

                // All the indices, from base to base + m + 2, fall below length, so no wrap is
                // needed.
                if (base + m + 3 <= length)
                {
                    const auto* s = ring + base;
                    for (int k = 0; k < m; ++k)
                        reads[k] = lagrange (s[k], s[k + 1], s[k + 2], s[k + 3]);
                }
                else
                {
                    for (int k = 0; k < m; ++k)
                    {
                        // Each of the four taps wraps on its own, since the wrap can fall between
                        // them.
                        auto i1 = base + k;     if (i1 >= length) i1 -= length;
                        auto i2 = i1 + 1;       if (i2 >= length) i2 -= length;
                        auto i3 = i1 + 2;       if (i3 >= length) i3 -= length;
                        auto i4 = i1 + 3;       if (i4 >= length) i4 -= length;
                        reads[k] = lagrange (ring[i1], ring[i2], ring[i3], ring[i4]);
                    }
                }
            }
        }
        else if (usesSincReads())
        {
            m = sincReadStretch (wholes + start, fractions + start, n - start, p, length, ring, reads);
        }
        else
        {
            int longest = 0;

            // This follows sincReadStretch's rule with Lagrange's reach: an integral read at
            // offset m needs whole >= m + 1, and a fractional read needs whole >= m + 3, because
            // its last tap is p + m + 2 - whole.
            while (start + m < n)
            {
                const auto k = start + m;
                if (wholes[k] < (fractions[k] <= smallestNormal ? m + 1 : m + 3))
                    break;
                longest = juce::jmax (longest, wholes[k]);
                ++m;
            }

            if (p - 1 - longest >= 0)
            {
                // No read in the stretch wraps round the ring.
                for (int k = 0; k < m; ++k)
                {
                    const auto f = fractions[start + k];
                    const auto* s = ring + (p + k - 1 - wholes[start + k]);
                    // A Lagrange is built per sample here because each sample has its own
                    // fraction.
                    reads[k] = f <= smallestNormal ? s[1] : Lagrange (f) (s[0], s[1], s[2], s[3]);
                }
            }
            else
            {
                // q follows the write position of sample k, so each base is measured from where
                // that sample will be written.
                auto q = p;

                for (int k = 0; k < m; ++k)
                {
                    const auto whole = wholes[start + k];
                    const auto f = fractions[start + k];

                    auto base = q - 1 - whole;
                    if (base < 0)
                        base += length;

                    auto i2 = base + 1; if (i2 >= length) i2 -= length;

                    if (f <= smallestNormal)
                    {
                        reads[k] = ring[i2];
                    }
                    else
                    {
                        auto i3 = base + 2; if (i3 >= length) i3 -= length;
                        auto i4 = base + 3; if (i4 >= length) i4 -= length;
                        reads[k] = Lagrange (f) (ring[base], ring[i2], ring[i3], ring[i4]);
                    }

                    q = q + 1 < length ? q + 1 : 0;
                }
            }
        }

        const auto* xs = x + start;
        auto* ys = y + start;

        // The lines the stretch writes were last touched a ring ago: fetch them before the
        // loop stalls on them.
        for (int k = 0; k < m; k += 16)
            __builtin_prefetch (ring + p + k, 1);

        if constexpr (dampingType == DampingOff)
        {
            // Without damping the feedback is each sample's read: nothing is recursive, and every
            // step runs over the whole stretch.
            // The writes go straight into the ring when the stretch does not wrap round it.
            auto* writes = p + m <= length ? ring + p : kernelWrites.data();


            // Applying preGain to the reads up front makes them the yPre of the damped path. With
            // no damping, that is also the fed-back value g.
            if (preGain != 1.0f) // x * 1 is x
                lanes::multiplyBy (reads, preGain, m);

            if (postFeedback)
                runUndampedStretch<true> (xs, ys, reads, writes, m, inGain, fbGain, ffGain, outGain);
            else
                runUndampedStretch<false> (xs, ys, reads, writes, m, inGain, fbGain, ffGain, outGain);

            // The last read after preGain is what the damped path would have left as its feedback.
            feedback = reads[m - 1];

            // When the stretch wraps, its writes were staged in kernelWrites; they are copied in
            // two pieces, up to the ring's end and then from index 0.
            if (writes == kernelWrites.data())
            {
                const auto first = juce::jmin (m, length - p);
                std::copy (writes, writes + first, ring + p);
                std::copy (writes + first, writes + m, ring);
            }
            p += m;
            if (p >= length)
                p -= length;
        }
        else
        {
            // The recursive part: damping, feedback, the ring's writes and the output.
            for (int k = 0; k < m; ++k)
            {
                // This runs one sample at a time because the filter's next output depends on this
                // one. Feedback keeps the filtered g, and the ring receives w.
                const auto xIn = xs[k] * inGain;
                const auto yPre = reads[k] * preGain;
                const auto g = damp<dampingType> (b0, b1, c, dampingState, dampingInput, yPre);
                const auto w = xIn + fbGain * g;
                feedback = g;
                ring[p] = w;
                p = p + 1 < length ? p + 1 : 0;
                // outputPostLPF decides whether the delayed part of the output is the filtered g
                // or the unfiltered yPre.
                ys[k] = (ffGain * (postFeedback ? w : xIn) + (postLPF ? g : yPre)) * outGain;
            }
        }

        start += m;
    }

    // State is written back once here, so the node's fields are not touched inside the loops.
    state.writeIndex = p;
    state.feedback[0] = feedback;
    state.damping[0] = dampingState;
    state.dampingInput[0] = dampingInput;
}

QZFX_HOT_PATH void AlgorithmicReverb::runDelayKernel (const Node& node, NodeState& state, const float* x, float* y, int n) noexcept
{
    // Rings of four samples or fewer go through the per-sample path; the node's index is recovered
    // from its position in nodes.
    if (state.bufferLength <= 4)
    {
        for (int s = 0; s < n; ++s)
            y[s] = processDelaySample ((int) (&node - nodes.data()), x[s]);
        return;
    }

    // A delay counts as modulated only with an LFO shape, a positive depth and a positive
    // increment; otherwise it reads at its fixed delayWhole and delayFraction.
    const auto modulated = node.lfoShape != LfoOff && node.lfoDepthSamples > 0 && state.lfoIncrement > 0;

    if (modulated)
        computeModulatedReads (node, state, n);

    // The damping type becomes a template argument; any filter type other than LPF or HPF runs the
    // undamped path.
    switch (node.filterType)
    {
        case DampingLPF:  runDelayStretches<DampingLPF> (node, state, x, y, n, modulated); break;
        case DampingHPF:  runDelayStretches<DampingHPF> (node, state, x, y, n, modulated); break;
        default:          runDelayStretches<DampingOff> (node, state, x, y, n, modulated); break;
    }
}

//==============================================================================
QZFX_HOT_PATH void AlgorithmicReverb::processNodeKernel (int i, float* left, float* right, int n, int depth) noexcept
{
    const auto& node = nodes[(size_t) i];

    // A disabled node outputs silence, not its input.
    if (! node.enable)
    {
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);
        return;
    }

    switch (node.type)
    {
        case Delay:
        {
            auto& state = nodeStates[(size_t) i];

            // Left and Right delays process their own channel in place and silence the other. Mid
            // averages both channels into kernelInput and copies its output to both. Any other
            // channel value silences both.
            switch (node.delayChannel)
            {
                case Left:
                    runDelayKernel (node, state, left, left, n);
                    std::fill (right, right + n, 0.0f);
                    break;

                case Mid:
                {
                    auto* mid = kernelInput.data();
                    lanes::averageOf (mid, left, right, n);
                    runDelayKernel (node, state, mid, left, n);
                    std::copy (left, left + n, right);
                    break;
                }

                case Right:
                    runDelayKernel (node, state, right, right, n);
                    std::fill (left, left + n, 0.0f);
                    break;

                default:
                    std::fill (left, left + n, 0.0f);
                    std::fill (right, right + n, 0.0f);
                    break;
            }
            break;
        }

        case Filter:
        {
            // A filter node with no filter object leaves the buffers as they are.
            if (auto* filter = nodeStates[(size_t) i].filter.get())
                filter->processSamples (left, right, n);
            break;
        }

        case Group:
        {
            // Groups with feedback, and the root while changes are pending, take the compiled
            // program when it is valid; every other case takes the kernel path.
            if (programs[(size_t) i].valid && (node.hasFeedback || (i == 0 && ! pendingChanges.empty())))
                processGroupProgram (i, left, right, n);
            else
                processGroupKernel (i, left, right, n, depth);
            break;
        }

        // Other node types pass the block through unchanged.
        default:
            break;
    }
}

// Scales the input in place by the group's input gain, ramped or steady. Unless the feedforward
// gain is about zero, it then stores the scaled input times that gain in the group's feedforward
// scratch; the returned flag tells endGroupKernel whether to add it back.
QZFX_HOT_PATH bool AlgorithmicReverb::beginGroupKernel (int i, float* left, float* right, int n) noexcept
{
    const auto& node = nodes[(size_t) i];
    const auto buffers = groupScratch (i);

    multiply (left, right, node.inputGain, nodeStates[(size_t) i].rampInputGain, n);

    const auto hasFeedforward = ! approximatelyEqual (node.feedforwardGain, 0.0f);

    if (hasFeedforward)
    {
        juce::FloatVectorOperations::multiply (buffers.feedforwardLeft, left, node.feedforwardGain, n);
        juce::FloatVectorOperations::multiply (buffers.feedforwardRight, right, node.feedforwardGain, n);
    }

    return hasFeedforward;
}

// Finishes a group after its children, in this order: pre-feedback gain, damping and the feedback
// pair, the feedforward saved by beginGroupKernel, and the output gain.
QZFX_HOT_PATH void AlgorithmicReverb::endGroupKernel (int i, float* left, float* right, int n, bool hasFeedforward) noexcept
{
    const auto& node = nodes[(size_t) i];
    auto& state = nodeStates[(size_t) i];
    const auto buffers = groupScratch (i);

    multiply (left, right, node.preFeedbackGain, state.rampPreFeedbackGain, n);

    // With outputPostLPF the filter shapes the output itself, each channel with its own state, and
    // the last samples become the feedback pair. A filter type other than LPF or HPF leaves the
    // samples unfiltered, so the pair is then the last raw samples. n must be at least one for the
    // n - 1 reads.
    if (node.outputPostLPF)
    {
        const auto c = node.dampingCoefficient;
        const auto b0 = (1.0f - c) * dampingDesign.now;
        const auto b1 = (1.0f - c) * dampingDesign.before;

        const auto dampBoth = [&] (auto type)
        {
            for (int s = 0; s < n; ++s)
            {
                left[s] = damp<decltype (type)::value> (b0, b1, c, state.damping[0], state.dampingInput[0], left[s]);
                right[s] = damp<decltype (type)::value> (b0, b1, c, state.damping[1], state.dampingInput[1], right[s]);
            }
        };

        if (node.filterType == DampingLPF)
            dampBoth (std::integral_constant<int, DampingLPF>());
        else if (node.filterType == DampingHPF)
            dampBoth (std::integral_constant<int, DampingHPF>());

        state.feedback[0] = left[n - 1];
        state.feedback[1] = right[n - 1];
    }

    else if (mirrorProgramState)
    {
        // Standing in for the root's program, whose groups always run their damping filter and
        // keep its last output as their feedback pair.
        const auto c = node.dampingCoefficient;
        const auto b0 = (1.0f - c) * dampingDesign.now;
        const auto b1 = (1.0f - c) * dampingDesign.before;
        // gl and gr start as the last raw samples, so with no damping type they are stored as they
        // are. Otherwise they end as the last filter outputs, while left and right stay
        // unfiltered.
        auto gl = left[n - 1], gr = right[n - 1];

        const auto dampBoth = [&] (auto type)
        {
            for (int s = 0; s < n; ++s)
            {
                gl = damp<decltype (type)::value> (b0, b1, c, state.damping[0], state.dampingInput[0], left[s]);
                gr = damp<decltype (type)::value> (b0, b1, c, state.damping[1], state.dampingInput[1], right[s]);
            }
        };

        if (node.filterType == DampingLPF)
            dampBoth (std::integral_constant<int, DampingLPF>());
        else if (node.filterType == DampingHPF)
            dampBoth (std::integral_constant<int, DampingHPF>());

        state.feedback[0] = gl;
        state.feedback[1] = gr;
    }

    if (hasFeedforward)
    {
        lanes::addTo (left, buffers.feedforwardLeft, n);
        lanes::addTo (right, buffers.feedforwardRight, n);
    }

    multiply (left, right, node.outputGain, state.rampOutputGain, n);
}

QZFX_HOT_PATH void AlgorithmicReverb::processGroupKernel (int i, float* left, float* right, int n, int depth) noexcept
{
    const auto& node = nodes[(size_t) i];
    auto& state = nodeStates[(size_t) i];

    // A group with no scratch, or one past the depth limit, returns without processing, so the
    // buffers keep its input.
    if (state.scratchOffset < 0 || depth > maximumDepth)
        return;

    const auto buffers = groupScratch (i);
    auto* const inputLeft = buffers.inputLeft;
    auto* const inputRight = buffers.inputRight;
    auto* const workLeft = buffers.workLeft;
    auto* const workRight = buffers.workRight;

    // beginGroupKernel has to run before the children, since it scales the input they see and
    // takes the feedforward from it.
    const auto hasFeedforward = beginGroupKernel (i, left, right, n);

    // Series children transform the pair in place, in sibling order; disabled children are
    // skipped, not silenced.
    if (node.routing == Series)
    {
        for (auto c = node.firstChild; c >= 0; c = nodes[(size_t) c].nextSibling)
            if (nodes[(size_t) c].enable)
                processNodeKernel (c, left, right, n, depth + 1);
    }
    else
    {
        // Parallel children all read a saved copy of the group's input, and their outputs are
        // summed into the cleared pair.
        std::copy (left, left + n, inputLeft);
        std::copy (right, right + n, inputRight);
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);

        // The lane path needs two more levels of depth headroom and a ready lane plan; otherwise
        // the children run one at a time.
        if (depth + 2 <= maximumDepth && groupLanesReady (i))
        {
            processGroupLanes (i, inputLeft, inputRight, left, right, workLeft, workRight, n, depth);
        }
        else
        {
            for (auto c = node.firstChild; c >= 0; c = nodes[(size_t) c].nextSibling)
            {
                const auto& child = nodes[(size_t) c];

                if (! child.enable)
                    continue;

                auto& childState = nodeStates[(size_t) c];

                // A delay reads its channel of the group's input where it lies and adds its output
                // only to the channels it feeds (adding the silent side changes nothing).
                if (child.type == Delay && childState.bufferLength > 4 && juce::isPositiveAndBelow (child.delayChannel, 3))
                {
                    // Left reads inputLeft and Right reads inputRight; Mid replaces the input with
                    // the average of both.
                    const float* x = child.delayChannel == Left ? inputLeft : inputRight;

                    if (child.delayChannel == Mid)
                    {
                        auto* mid = kernelInput.data();
                        lanes::averageOf (mid, inputLeft, inputRight, n);
                        x = mid;
                    }

                    // Only workLeft holds the output. Mid adds it to both channels, Left only to
                    // the left and Right only to the right, matching the silenced side in
                    // processNodeKernel.
                    runDelayKernel (child, childState, x, workLeft, n);

                    if (child.delayChannel != Right)
                        lanes::addTo (left, workLeft, n);
                    if (child.delayChannel != Left)
                        lanes::addTo (right, workLeft, n);
                    continue;
                }

                // Other children get their own copy of the input in the work pair, because
                // processNodeKernel overwrites its buffers in place.
                std::copy (inputLeft, inputLeft + n, workLeft);
                std::copy (inputRight, inputRight + n, workRight);
                processNodeKernel (c, workLeft, workRight, n, depth + 1);
                lanes::addTo (left, workLeft, n);
                lanes::addTo (right, workRight, n);
            }
        }
    }

    endGroupKernel (i, left, right, n, hasFeedforward);
}

} // namespace qzfx
