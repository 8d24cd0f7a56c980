// The audio path: the sections' kernels (two in series share one vector), cascades run over a
// block or sample by sample, the crossfade between cascades and the bypass ramp.

#include "fx/nodes/IIRFilter.h"

#include "fx/core/HotPath.h"

#include <cmath>

namespace qzfx
{

namespace
{

// Infinities are kept, since their magnitude passes the test; for example 3e-16 becomes 0 while
// 2e-15 stays.
inline void flush (float& x) noexcept
{
    // Also clears NaN: the comparison is false for it. Flushes happen at block ends, so the
    // level sits far below anything a block boundary may touch (-300 dB): at -160 dB the
    // delay's loop made blocks of one sample sound measurably different from large ones.
    if (! (std::abs (x) > 1.0e-15f))
        x = 0.0f;
}
} // namespace

// state[channel][k] holds channel 0 (left, lane 0 in the vector kernels) and channel 1 (right,
// lane 1), each with its two transposed-form memories; every one is flushed on its own.
void IIRFilter::Stage::flushState() noexcept
{
    flush (state[0][0]);
    flush (state[0][1]);
    flush (state[1][0]);
    flush (state[1][1]);
}

// Only the first numStages entries of stages are live; later entries are left alone.
void IIRFilter::Chain::flushState() noexcept
{
    for (int i = 0; i < numStages; ++i)
        stages[(size_t) i].flushState();
}

#if QZFX_HAS_WIDE_TARGET
namespace
{
// The flatten attribute inlines processBoth's calls into this body, so the whole loop is built
// under QZFX_WIDE_TARGET; callers pick it only when lanes::wideVectorsAvailable() allows at run
// time.
template <typename Stage>
QZFX_HOT_PATH QZFX_WIDE_TARGET __attribute__ ((flatten)) void processBothWide (Stage& stage, float* left, float* right, int numSamples) noexcept
{
    stage.processBoth (left, right, numSamples);
}
} // namespace
#endif

namespace
{
/** Two sections in series over a run, in one vector: the first's left and right in lanes 0-1
    at sample i, the second's in lanes 2-3 at sample i - 1. Each lane takes processBoth's
    operations. */
template <typename Stage>
[[gnu::always_inline]] inline void processStagePair (Stage& a, Stage& b, float* left, float* right, int numSamples) noexcept
{
    using lanes::F4;
    // Coefficients are broadcast per lane, with a's in lanes 0-1 and b's in lanes 2-3, so one
    // multiply serves both channels of both sections.
    const F4 c0 { a.b0, a.b0, b.b0, b.b0 }, c1 { a.b1, a.b1, b.b1, b.b1 }, c2 { a.b2, a.b2, b.b2, b.b2 };
    const F4 d1 { a.a1, a.a1, b.a1, b.a1 }, d2 { a.a2, a.a2, b.a2, b.a2 };
    // s0 and s1 are each lane's two transposed direct form II memories, loaded from state[0]
    // (left) and state[1] (right).
    F4 s0 { a.state[0][0], a.state[1][0], b.state[0][0], b.state[1][0] };
    F4 s1 { a.state[0][1], a.state[1][1], b.state[0][1], b.state[1][1] };

    // One transposed direct form II step in every lane: y = b0 x + s0, then s0 = b1 x - a1 y + s1,
    // then s1 = b2 x - a2 y.
    const auto step = [&] (F4 x) noexcept
    {
        const auto y = c0 * x + s0;
        s0 = c1 * x - d1 * y + s1;
        s1 = c2 * x - d2 * y;
        return y;
    };

    // The first sample through the first section alone: the second's lanes keep their state.
    auto kept0 = s0, kept1 = s1;
    // Lanes 2-3 take zeros and their memories are put back at once, so b never advances on a
    // sample that does not exist; left[0] is read, so at least one sample is needed.
    auto previous = step (F4 { left[0], right[0], 0.0f, 0.0f });
    s0 = F4 { s0[0], s0[1], kept0[2], kept0[3] };
    s1 = F4 { s1[0], s1[1], kept1[2], kept1[3] };

    // Three samples trace as follows: step 1 feeds x1 to a and a's y0 to b, writing b's y0 to
    // left[0]; step 2 writes left[1]; the tail step writes left[2]. Reading left[i] before writing
    // left[i - 1] keeps the in-place run correct.
    for (int i = 1; i < numSamples; ++i)
    {
        previous = step (F4 { left[i], right[i], previous[0], previous[1] });
        left[i - 1] = previous[2];
        right[i - 1] = previous[3];
    }

    // The last sample through the second section alone.
    kept0 = s0;
    kept1 = s1;
    // Lanes 0-1 take zeros and get their memories back, so a ends exactly as after its last real
    // sample.
    const auto last = step (F4 { 0.0f, 0.0f, previous[0], previous[1] });
    left[numSamples - 1] = last[2];
    right[numSamples - 1] = last[3];
    s0 = F4 { kept0[0], kept0[1], s0[2], s0[3] };
    s1 = F4 { kept1[0], kept1[1], s1[2], s1[3] };

    // The memories are written back so the next call, or the sample-by-sample path, continues from
    // here.
    a.state[0][0] = s0[0]; a.state[1][0] = s0[1]; b.state[0][0] = s0[2]; b.state[1][0] = s0[3];
    a.state[0][1] = s1[0]; a.state[1][1] = s1[1]; b.state[0][1] = s1[2]; b.state[1][1] = s1[3];
}

// This instance is built for the default target; the Wide twin below runs the same body under the
// wider target.
template <typename Stage>
void processStagePairPlain (Stage& a, Stage& b, float* left, float* right, int numSamples) noexcept
{
    processStagePair (a, b, left, right, numSamples);
}

#if QZFX_HAS_WIDE_TARGET
template <typename Stage>
QZFX_HOT_PATH QZFX_WIDE_TARGET __attribute__ ((flatten)) void processStagePairWide (Stage& a, Stage& b, float* left, float* right, int numSamples) noexcept
{
    processStagePair (a, b, left, right, numSamples);
}
#endif
/** Two independent pairs of sections in series over their own runs, side by side in eight
    lanes: lanes 0-3 as processStagePair's for a and b, lanes 4-7 for c and d. The two
    recursions overlap; each lane takes processBoth's operations. */
template <typename Stage>
[[gnu::always_inline]] inline void processStagePairs (Stage& a, Stage& b, float* left, float* right,
                                                      Stage& c, Stage& d, float* left2, float* right2, int numSamples) noexcept
{
    using lanes::F8;
    // pack broadcasts one coefficient field, given as a pointer to member, into each of the four
    // sections' lane pairs.
    const auto pack = [&] (float Stage::* field) { return F8 { a.*field, a.*field, b.*field, b.*field, c.*field, c.*field, d.*field, d.*field }; };
    const auto c0 = pack (&Stage::b0), c1 = pack (&Stage::b1), c2 = pack (&Stage::b2);
    const auto d1 = pack (&Stage::a1), d2 = pack (&Stage::a2);
    F8 s0 { a.state[0][0], a.state[1][0], b.state[0][0], b.state[1][0], c.state[0][0], c.state[1][0], d.state[0][0], d.state[1][0] };
    F8 s1 { a.state[0][1], a.state[1][1], b.state[0][1], b.state[1][1], c.state[0][1], c.state[1][1], d.state[0][1], d.state[1][1] };

    const auto step = [&] (F8 x) noexcept
    {
        const auto y = c0 * x + s0;
        s0 = c1 * x - d1 * y + s1;
        s1 = c2 * x - d2 * y;
        return y;
    };

    // The samples of both runs in lanes 0-1 and 4-5, each first section's last output in the
    // lanes after them: shuffles within each half of the vector.
    const auto input = [] (F8 samples, F8 previous) noexcept
    {
        // Indices 8-9 and 12-13 pick lanes 0-1 and 4-5 of previous, so a's output feeds b in lanes
        // 2-3 and c's output feeds d in lanes 6-7.
        return __builtin_shufflevector (samples, previous, 0, 1, 8, 9, 4, 5, 12, 13);
    };

    // The first sample through the first sections alone: the second ones keep their state.
    auto kept0 = s0, kept1 = s1;
    auto previous = step (F8 { left[0], right[0], 0.0f, 0.0f, left2[0], right2[0], 0.0f, 0.0f });
    // Indices 10-11 and 14-15 take kept0's lanes 2-3 and 6-7, undoing this step for b and d.
    s0 = __builtin_shufflevector (s0, kept0, 0, 1, 10, 11, 4, 5, 14, 15);
    s1 = __builtin_shufflevector (s1, kept1, 0, 1, 10, 11, 4, 5, 14, 15);

    // As in processStagePair, each step writes the second sections' outputs for the sample before;
    // both runs share numSamples.
    for (int i = 1; i < numSamples; ++i)
    {
        previous = step (input (F8 { left[i], right[i], 0.0f, 0.0f, left2[i], right2[i], 0.0f, 0.0f }, previous));
        left[i - 1] = previous[2];
        right[i - 1] = previous[3];
        left2[i - 1] = previous[6];
        right2[i - 1] = previous[7];
    }

    // The last samples through the second sections alone.
    kept0 = s0;
    kept1 = s1;
    // The zero vector gives a and c no input; their memories are taken back from the saved copies
    // below.
    const auto last = step (input (F8 {}, previous));
    left[numSamples - 1] = last[2];
    right[numSamples - 1] = last[3];
    left2[numSamples - 1] = last[6];
    right2[numSamples - 1] = last[7];
    // With the operands swapped, lanes 0-1 and 4-5 come from the saved copies while lanes 2-3 and
    // 6-7 keep this step's update.
    s0 = __builtin_shufflevector (kept0, s0, 0, 1, 10, 11, 4, 5, 14, 15);
    s1 = __builtin_shufflevector (kept1, s1, 0, 1, 10, 11, 4, 5, 14, 15);

    a.state[0][0] = s0[0]; a.state[1][0] = s0[1]; b.state[0][0] = s0[2]; b.state[1][0] = s0[3];
    c.state[0][0] = s0[4]; c.state[1][0] = s0[5]; d.state[0][0] = s0[6]; d.state[1][0] = s0[7];
    a.state[0][1] = s1[0]; a.state[1][1] = s1[1]; b.state[0][1] = s1[2]; b.state[1][1] = s1[3];
    c.state[0][1] = s1[4]; c.state[1][1] = s1[5]; d.state[0][1] = s1[6]; d.state[1][1] = s1[7];
}

// This instance is built for the default target and matches processStagePairsWide's body.
template <typename Stage>
void processStagePairsPlain (Stage& a, Stage& b, float* left, float* right, Stage& c, Stage& d, float* left2, float* right2, int numSamples) noexcept
{
    processStagePairs (a, b, left, right, c, d, left2, right2, numSamples);
}

#if QZFX_HAS_WIDE_TARGET
template <typename Stage>
QZFX_HOT_PATH QZFX_WIDE_TARGET __attribute__ ((flatten)) void processStagePairsWide (Stage& a, Stage& b, float* left, float* right,
                                                                                     Stage& c, Stage& d, float* left2, float* right2, int numSamples) noexcept
{
    processStagePairs (a, b, left, right, c, d, left2, right2, numSamples);
}
#endif

/** Three or four sections in series over a run, in two vectors: section j takes sample i - j
    at step i (sections 0-1 in the first vector, 2-3 in the second, each's left and right side
    by side), so the sections' recursions overlap. Each lane takes processBoth's operations; a
    section outside its run keeps its state. A missing fourth section idles. */
template <int numStages, typename Stage>
[[gnu::always_inline]] inline void processStageRun (Stage* const* stages, float* left, float* right, int numSamples) noexcept
{
    // Two four-lane vectors hold at most four sections, and fewer than three are served by the
    // pair kernels.
    static_assert (numStages == 3 || numStages == 4);
    using lanes::F4;
    // For three sections, the fourth lanes run on this default-built Stage; its output is never
    // read and its state is dropped on return.
    Stage idle;
    Stage& a = *stages[0];
    Stage& b = *stages[1];
    Stage& c = *stages[2];
    Stage& d = numStages == 4 ? *stages[3] : idle;

    const auto pack = [] (float Stage::* field, const Stage& p, const Stage& q) { return F4 { p.*field, p.*field, q.*field, q.*field }; };
    const F4 c0A = pack (&Stage::b0, a, b), c1A = pack (&Stage::b1, a, b), c2A = pack (&Stage::b2, a, b);
    const F4 d1A = pack (&Stage::a1, a, b), d2A = pack (&Stage::a2, a, b);
    const F4 c0B = pack (&Stage::b0, c, d), c1B = pack (&Stage::b1, c, d), c2B = pack (&Stage::b2, c, d);
    const F4 d1B = pack (&Stage::a1, c, d), d2B = pack (&Stage::a2, c, d);
    F4 s0A { a.state[0][0], a.state[1][0], b.state[0][0], b.state[1][0] };
    F4 s1A { a.state[0][1], a.state[1][1], b.state[0][1], b.state[1][1] };
    F4 s0B { c.state[0][0], c.state[1][0], d.state[0][0], d.state[1][0] };
    F4 s1B { c.state[0][1], c.state[1][1], d.state[0][1], d.state[1][1] };
    F4 yA {}, yB {};

    // Both vectors step together; they do not depend on each other within a step, so their
    // arithmetic can overlap.
    const auto step = [&] (F4 xA, F4 xB) noexcept
    {
        yA = c0A * xA + s0A;
        yB = c0B * xB + s0B;
        s0A = c1A * xA - d1A * yA + s1A;
        s0B = c1B * xB - d1B * yB + s1B;
        s1A = c2A * xA - d2A * yA;
        s1B = c2B * xB - d2B * yB;
    };

    const auto output = [&] (int i) noexcept
    {
        // Outputs lag the input by numStages - 1 steps. With four sections, d's value at step i is
        // sample i - 3, in lanes 2-3 of yB; with three, c's value at i - 2 is in lanes 0-1.
        const auto at = i - (numStages - 1);
        left[at] = numStages == 4 ? yB[2] : yB[0];
        right[at] = numStages == 4 ? yB[3] : yB[1];
    };

    // The steps where some section is outside the run: its lanes get their state back.
    const auto edgeStep = [&] (int i) noexcept
    {
        const auto kept0A = s0A, kept1A = s1A, kept0B = s0B, kept1B = s1B;
        const auto inRun = i < numSamples;
        // Each section's input is the previous step's output of the one before it: a takes the
        // sample, b takes a's, c takes b's and d takes c's. Past the run's end, a is fed zeros.
        step (F4 { inRun ? left[i] : 0.0f, inRun ? right[i] : 0.0f, yA[0], yA[1] }, F4 { yA[2], yA[3], yB[0], yB[1] });

        // Section j handles sample i - j; when that lies before 0 or at numSamples or beyond, its
        // two lanes get their saved memories back. For example, with four sections at i = 0,
        // sections 1-3 are restored and only a advances.
        for (int j = 0; j < 4; ++j)
        {
            if (i - j >= 0 && i - j < numSamples)
                continue;

            auto& s0 = j < 2 ? s0A : s0B;
            auto& s1 = j < 2 ? s1A : s1B;
            const auto& k0 = j < 2 ? kept0A : kept0B;
            const auto& k1 = j < 2 ? kept1A : kept1B;
            // Sections 0 and 2 sit in lanes 0-1 of their vector, and sections 1 and 3 in lanes
            // 2-3.
            const auto lane = 2 * (j % 2);
            s0[lane] = k0[lane]; s0[lane + 1] = k0[lane + 1];
            s1[lane] = k1[lane]; s1[lane + 1] = k1[lane + 1];
        }
    };

    // Lead-in: the pipeline fills and no output reaches the last section yet.
    for (int i = 0; i < numStages - 1; ++i)
        edgeStep (i);

    // Every real section is inside the run here, so nothing is restored. Callers pass at least
    // numStages samples, so each index i - (numStages - 1) written lies within the run.
    for (int i = numStages - 1; i < numSamples; ++i)
    {
        step (F4 { left[i], right[i], yA[0], yA[1] }, F4 { yA[2], yA[3], yB[0], yB[1] });
        output (i);
    }

    // Drain: the pipeline empties, and each step writes one more output, ending with sample
    // numSamples - 1.
    for (int i = numSamples; i < numSamples + numStages - 1; ++i)
    {
        edgeStep (i);
        output (i);
    }

    a.state[0][0] = s0A[0]; a.state[1][0] = s0A[1]; b.state[0][0] = s0A[2]; b.state[1][0] = s0A[3];
    a.state[0][1] = s1A[0]; a.state[1][1] = s1A[1]; b.state[0][1] = s1A[2]; b.state[1][1] = s1A[3];
    c.state[0][0] = s0B[0]; c.state[1][0] = s0B[1]; d.state[0][0] = s0B[2]; d.state[1][0] = s0B[3];
    c.state[0][1] = s1B[0]; c.state[1][1] = s1B[1]; d.state[0][1] = s1B[2]; d.state[1][1] = s1B[3];
}

// Any count other than 4 runs the three-section instance; processStagesInSeries passes only 3 or
// 4.
template <typename Stage>
void processStageRunPlain (Stage* const* stages, int numStages, float* left, float* right, int numSamples) noexcept
{
    if (numStages == 4)
        processStageRun<4> (stages, left, right, numSamples);
    else
        processStageRun<3> (stages, left, right, numSamples);
}

#if QZFX_HAS_WIDE_TARGET
template <typename Stage>
QZFX_HOT_PATH QZFX_WIDE_TARGET __attribute__ ((flatten)) void processStageRunWide (Stage* const* stages, int numStages, float* left, float* right, int numSamples) noexcept
{
    if (numStages == 4)
        processStageRun<4> (stages, left, right, numSamples);
    else
        processStageRun<3> (stages, left, right, numSamples);
}
#endif
} // namespace

// This is non-null only when the filter's output is exactly one section applied to its input: no
// wet ramp, bypass off, and one chain of one stage. Callers then run that section inside a fused
// kernel.
IIRFilter::Stage* IIRFilter::soleSteadyStage() noexcept
{
    if (wetGain.isSmoothing() || bypassParam->get() || crossfade.chains.size() != 1)
        return nullptr;

    auto& chain = *crossfade.chains.front();
    return chain.numStages == 1 ? &chain.stages[0] : nullptr;
}

QZFX_HOT_PATH void IIRFilter::processSamplesInSeries (IIRFilter& first, IIRFilter& second, float* left, float* right, int numSamples) noexcept
{
    // b is looked up only when a is steady, and an empty run never fuses.
    auto* a = numSamples > 0 ? first.soleSteadyStage() : nullptr;
    auto* b = a != nullptr ? second.soleSteadyStage() : nullptr;

    if (b == nullptr)
    {
        // Otherwise each filter runs alone, first and then second, in place on the same buffers.
        first.processSamples (left, right, numSamples);
        second.processSamples (left, right, numSamples);
        return;
    }

   #if QZFX_HAS_WIDE_TARGET
    if (lanes::wideVectorsAvailable())
        processStagePairWide (*a, *b, left, right, numSamples);
    else
   #endif
        processStagePairPlain (*a, *b, left, right, numSamples);

    // The flags are set as processSamples sets them on its fast path.
    first.crossfade.newestHeard = true;
    second.crossfade.newestHeard = true;
}

QZFX_HOT_PATH void IIRFilter::processPairsInSeries (IIRFilter& firstA, IIRFilter& secondA, float* leftA, float* rightA,
                                                    IIRFilter& firstB, IIRFilter& secondB, float* leftB, float* rightB,
                                                    int numSamples) noexcept
{
    auto* a = numSamples > 0 ? firstA.soleSteadyStage() : nullptr;
    auto* b = a != nullptr ? secondA.soleSteadyStage() : nullptr;
    auto* c = b != nullptr ? firstB.soleSteadyStage() : nullptr;
    auto* d = c != nullptr ? secondB.soleSteadyStage() : nullptr;

    // Fusing all four needs every filter to be steady; otherwise each pair still gets its own
    // chance to fuse.
    if (d == nullptr)
    {
        processSamplesInSeries (firstA, secondA, leftA, rightA, numSamples);
        processSamplesInSeries (firstB, secondB, leftB, rightB, numSamples);
        return;
    }

   #if QZFX_HAS_WIDE_TARGET
    if (lanes::wideVectorsAvailable())
        processStagePairsWide (*a, *b, leftA, rightA, *c, *d, leftB, rightB, numSamples);
    else
   #endif
        processStagePairsPlain (*a, *b, leftA, rightA, *c, *d, leftB, rightB, numSamples);

    for (auto* filter : { &firstA, &secondA, &firstB, &secondB })
        filter->crossfade.newestHeard = true;
}

QZFX_HOT_PATH void IIRFilter::processStagesInSeries (Stage* const* stages, int numStages, float* left, float* right, int numSamples) noexcept
{
    // Runs of four, then what is left in one run of three, a pair or one section; a run needs a
    // sample per section at least.
    while (numStages > 0)
    {
        // A run of five splits as 3 + 2 rather than 4 + 1, so the tail still runs as a vector
        // pair; for example 7 stages run as 4 then 3, and 9 as 4, 3, 2.
        const auto take = numStages == 5 ? 3 : juce::jmin (4, numStages);

        // With too few samples for the pipeline, the run falls to pairs: four sections become two
        // pairs, and three become a pair plus one.
        if (take >= 3 && numSamples >= take)
        {
           #if QZFX_HAS_WIDE_TARGET
            if (lanes::wideVectorsAvailable())
                processStageRunWide (stages, take, left, right, numSamples);
            else
           #endif
                processStageRunPlain (stages, take, left, right, numSamples);
        }
        else if (take >= 2 && numSamples > 0)
        {
            for (int i = 0; i + 1 < take; i += 2)
            {
               #if QZFX_HAS_WIDE_TARGET
                if (lanes::wideVectorsAvailable())
                    processStagePairWide (*stages[i], *stages[i + 1], left, right, numSamples);
                else
               #endif
                    processStagePairPlain (*stages[i], *stages[i + 1], left, right, numSamples);
            }

            // An odd leftover section runs alone through processStage.
            if (take % 2 != 0)
                processStage (*stages[take - 1], left, right, numSamples);
        }
        else
        {
            // This branch is reached with a single section, or with no samples at all.
            for (int i = 0; i < take; ++i)
                processStage (*stages[i], left, right, numSamples);
        }

        stages += take;
        numStages -= take;
    }
}

QZFX_HOT_PATH void IIRFilter::processBlocksInSeries (IIRFilter* const* filters, int numFilters, juce::AudioBuffer<float>& buffer) noexcept
{
    // Only the first maximumInSeries filters are processed, because the pending arrays hold that
    // many; locking starts at filter 0.
    processLockedInSeries (filters, juce::jmin (numFilters, maximumInSeries), 0, buffer);
}

QZFX_HOT_PATH void IIRFilter::processLockedInSeries (IIRFilter* const* filters, int numFilters, int numLocked, juce::AudioBuffer<float>& buffer) noexcept
{
    // The recursion nests one lock scope per filter, so all are held while the block runs and they
    // are released in reverse order on return.
    if (numLocked < numFilters)
    {
        // Each filter's locks as its processBlock takes them, held until the whole run is done.
        const ScopedParentLock parentLock (*filters[numLocked]);
        // processBlock takes this same lock again further down; juce::CriticalSection is
        // re-entrant on one thread.
        const juce::ScopedLock sl (filters[numLocked]->crossfade.lock);
        processLockedInSeries (filters, numFilters, numLocked + 1, buffer);
        return;
    }

    const auto n = buffer.getNumSamples();

    // Two channels are needed; mono or empty blocks leave the buffer untouched, though every lock
    // was still taken.
    if (n <= 0 || buffer.getNumChannels() < 2)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    Stage* pending[maximumInSeries] {};
    IIRFilter* owners[maximumInSeries] {};
    int numPending = 0;

    // A filter's single steady section joins the run; anything else runs as processBlock, after
    // the sections before it. Each section is flushed once the block is through, as it would be.
    const auto runPending = [&]
    {
        // The steady sections collected so far run as one fused series over the whole block.
        processStagesInSeries (pending, numPending, left, right, n);

        for (int i = 0; i < numPending; ++i)
        {
            // Flushing and marking each filter heard matches what Chain::process and processBlock
            // do.
            pending[i]->flushState();
            owners[i]->crossfade.newestHeard = true;
        }

        numPending = 0;
    };

    for (int i = 0; i < numFilters; ++i)
    {
        auto* filter = filters[i];

        // A filter that passes through adds nothing and does not break the run, so sections on
        // both sides of it fuse together.
        if (auto* stage = filter->soleSteadyStage())
        {
            pending[numPending] = stage;
            owners[numPending++] = filter;
        }
        else if (! filter->isPassingThrough())
        {
            // Pending sections come before this filter in the series, so they finish first and the
            // buffer carries their output into processBlock.
            runPending();
            juce::MidiBuffer noMidi;
            filter->processBlock (buffer, noMidi);
        }
    }

    // This runs the steady sections that follow the last non-steady filter.
    runPending();
}

// The choice between the wide and default builds is made per call.
QZFX_HOT_PATH void IIRFilter::processStage (Stage& stage, float* left, float* right, int numSamples) noexcept
{
   #if QZFX_HAS_WIDE_TARGET
    if (lanes::wideVectorsAvailable())
    {
        processBothWide (stage, left, right, numSamples);
        return;
    }
   #endif

    stage.processBoth (left, right, numSamples);
}

QZFX_HOT_PATH void IIRFilter::Chain::process (const float* inL, const float* inR, float* outL, float* outR, int numSamples) noexcept
{
    // An out-of-place call copies the input first so the sections can run in place on the output;
    // an in-place call skips the copy.
    if (inL != outL)
        juce::FloatVectorOperations::copy (outL, inL, numSamples);
    if (inR != outR)
        juce::FloatVectorOperations::copy (outR, inR, numSamples);

    for (int i = 0; i < numStages; ++i)
        processStage (stages[(size_t) i], outL, outR, numSamples);

    // The flush runs once per block, after every stage.
    flushState();
}

// Per-sample path: each section takes left then right in order, and nothing is flushed here.
void IIRFilter::Chain::processPair (float& l, float& r) noexcept
{
    for (int i = 0; i < numStages; ++i)
    {
        auto& stage = stages[(size_t) i];
        l = stage.processLeft (l);
        r = stage.processRight (r);
    }
}

// The entry is pushed before erasing, because erase shifts the entries after index; the chain is
// kept in spare.
void IIRFilter::retireChain (size_t index) noexcept
{
    crossfade.spare.push_back (crossfade.chains[index]);
    crossfade.chains.erase (crossfade.chains.begin() + (std::ptrdiff_t) index);
}

// Contents need not survive a resize, because each block overwrites both buffers before reading
// them.
void IIRFilter::ensureWorkBuffers (int numSamples)
{
    // Grows only when a block larger than the prepared size arrives.
    if (crossfade.inputCopy.getNumSamples() < numSamples)
        crossfade.inputCopy.setSize (2, numSamples, false, false, true);
    if (crossfade.scratch.getNumSamples() < numSamples)
        crossfade.scratch.setSize (2, numSamples, false, false, true);
}

// Advances the smoother one step; it is called once per sample, so the ramp is counted in samples.
float IIRFilter::nextWetGain() noexcept
{
    return wetGain.getNextValue();
}

QZFX_HOT_PATH void IIRFilter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedParentLock parentLock (*this);

    const auto n = buffer.getNumSamples();
    if (n <= 0 || buffer.getNumChannels() < 2)
        return;

    // Sampled once, so the whole block takes one path. While ramping, the filter runs even with
    // bypass on, and the ramp blends toward dry.
    const bool ramping = wetGain.isSmoothing();

    if (! ramping && bypassParam->get())
        return;

    if (ramping)
    {
        // The dry input is kept because the chains overwrite buffer in place.
        if (dryBuffer.getNumSamples() < n)
            dryBuffer.setSize (2, n, false, false, true);

        dryBuffer.copyFrom (0, 0, buffer, 0, 0, n);
        dryBuffer.copyFrom (1, 0, buffer, 1, 0, n);
    }

    auto* outL = buffer.getWritePointer (0);
    auto* outR = buffer.getWritePointer (1);

    {
        const juce::ScopedLock sl (crossfade.lock);
        auto& chains = crossfade.chains;

        if (chains.size() == 1)
        {
            chains.front()->process (outL, outR, outL, outR, n);
            crossfade.newestHeard = true;
        }
        else if (chains.size() >= 2)
        {
            ensureWorkBuffers (n);
            // The last chain overwrites buffer, so every other chain reads the input from this
            // copy.
            crossfade.inputCopy.copyFrom (0, 0, buffer, 0, 0, n);
            crossfade.inputCopy.copyFrom (1, 0, buffer, 1, 0, n);

            const auto* inL = crossfade.inputCopy.getReadPointer (0);
            const auto* inR = crossfade.inputCopy.getReadPointer (1);
            auto* scL = crossfade.scratch.getWritePointer (0);
            auto* scR = crossfade.scratch.getWritePointer (1);

            // The last chain gives the base signal; walking down from size - 2, each earlier chain
            // is blended over the running result by its own fade.
            chains.back()->process (outL, outR, outL, outR, n);

            for (int i = (int) chains.size() - 2; i >= 0; --i)
            {
                chains[(size_t) i]->process (inL, inR, scL, scR, n);
                auto& fade = crossfade.fades[(size_t) i];
                const auto step = crossfade.crossfadeStep;

                for (int s = 0; s < n; ++s)
                {
                    // Fade grows before use. Starting at 0.5 with step 0.25, sample 0 mixes at
                    // 0.75 and sample 1 reaches 1.0, switching wholly to chain i.
                    fade += step;

                    if (fade >= 1.0f)
                    {
                        // From the crossing sample on, chain i's output replaces the mix for the
                        // rest of the block.
                        juce::FloatVectorOperations::copy (outL + s, scL + s, n - s);
                        juce::FloatVectorOperations::copy (outR + s, scR + s, n - s);
                        // Erasing index i + 1 and fades[i] leaves lower indices where they were,
                        // which is why the loop runs downward.
                        retireChain ((size_t) i + 1);
                        crossfade.fades.erase (crossfade.fades.begin() + i);
                        break;
                    }

                    outL[s] = outL[s] * (1.0f - fade) + scL[s] * fade;
                    outR[s] = outR[s] * (1.0f - fade) + scR[s] * fade;
                }
            }

            crossfade.newestHeard = true;
        }
        else
        {
            // With no chain at all the output is silence, not the dry signal.
            buffer.clear (0, 0, n);
            buffer.clear (1, 0, n);
        }
    }

    if (ramping)
    {
        const auto* dryL = dryBuffer.getReadPointer (0);
        const auto* dryR = dryBuffer.getReadPointer (1);

        for (int s = 0; s < n; ++s)
        {
            // g blends the filtered output with dry one sample at a time; at g = 0.25 the output
            // is a quarter filtered.
            const auto g = nextWetGain();
            outL[s] = dryL[s] * (1.0f - g) + outL[s] * g;
            outR[s] = dryR[s] * (1.0f - g) + outR[s] * g;
        }
    }
}

// Mirrors processBlock for one sample with the same bypass rule, crossfade and wet ramp, but takes
// no lock and runs chains through processPair, which never flushes.
void IIRFilter::processSample (float& left, float& right) noexcept
{
    const auto dryL = left, dryR = right;
    const bool ramping = wetGain.isSmoothing();

    if (! ramping && bypassParam->get())
        return;

    auto& chains = crossfade.chains;

    if (chains.size() == 1)
    {
        chains.front()->processPair (left, right);
        crossfade.newestHeard = true;
    }
    else if (chains.size() >= 2)
    {
        // Every chain starts from the dry sample, just as processBlock's chains read the input
        // copy.
        auto outL = dryL, outR = dryR;
        chains.back()->processPair (outL, outR);

        for (int k = (int) chains.size() - 2; k >= 0; --k)
        {
            auto l = dryL, r = dryR;
            chains[(size_t) k]->processPair (l, r);

            auto& fade = crossfade.fades[(size_t) k];
            fade += crossfade.crossfadeStep;

            // As in the block path, reaching 1 hands over to chain k and retires chain k + 1; the
            // loop runs downward so lower indices stay valid.
            if (fade >= 1.0f)
            {
                outL = l;
                outR = r;
                retireChain ((size_t) k + 1);
                crossfade.fades.erase (crossfade.fades.begin() + k);
            }
            else
            {
                outL = outL * (1.0f - fade) + l * fade;
                outR = outR * (1.0f - fade) + r * fade;
            }
        }

        left = outL;
        right = outR;
        crossfade.newestHeard = true;
    }
    else
    {
        left = right = 0.0f;
    }

    if (ramping)
    {
        // The smoother advances once per call.
        const auto g = nextWetGain();
        left = left * g + dryL * (1.0f - g);
        right = right * g + dryR * (1.0f - g);
    }
}

// The fast path serves only one chain with no wet ramp: its sections run over the whole run with
// no flush at the end. Anything else goes sample by sample through processSample.
QZFX_HOT_PATH void IIRFilter::processSamples (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    const bool ramping = wetGain.isSmoothing();

    if (! ramping && bypassParam->get())
        return;

    if (ramping || crossfade.chains.size() != 1)
    {
        for (int i = 0; i < numSamples; ++i)
            processSample (left[i], right[i]);
        return;
    }

    auto& chain = *crossfade.chains.front();

    for (int i = 0; i < chain.numStages; ++i)
        processStage (chain.stages[(size_t) i], left, right, numSamples);

    crossfade.newestHeard = true;
}

} // namespace qzfx
