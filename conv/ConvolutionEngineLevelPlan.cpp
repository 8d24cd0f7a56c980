// Planning the tail: the first partition for a block size and rate, and which levels the
// response's tail makes, each kept on the audio thread or handed to the workers, with its jobs.

#include "conv/ConvolutionEngine.h"

#include <algorithm>
#include <cmath>

namespace qzconv
{

namespace
{
/** Whether the tail level of partition p, whose segment starts at start in a plan with first
    partition p0, goes to the workers. A level whose first product is due within about 20 ms of
    its worker's wake-up (at least a block; the wake-up comes a call after the segment
    completes) stays on the audio thread: a worker woken for it could easily be late. A short
    response keeps its small levels there too. A level too large for one call (over
    maxAudioThreadPartitionRatio first partitions) goes to the workers once it leaves them
    10 ms: a late worker costs the audio thread no more than keeping the level would (it runs
    the job itself). */
bool levelGoesToWorkers (juce::int64 p, juce::int64 start, int p0, int blockSize, double sampleRate, bool shortResponse)
{
    const auto workerTime = start - p - blockSize;

    if (p > (juce::int64) ConvolutionEngine::maxAudioThreadPartitionRatio * p0)
        return workerTime >= std::max ((int) std::floor (sampleRate * 0.01), blockSize);

    return ! shortResponse && workerTime >= std::max ((int) std::floor (sampleRate * 0.02), blockSize);
}

/** The largest partition that a plan with first partition p0 keeps on the audio thread: the
    tail's levels of four partitions each grow fourfold; the small levels counted as a short
    response keeps them. */
int largestAudioThreadPartition (int p0, int blockSize, double sampleRate)
{
    juce::int64 start = p0, p = p0, kept = p0;

    while (p <= (1 << ImpulseResponse::maxPartitionOrder) && ! levelGoesToWorkers (p, start, p0, blockSize, sampleRate, true))
    {
        kept = p;
        start += 4 * p;
        p *= 4;
    }

    return (int) kept;
}
} // namespace

int ConvolutionEngine::partitionSizeFor (int blockSize, double rate) noexcept
{
    const int own = 1 << ImpulseResponse::partitionOrderFor (blockSize);

    if (own >= minimumPartitionSize)
        return own;

    return largestAudioThreadPartition (minimumPartitionSize, blockSize, rate) <= largestAudioThreadPartition (own, blockSize, rate)
             ? minimumPartitionSize
             : own;
}

bool ConvolutionEngine::isLevelSilent (int level) const
{
    for (const auto& e : impulseResponses)
    {
        auto* set = e.impulseResponse != nullptr ? e.impulseResponse->getTailSet (level) : nullptr;

        if (set == nullptr)
            continue;

        for (auto* block : set->blocks)
            if (! block->silent[0] || ! block->silent[1])
                return false;
    }

    return true;
}

void ConvolutionEngine::planLevels (const ImpulseResponse& first)
{
    // Which levels go to the workers: levelGoesToWorkers, when the process's pool took this
    // engine.
    const bool shortResponse = first.getPreparedLength() <= audioThreadTailLimitSeconds * sampleRate;
    auto& newPlan = candidatePlan;
    newPlan.clear();

    for (int l = 1; l < first.getTailSets().size(); ++l)
    {
        auto* set = first.getTailSet (l);

        // A level with nothing but silence (the quiet start of a response) adds nothing: its
        // products would all be skipped, and its transforms and output blocks would be wasted.
        if (set != nullptr && set->blocks.size() > 0 && ! isLevelSilent (l))
        {
            const bool onWorkers = workers.isValid()
                                && levelGoesToWorkers (1 << set->order, set->start, 1 << partitionOrder, blockSize, sampleRate, shortResponse);
            newPlan.push_back ({ l, set->order, set->start, set->blocks.size(), onWorkers });
        }
    }

    tailOnAudioThread = std::none_of (newPlan.begin(), newPlan.end(), [] (auto& l) { return l.onWorkers; });

    const int numEntries = impulseResponses.size();

    // An unchanged plan keeps its levels (a reset on the audio thread must not allocate).
    if (newPlan == plan && numEntries == plannedEntries && levels.size() == plan.size())
    {
        for (auto& l : levels)
        {
            l->written.store (0);
            l->taken.store (0);
        }

        return;
    }

    plan = newPlan;
    plannedEntries = numEntries;
    levels.clear();
    levelByIndex.assign ((size_t) first.getTailSets().size(), nullptr);

    for (const auto& p : plan)
    {
        auto level = std::make_unique<Level>();
        level->index = p.index;
        level->order = p.order;
        level->start = p.start;
        level->numBlocks = p.numBlocks;
        level->onWorkers = p.onWorkers;

        // Jobs in flight: on the audio thread a job ends in the call that makes it; a worker's may wait
        // until its last product is due.
        const int period = 1 << p.order;
        const int numSlots = p.onWorkers ? (p.start + p.numBlocks * period) / period + 4 : 4;

        level->window = std::make_unique<Window>();

        for (auto& s : level->window->spectrum)
            s.ensureCapacity (2 * period);

        if (p.onWorkers)
            level->window->fft.reserve (p.order + 1);

        for (int i = 0; i < numSlots; ++i)
        {
            auto job = std::make_unique<Job>();
            job->order = p.order;
            job->windowLength = 2 * period;
            job->level = p.index;
            job->numBlocks = p.numBlocks;
            job->numEntries = numEntries;
            job->numSteps = Job::chainSteps + p.numBlocks - 1;
            job->targets.reserve ((size_t) (p.numBlocks * numEntries));
            job->window = level->window.get();

            level->slots.push_back (std::move (job));
        }

        levelByIndex[(size_t) p.index] = level.get();
        levels.push_back (std::move (level));
    }
}

} // namespace qzconv
