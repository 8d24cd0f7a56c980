// The reverb's lanes: the modulated delays of a Parallel group (a bank of combs) run side by side,
// four to a vector (eight where the processor has AVX2), sample by sample, each lane with the
// arithmetic of the per-sample path (AlgorithmicReverbProcessing.cpp) operation for operation, so
// that they render the same samples at either width.
// The modulation's random values are drawn before the lanes run, each from its delay's own source
// in sample order, as the per-sample path draws them. Children that take no lane run afterwards,
// and every child's output is added to the group's sum in node order. Which children take a lane
// is planned in AlgorithmicReverbLanePlan.cpp.
// One file although long: processGroupLanes inlines runLanes, and the two runLanesOfWidth builds
// inline the batch templates below; cut apart, the audio path would gain calls.

#include "fx/core/ApproximatelyEqual.h"
#include "fx/core/HotPath.h"
#include "fx/core/LagrangeWeights.h"
#include "fx/core/LaneVectors.h"
#include "fx/core/SincReads.h"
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
    using namespace lanes;

    /** d >= minDelay ? (d <= maxDelay ? d : maxDelay) : minDelay, which also turns NaN into
        minDelay (maxDelay >= minDelay). */
    template <typename F>
    forcedinline F clampDelay (F d, F minDelay, F maxDelay) noexcept
    {
        return maxOf (minOf (maxDelay, d), minDelay);
    }

    /** The windowed-sinc reads of every lane, lane by lane SincReads::read's arithmetic: rows[j]
        holds lane j's twelve samples. Also gives each lane's sample at its whole delay. */
    template <typename F>
    forcedinline F sincReadLanes (const float* const* rows, F f, F& atWhole) noexcept
    {
        constexpr int width = widthOf<F>;
        F weights[SincReads::taps], s[SincReads::taps];
        SincReads::weightsAt (f, weights);

        #pragma GCC unroll 4
        for (int group = 0; group < SincReads::taps / 4; ++group)
        {
            const float* samples[(size_t) width];

            #pragma GCC unroll 8
            for (int j = 0; j < width; ++j)
                samples[j] = rows[j] + 4 * group;

            loadTransposed (samples, s[4 * group], s[4 * group + 1], s[4 * group + 2], s[4 * group + 3]);
        }

        atWhole = s[SincReads::reachBeyondDelay];
        return SincReads::dot (s, weights);
    }

    /** AlgorithmicReverb::sineOfCycle in every lane. */
    template <typename F>
    forcedinline F laneSineOfCycle (F x) noexcept
    {
        using I = IntsOf<F>;

        // Folded as sineOfCycle folds: 0.5 - y above 0.25, -0.5 - y below -0.25.
        auto y = splatTo<F> (0.5f) - x;
        const auto sign = (I) y & splatIntTo<I> (std::numeric_limits<int>::min());
        const auto halfWithSign = (F) (sign | (I) splatTo<F> (0.5f));
        const auto magnitude = (F) ((I) y & ~splatIntTo<I> (std::numeric_limits<int>::min()));
        y = select (magnitude > splatTo<F> (0.25f), halfWithSign - y, y);

        const auto z = splatTo<F> (juce::MathConstants<float>::twoPi) * y;
        const auto z2 = z * z;
        return z * (splatTo<F> (1.0f) + z2 * (splatTo<F> (-1.0f / 6.0f) + z2 * (splatTo<F> (1.0f / 120.0f)
                    + z2 * (splatTo<F> (-1.0f / 5040.0f) + z2 * splatTo<F> (1.0f / 362880.0f)))));
    }

    /** The modulation phase one sample on, wrapped into [0, 1] as the per-sample path wraps it.
        Returns the lanes that wrapped (where a random shape draws its next value) through wrapped. */
    template <typename F>
    forcedinline F advancePhase (F p, F increment, IntsOf<F>& wrapped) noexcept
    {
        p += increment;
        wrapped = p > splatTo<F> (1.0f);

        if (anyLane (wrapped))
        {
            for (int j = 0; j < widthOf<F>; ++j)
            {
                if (wrapped[j] == 0)
                    continue;

                auto q = p[j] - 1.0f;
                if (q > 1.0f) // a period shorter than a sample
                    q -= std::floor (q);
                p[j] = q;
            }
        }

        return p;
    }

    /** One batch of four or eight lanes: the delays' settings and state, loaded from their nodes. */
    template <typename F>
    struct LaneBatch
    {
        static constexpr int width = widthOf<F>;
        using I = IntsOf<F>;

        const float* x[(size_t) width];
        float* y[(size_t) width];
        float* ring[(size_t) width];
        F inGain, fbGain, preGain, ffGain, outGain, c, b0, b1, length, depth, minDelay, maxDelay;
        F now, before;         // the damping's input weights (AlgorithmicReverbDamping)
        F lfoStart, lfoEnd, feedback, damping, dampingInput;
        I isSine, isLPF, isHPF, isDamped, isPostFeedback, isPostLPF, ringLength, write;
        F phase, phaseIncrement;   // the modulation's phase before the first sample, and its step
        const float* fbRamp;   // null, or a feedback gain per lane and sample
        const float* cRamp;    // null, or a damping coefficient per lane and sample
        float* sumLeft;        // null, or the group's sum: each lane adds its output there, in lane
        float* sumRight;       // order, instead of writing it to y
        bool toLeft[(size_t) width], toRight[(size_t) width];   // the sum's channels each lane feeds
        bool uniformPostFeedback, postFeedback, uniformPostLPF, postLPF;
        int sincReads;          // the lanes that read through the windowed sinc: none, all or mixed
        bool isSinc[(size_t) width];
        I isSincMask;
    };

    enum { noLanes = 0, allLanes = 1, someLanes = 2 };

    enum { mixed = -1 };

    /** Runs a batch over n samples. The shape and damping are those of every lane, or mixed.
        Draws are the batch's, in sample order, with lanes counted from the batch's first.
        Written once for both widths: inlined into runBatch, which builds it for its width. */
    template <typename F, int shape, int dampingType, bool sincReads, typename Draw>
    forcedinline void runLaneBatch (LaneBatch<F>& b, const Draw* draws, int numDraws, int firstLane, int n) noexcept
    {
        using I = IntsOf<F>;
        constexpr int width = widthOf<F>;
        // No noexcept on these lambdas: GCC takes the attribute only after it, clang only before it,
        // and both take it alone. The enclosing function is noexcept; the code is the same.
        const auto splat = [] (float v) __attribute__ ((always_inline)) { return splatTo<F> (v); };

        auto lfoStart = b.lfoStart, lfoEnd = b.lfoEnd, feedback = b.feedback, damping = b.damping, dampingInput = b.dampingInput;
        auto write = b.write;
        auto phase = b.phase;
        int nextDraw = 0;
        int drawAt = numDraws > 0 ? draws[0].sample : n;

        const auto step = [&] (int s, F input) __attribute__ ((always_inline)) -> F
        {
            while (s == drawAt)
            {
                const auto j = draws[nextDraw].lane - firstLane;
                lfoStart[j] = lfoEnd[j];
                lfoEnd[j] = draws[nextDraw].value;
                ++nextDraw;
                drawAt = nextDraw < numDraws ? draws[nextDraw].sample : n;
            }

            I wrapped;
            phase = advancePhase (phase, b.phaseIncrement, wrapped);

            // Unmodulated lanes have depth 0: a finite m then leaves the length as it is.
            F m;
            if constexpr (shape == AlgorithmicReverb::Sine)
                m = laneSineOfCycle (phase);
            else if constexpr (shape == AlgorithmicReverb::RandomLinear)
                m = lfoStart * (splat (1.0f) - phase) + lfoEnd * phase;
            else
                m = select (b.isSine, laneSineOfCycle (phase), lfoStart * (splat (1.0f) - phase) + lfoEnd * phase);

            const auto d = clampDelay (b.length + m * b.depth, b.minDelay, b.maxDelay);
            const auto truncated = __builtin_convertvector (d, I);
            const auto whole = truncated - (__builtin_convertvector (truncated, F) < d); // true is -1
            const auto f = __builtin_convertvector (whole, F) - d;
            F read, sincRead {};

            if constexpr (sincReads)
            {
                // An unmodulated lane beside modulated ones keeps the four-point read: here it
                // reads a window that stays inside its ring, and the result is not taken.
                constexpr auto reach = SincReads::reachBeyondDelay;
                const auto sincWhole = b.sincReads == allLanes ? whole
                                     : (whole & b.isSincMask) | (splatIntTo<I> (SincReads::shortestDelay) & ~b.isSincMask);
                auto base = write - reach - sincWhole;
                base += (base < 0) & b.ringLength;

                int bases[(size_t) width];
                std::memcpy (bases, &base, sizeof (bases));
                const float* rows[(size_t) width];
                float unwrapped[(size_t) width][SincReads::taps];

                #pragma GCC unroll 8
                for (int j = 0; j < width; ++j)
                {
                    const auto len = b.ringLength[j];

                    if (bases[j] + (SincReads::taps - 1) < len)
                    {
                        rows[j] = b.ring[j] + bases[j];
                    }
                    else
                    {
                        // The window runs over the ring's end.
                        for (int k = 0, i = bases[j]; k < SincReads::taps; ++k, ++i)
                            unwrapped[j][k] = b.ring[j][i < len ? i : i - len];
                        rows[j] = unwrapped[j];
                    }
                }

                F atWhole;
                const auto interpolated = sincReadLanes (rows, f, atWhole);
                sincRead = select (f <= splat (std::numeric_limits<float>::min()), atWhole, interpolated);
            }

            if (sincReads && b.sincReads == allLanes)
            {
                read = sincRead;
            }
            else
            {
                auto base = write - 1 - whole;
                base += (base < 0) & b.ringLength;

                int bases[(size_t) width];
                std::memcpy (bases, &base, sizeof (bases));
                F s1 {}, s2 {}, s3 {}, s4 {};

                if (! anyLane (base + 3 >= b.ringLength))
                {
                    const float* rows[(size_t) width];
                    #pragma GCC unroll 8
                    for (int j = 0; j < width; ++j)
                        rows[j] = b.ring[j] + bases[j];
                    loadTransposed (rows, s1, s2, s3, s4);
                }
                else
                {
                    for (int j = 0; j < width; ++j)
                    {
                        const auto len = b.ringLength[j];
                        auto i2 = bases[j] + 1; if (i2 >= len) i2 -= len;
                        auto i3 = bases[j] + 2; if (i3 >= len) i3 -= len;
                        auto i4 = bases[j] + 3; if (i4 >= len) i4 -= len;
                        s1[j] = b.ring[j][bases[j]];
                        s2[j] = b.ring[j][i2];
                        s3[j] = b.ring[j][i3];
                        s4[j] = b.ring[j][i4];
                    }
                }

                // Third-order Lagrange interpolation between s2 and s3, or s2 itself at a whole delay.
                const auto interpolated = LagrangeWeights<F>::centred (f).interpolateAll (s1, s2, s3, s4);
                read = select (f <= splat (std::numeric_limits<float>::min()), s2, interpolated);

                if (sincReads && b.sincReads == someLanes)
                    read = select (b.isSincMask, sincRead, read);
            }

            auto fbGain = b.fbGain, c = b.c, b0 = b.b0, b1 = b.b1;

            if (b.fbRamp != nullptr)
            {
                std::memcpy (&fbGain, b.fbRamp + s * width, sizeof (fbGain));
                std::memcpy (&c, b.cRamp + s * width, sizeof (c));
                const auto oneMinusC = splat (1.0f) - c;
                b0 = oneMinusC * b.now;
                b1 = oneMinusC * b.before;
            }

            const auto xIn = input * b.inGain;
            const auto yPre = read * b.preGain;
            F g;

            if constexpr (dampingType == AlgorithmicReverb::DampingLPF)
            {
                damping = AlgorithmicReverbDamping::lowPass (b0, b1, c, yPre, dampingInput, damping);
                dampingInput = yPre;
                g = damping;
            }
            else
            {
                const auto smoothed = AlgorithmicReverbDamping::lowPass (b0, b1, c, yPre, dampingInput, damping);
                damping = select (b.isDamped, smoothed, damping);
                dampingInput = select (b.isDamped, yPre, dampingInput);
                g = select (b.isLPF, smoothed, select (b.isHPF, yPre - smoothed, yPre));
            }

            // The feedback is this sample's read.
            feedback = g;
            const auto w = xIn + fbGain * g;

            int writes[(size_t) width];
            float written[(size_t) width];
            std::memcpy (writes, &write, sizeof (writes));
            std::memcpy (written, &w, sizeof (written));

            #pragma GCC unroll 8
            for (int j = 0; j < width; ++j)
                b.ring[j][writes[j]] = written[j];

            write += 1;
            write &= write < b.ringLength;

            const auto feedforward = b.uniformPostFeedback ? (b.postFeedback ? w : xIn) : select (b.isPostFeedback, w, xIn);
            const auto output = b.uniformPostLPF ? (b.postLPF ? g : yPre) : select (b.isPostLPF, g, yPre);
            return (b.ffGain * feedforward + output) * b.outGain;
        };

        int s = 0;

        for (; s + 4 <= n; s += 4)
        {
            // The lines the rings are about to be written in were last touched a ring ago.
            #pragma GCC unroll 8
            for (int j = 0; j < width; ++j)
                __builtin_prefetch (b.ring[j] + write[j] + 64, 1);

            const float* inputs[(size_t) width];
            float* outputs[(size_t) width];

            #pragma GCC unroll 8
            for (int j = 0; j < width; ++j)
            {
                inputs[j] = b.x[j] + s;
                outputs[j] = b.y[j] + s;
            }

            F x0, x1, x2, x3;
            loadTransposed (inputs, x0, x1, x2, x3);
            const auto y0 = step (s, x0);
            const auto y1 = step (s + 1, x1);
            const auto y2 = step (s + 2, x2);
            const auto y3 = step (s + 3, x3);

            if (b.sumLeft == nullptr)
            {
                storeTransposed (y0, y1, y2, y3, outputs);
                continue;
            }

            // Each lane's four samples, added to the sum lane after lane: the additions the
            // group's sum would make from the lanes' outputs, without writing them out and
            // reading them back.
            alignas (32) float tile[(size_t) width][4];
            float* rows[(size_t) width];

            #pragma GCC unroll 8
            for (int j = 0; j < width; ++j)
                rows[j] = tile[j];

            storeTransposed (y0, y1, y2, y3, rows);
            F4 sumLeft, sumRight;
            std::memcpy (&sumLeft, b.sumLeft + s, sizeof (sumLeft));
            std::memcpy (&sumRight, b.sumRight + s, sizeof (sumRight));

            #pragma GCC unroll 8
            for (int j = 0; j < width; ++j)
            {
                F4 v;
                std::memcpy (&v, tile[j], sizeof (v));

                if (b.toLeft[j])
                    sumLeft += v;
                if (b.toRight[j])
                    sumRight += v;
            }

            std::memcpy (b.sumLeft + s, &sumLeft, sizeof (sumLeft));
            std::memcpy (b.sumRight + s, &sumRight, sizeof (sumRight));
        }

        for (; s < n; ++s)
        {
            F in {};
            #pragma GCC unroll 8
            for (int j = 0; j < width; ++j)
                in[j] = b.x[j][s];

            const auto out = step (s, in);

            for (int j = 0; j < width; ++j)
            {
                if (b.sumLeft == nullptr)
                {
                    b.y[j][s] = out[j];
                    continue;
                }

                if (b.toLeft[j])
                    b.sumLeft[s] += out[j];
                if (b.toRight[j])
                    b.sumRight[s] += out[j];
            }
        }

        b.lfoStart = lfoStart;
        b.lfoEnd = lfoEnd;
        b.feedback = feedback;
        b.damping = damping;
        b.dampingInput = dampingInput;
        b.write = write;
    }

    // The batch kernels are not marked hot: each is tens of kilobytes (a variant per kind of
    // lane), a block runs one or two, and among the hot code they would spread the small
    // functions every block runs over a hundred and more pages.
    template <int shape, int dampingType, bool sincReads, typename Draw>
    __attribute__ ((flatten)) void runBatch (LaneBatch<F4>& b, const Draw* draws, int numDraws, int firstLane, int n) noexcept
    {
        runLaneBatch<F4, shape, dampingType, sincReads> (b, draws, numDraws, firstLane, n);
    }

    /** Runs a batch's modulation phases (in and out) over n samples and notes each lane's wraps,
        where a random shape draws its next value, in sample order. */
    template <typename F, typename Draws>
    forcedinline void findLaneWraps (float* phases, const float* increments, int firstLane, int n, Draws& draws) noexcept
    {
        F p, increment;
        std::memcpy (&p, phases, sizeof (p));
        std::memcpy (&increment, increments, sizeof (increment));

        for (int s = 0; s < n; ++s)
        {
            IntsOf<F> wrapped;
            p = advancePhase (p, increment, wrapped);

            if (anyLane (wrapped))
                for (int j = 0; j < widthOf<F>; ++j)
                    if (wrapped[j] != 0)
                        draws.push_back ({ firstLane + j, s, 0.0f });
        }

        std::memcpy (phases, &p, sizeof (p));
    }

    template <typename F, typename Draws, std::enable_if_t<widthOf<F> == 4, int> = 0>
    QZFX_HOT_PATH void findWraps (float* phases, const float* increments, int firstLane, int n, Draws& draws) noexcept
    {
        findLaneWraps<F> (phases, increments, firstLane, n, draws);
    }

   #if QZFX_HAS_WIDE_TARGET
    // The same lanes, eight to a vector: only where lanes::wideVectorsAvailable().
    template <int shape, int dampingType, bool sincReads, typename Draw>
    QZFX_WIDE_TARGET __attribute__ ((flatten)) void runBatch (LaneBatch<F8>& b, const Draw* draws, int numDraws, int firstLane, int n) noexcept
    {
        runLaneBatch<F8, shape, dampingType, sincReads> (b, draws, numDraws, firstLane, n);
    }

    template <typename F, typename Draws, std::enable_if_t<widthOf<F> == 8, int> = 0>
    QZFX_HOT_PATH QZFX_WIDE_TARGET void findWraps (float* phases, const float* increments, int firstLane, int n, Draws& draws) noexcept
    {
        findLaneWraps<F> (phases, increments, firstLane, n, draws);
    }
   #endif
} // namespace

//==============================================================================
void AlgorithmicReverb::setWideLanes (bool shouldUseWideLanes) noexcept
{
    wideLanes = shouldUseWideLanes && lanes::wideVectorsAvailable();
}

//==============================================================================
QZFX_HOT_PATH void AlgorithmicReverb::processGroupLanes (int g, const float* inputLeft, const float* inputRight, float* left, float* right,
                                           float* workLeft, float* workRight, int n, int depth) noexcept
{
    const auto* entries = laneChildren.data() + lanePlanStart[(size_t) g];
    const auto count = lanePlanCount[(size_t) g];
    int lanes = 0;

    // Where every child takes a lane and every chain passes its delay's output on as it is, the
    // group's sum is the lanes' outputs added in node order: the lanes add them as they run.
    bool summed = true;

    for (int k = 0; k < count && summed; ++k)
    {
        const auto& entry = entries[k];

        if (entry.delay < 0)
        {
            summed = false;
        }
        else if (entry.child != entry.delay)
        {
            const auto& chain = nodes[(size_t) entry.child];
            const auto& chainState = nodeStates[(size_t) entry.child];
            summed = chain.preFeedbackGain == 1.0f && chainState.rampPreFeedbackGain == nullptr
                  && chain.outputGain == 1.0f && chainState.rampOutputGain == nullptr
                  && ! chain.outputPostLPF && ! mirrorProgramState && approximatelyEqual (chain.feedforwardGain, 0.0f);
        }
    }

    // First every lane's input: the group's input, or what a chain's leading nodes make of it.
    for (int k = 0; k < count; ++k)
    {
        const auto& entry = entries[k];

        if (entry.delay < 0)
            continue;

        const auto& delay = nodes[(size_t) entry.delay];
        auto* own = laneScratch.data() + entry.laneOffset;
        const float* x = own;
        float* y = own;

        if (entry.child == entry.delay)
        {
            if (delay.delayChannel == Mid)
                averageOf (own, inputLeft, inputRight, n);
            else
                x = delay.delayChannel == Left ? inputLeft : inputRight;
        }
        else
        {
            // The chain's leading nodes run in the group's work buffers; what its delay takes (its
            // channel, or the channels' mean) waits in the delay's own chunk, where the lane
            // also writes its output.
            std::copy (inputLeft, inputLeft + n, workLeft);
            std::copy (inputRight, inputRight + n, workRight);

            beginGroupKernel (entry.child, workLeft, workRight, n);

            for (auto c = nodes[(size_t) entry.child].firstChild; c != entry.delay; c = nodes[(size_t) c].nextSibling)
                if (nodes[(size_t) c].enable)
                    processNodeKernel (c, workLeft, workRight, n, depth + 2);

            switch (delay.delayChannel)
            {
                case Left:  std::copy (workLeft, workLeft + n, own); break;
                case Right: std::copy (workRight, workRight + n, own); break;
                default:    averageOf (own, workLeft, workRight, n); break;
            }
        }

        laneNodes[(size_t) lanes] = entry.delay;
        laneInputs[(size_t) lanes] = x;
        laneOutputs[(size_t) lanes] = y;
        ++lanes;
    }

    if (summed)
    {
        runLanes (lanes, n, left, right);
        return;
    }

    runLanes (lanes, n, nullptr, nullptr);

    // Then the sum, in node order.
    for (int k = 0; k < count; ++k)
    {
        const auto& entry = entries[k];

        if (entry.delay < 0)
        {
            std::copy (inputLeft, inputLeft + n, workLeft);
            std::copy (inputRight, inputRight + n, workRight);
            processNodeKernel (entry.child, workLeft, workRight, n, depth + 1);
            lanes::addTo (left, workLeft, n);
            lanes::addTo (right, workRight, n);
            continue;
        }

        const auto channel = nodes[(size_t) entry.delay].delayChannel;
        const auto* out = laneScratch.data() + entry.laneOffset;

        if (entry.child == entry.delay)
        {
            if (channel != Right)
                lanes::addTo (left, out, n);
            if (channel != Left)
                lanes::addTo (right, out, n);
            continue;
        }

        // The chain's output: its delay's on the delay's channel (on both for Mid), silence on
        // the other.
        if (channel == Right)
            std::fill (workLeft, workLeft + n, 0.0f);
        else
            std::copy (out, out + n, workLeft);

        if (channel == Left)
            std::fill (workRight, workRight + n, 0.0f);
        else
            std::copy (out, out + n, workRight);

        const auto& chain = nodes[(size_t) entry.child];
        endGroupKernel (entry.child, workLeft, workRight, n, ! approximatelyEqual (chain.feedforwardGain, 0.0f));
        lanes::addTo (left, workLeft, n);
        lanes::addTo (right, workRight, n);
    }
}

//==============================================================================
QZFX_HOT_PATH void AlgorithmicReverb::runLanes (int numLanes, int n, float* sumLeft, float* sumRight) noexcept
{
   #if QZFX_HAS_WIDE_TARGET
    if (wideLanes && numLanes > 4)
    {
        runLanesOfWidth<8> (numLanes, n, sumLeft, sumRight);
        return;
    }
   #endif

    runLanesOfWidth<4> (numLanes, n, sumLeft, sumRight);
}

template <int width>
QZFX_HOT_PATH void AlgorithmicReverb::runLanesOfWidth (int numLanes, int n, float* sumLeft, float* sumRight) noexcept
{
    using F = std::conditional_t<width == 8, F8, F4>;
    using I = IntsOf<F>;
    const auto batches = (numLanes + width - 1) / width;

    // Where each lane's phase wraps, batch by batch: the batches run the same phases again as
    // they go, which is cheaper than storing every lane's phase per sample and reading them back.
    laneDraws.clear();

    for (int b = 0; b < batches; ++b)
    {
        float phase[(size_t) width] {}, increment[(size_t) width] {};

        for (int j = 0; j < width; ++j)
        {
            const auto lane = b * width + j;

            if (lane >= numLanes)
                continue;

            const auto& node = nodes[(size_t) laneNodes[(size_t) lane]];
            const auto& state = nodeStates[(size_t) laneNodes[(size_t) lane]];
            phase[j] = state.lfoPhase;
            increment[j] = node.lfoDepthSamples > 0 && state.lfoIncrement > 0 ? state.lfoIncrement : 0.0f;
        }

        std::copy (phase, phase + width, lanePhases.data() + b * width);
        std::copy (increment, increment + width, laneIncrements.data() + b * width);
        findWraps<F> (phase, increment, b * width, n, laneDraws);

        for (int j = 0; j < width; ++j)
            if (b * width + j < numLanes)
                nodeStates[(size_t) laneNodes[(size_t) (b * width + j)]].lfoPhase = phase[j];
    }

    // The draws, each from its delay's own source in sample order.
    for (auto& draw : laneDraws)
        draw.value = 2.0f * nodeStates[(size_t) laneNodes[(size_t) draw.lane]].random.nextFloat() - 1.0f;

    // The delays, sample by sample, a vector of lanes at a time.
    size_t firstDraw = 0;
    auto* dummyInput = laneDummy.data();
    auto* dummyOutput = dummyInput + chunkSize;
    auto* dummyRing = dummyOutput + chunkSize;

    for (int b = 0; b < batches; ++b)
    {
        const auto first = b * width;
        const int used = juce::jmin (width, numLanes - first);
        LaneBatch<F> batch;
        float values[15][(size_t) width] {};
        int lengths[(size_t) width] {}, writes[(size_t) width] {};
        bool sine[(size_t) width] {}, lpf[(size_t) width] {}, hpf[(size_t) width] {},
             postFeedback[(size_t) width] {}, postLPF[(size_t) width] {};
        bool allSine = true, allRandom = true, allLPF = true;
        int sincLanes = 0;

        for (int j = 0; j < used; ++j)
        {
            const auto index = laneNodes[(size_t) (first + j)];
            batch.isSinc[j] = usesSincReads() && nodes[(size_t) index].lfoDepthSamples > 0 && nodeStates[(size_t) index].lfoIncrement > 0;
            sincLanes += batch.isSinc[j] ? 1 : 0;
        }

        batch.sincReads = sincLanes == 0 ? noLanes : sincLanes == used ? allLanes : someLanes;

        for (int j = 0; j < width; ++j)
        {
            if (j >= used)
            {
                // A silent lane on a ring of its own fills the batch, reading as the others do.
                const auto sinc = batch.sincReads == allLanes;
                batch.isSinc[j] = sinc;
                batch.x[j] = dummyInput;
                batch.y[j] = dummyOutput;
                batch.toLeft[j] = batch.toRight[j] = false;
                batch.ring[j] = dummyRing;
                values[6][j] = sinc ? (float) SincReads::shortestDelay : 3.0f;
                values[8][j] = (float) (laneDummyRingLength - (sinc ? SincReads::reachBeyondDelay : 1));
                values[13][j] = values[6][j];
                lengths[j] = laneDummyRingLength;
                continue;
            }

            const auto index = laneNodes[(size_t) (first + j)];
            const auto& nd = nodes[(size_t) index];
            const auto& st = nodeStates[(size_t) index];
            const auto modulated = nd.lfoDepthSamples > 0 && st.lfoIncrement > 0;
            const auto sinc = batch.isSinc[j];

            batch.x[j] = laneInputs[(size_t) (first + j)];
            batch.y[j] = laneOutputs[(size_t) (first + j)];
            batch.toLeft[j] = nd.delayChannel != Right;
            batch.toRight[j] = nd.delayChannel != Left;
            batch.ring[j] = st.ring;
            values[0][j] = nd.inputGain;
            values[1][j] = nd.feedbackGain;
            values[2][j] = nd.preFeedbackGain;
            values[3][j] = nd.feedforwardGain;
            values[4][j] = nd.outputGain;
            values[5][j] = nd.dampingCoefficient;
            values[6][j] = nd.delayLengthSamples;
            values[7][j] = modulated ? nd.lfoDepthSamples : 0.0f;
            values[8][j] = (float) (st.bufferLength - (sinc ? SincReads::reachBeyondDelay : 1));
            values[9][j] = st.lfoStart;
            values[10][j] = st.lfoEnd;
            values[11][j] = st.feedback[0];
            values[12][j] = st.damping[0];
            values[14][j] = st.dampingInput[0];
            values[13][j] = sinc ? (float) SincReads::shortestDelay : 3.0f;
            lengths[j] = st.bufferLength;
            writes[j] = st.writeIndex;
            sine[j] = nd.lfoShape == Sine;
            lpf[j] = nd.filterType == DampingLPF;
            hpf[j] = nd.filterType == DampingHPF;
            postFeedback[j] = nd.feedforwardPostFeedback;
            postLPF[j] = nd.outputPostLPF;
            allSine = allSine && sine[j];
            allRandom = allRandom && ! sine[j];
            allLPF = allLPF && lpf[j];
        }

        const auto load = [&values] (int k) { F v; std::memcpy (&v, values[k], sizeof (v)); return v; };
        const auto mask = [] (const bool* lanes) { I m {}; for (int j = 0; j < width; ++j) m[j] = lanes[j] ? -1 : 0; return m; };
        batch.inGain = load (0);
        batch.fbGain = load (1);
        batch.preGain = load (2);
        batch.ffGain = load (3);
        batch.outGain = load (4);
        batch.c = load (5);
        batch.now = splatTo<F> (dampingDesign.now);
        batch.before = splatTo<F> (dampingDesign.before);
        batch.b0 = (splatTo<F> (1.0f) - batch.c) * batch.now;
        batch.b1 = (splatTo<F> (1.0f) - batch.c) * batch.before;
        batch.length = load (6);
        batch.depth = load (7);
        batch.isSincMask = mask (batch.isSinc);
        batch.minDelay = load (13);
        batch.maxDelay = load (8);
        batch.lfoStart = load (9);
        batch.lfoEnd = load (10);
        batch.feedback = load (11);
        batch.damping = load (12);
        batch.dampingInput = load (14);
        batch.isSine = mask (sine);
        batch.isLPF = mask (lpf);
        batch.isHPF = mask (hpf);
        batch.isDamped = batch.isLPF | batch.isHPF;
        batch.isPostFeedback = mask (postFeedback);
        batch.isPostLPF = mask (postLPF);
        std::memcpy (&batch.ringLength, lengths, sizeof (batch.ringLength));
        std::memcpy (&batch.write, writes, sizeof (batch.write));
        std::memcpy (&batch.phase, lanePhases.data() + first, sizeof (batch.phase));
        std::memcpy (&batch.phaseIncrement, laneIncrements.data() + first, sizeof (batch.phaseIncrement));
        batch.fbRamp = batch.cRamp = nullptr;
        batch.sumLeft = sumLeft;
        batch.sumRight = sumRight;

        if (rampsBound && std::any_of (laneNodes.begin() + first, laneNodes.begin() + first + used, [this] (int index)
                         { return nodeStates[(size_t) index].rampFeedbackGain != nullptr || nodeStates[(size_t) index].rampDamping != nullptr; }))
        {
            // Some lanes' feedback or damping moves: every lane's values, a vector per sample.
            auto* fb = laneRamps.data();
            auto* cs = fb + width * chunkSize;

            for (int j = 0; j < width; ++j)
            {
                const auto* st = j < used ? &nodeStates[(size_t) laneNodes[(size_t) (first + j)]] : nullptr;
                const auto* fbValues = st != nullptr ? st->rampFeedbackGain : nullptr;
                const auto* cValues = st != nullptr ? st->rampDamping : nullptr;

                for (int s = 0; s < n; ++s)
                {
                    fb[s * width + j] = fbValues != nullptr ? fbValues[s] : values[1][j];
                    cs[s * width + j] = cValues != nullptr ? cValues[s] : values[5][j];
                }
            }

            batch.fbRamp = fb;
            batch.cRamp = cs;
        }

        batch.uniformPostFeedback = std::all_of (postFeedback, postFeedback + used, [&] (bool v) { return v == postFeedback[0]; });
        batch.postFeedback = postFeedback[0];
        batch.uniformPostLPF = std::all_of (postLPF, postLPF + used, [&] (bool v) { return v == postLPF[0]; });
        batch.postLPF = postLPF[0];

        // This batch's draws follow each other in the list (batch order, then sample order).
        while (firstDraw < laneDraws.size() && laneDraws[firstDraw].lane < first)
            ++firstDraw;

        auto lastDraw = firstDraw;
        while (lastDraw < laneDraws.size() && laneDraws[lastDraw].lane < first + width)
            ++lastDraw;

        const auto* draws = laneDraws.data() + firstDraw;
        const auto numDraws = (int) (lastDraw - firstDraw);

        // The windowed sinc's reads are built apart, so that the four-point batches run as lean.
        const auto run = [&] (auto sinc)
        {
            constexpr bool sincReads = decltype (sinc)::value;
            if (allSine && allLPF)              runBatch<Sine, DampingLPF, sincReads> (batch, draws, numDraws, first, n);
            else if (allRandom && allLPF)       runBatch<RandomLinear, DampingLPF, sincReads> (batch, draws, numDraws, first, n);
            else if (allSine)                   runBatch<Sine, mixed, sincReads> (batch, draws, numDraws, first, n);
            else if (allRandom)                 runBatch<RandomLinear, mixed, sincReads> (batch, draws, numDraws, first, n);
            else                                runBatch<mixed, mixed, sincReads> (batch, draws, numDraws, first, n);
        };

        if (batch.sincReads == noLanes)
            run (std::false_type());
        else
            run (std::true_type());

        for (int j = 0; j < used; ++j)
        {
            auto& st = nodeStates[(size_t) laneNodes[(size_t) (first + j)]];
            st.writeIndex = batch.write[j];
            st.feedback[0] = batch.feedback[j];
            st.damping[0] = batch.damping[j];
            st.dampingInput[0] = batch.dampingInput[j];
            st.lfoStart = batch.lfoStart[j];
            st.lfoEnd = batch.lfoEnd[j];
        }

        firstDraw = lastDraw;
    }
}

} // namespace qzfx
