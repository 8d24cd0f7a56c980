#include "conv/ConvolutionEngine.h"
#include "conv/FFTEngine_pffft_Setups.h"
#include "fx/HotPath.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace qzconv
{

namespace
{
constexpr int ringGranularity = 1 << 17;

const PFFFT_Setup* setupFor (int order)
{
    auto* setups = FFTEngine_pffft_Setups::getInstance();
    return setups != nullptr ? setups->getSetup (order) : nullptr;
}

/** A level larger than maxAudioThreadPartitionRatio first partitions goes to the workers once
    its first product is due this long after their wake-up. */
int largeLevelHorizonFor (double sampleRate, int blockSize)
{
    return std::max ((int) std::floor (sampleRate * 0.01), blockSize);
}

/** The largest partition that a long response's plan keeps on the audio thread with first
    partition p0: the tail's levels of four partitions each grow fourfold. */
int largestAudioThreadPartition (int p0, int blockSize, double sampleRate)
{
    const juce::int64 horizon = largeLevelHorizonFor (sampleRate, blockSize);
    const juce::int64 largest = (juce::int64) ConvolutionEngine::maxAudioThreadPartitionRatio * p0;
    juce::int64 start = p0, p = p0, kept = p0;

    while (p <= (1 << ImpulseResponse::maxPartitionOrder))
    {
        if (p > largest && start - p - blockSize >= horizon)
            break;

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

std::atomic<juce::int64> ConvolutionEngine::globalMissCount { 0 };
std::atomic<int> ConvolutionEngine::phaseCounter { 0 };

//==============================================================================
ConvolutionEngine::OutputBlockPool::~OutputBlockPool()
{
    for (auto* b : blocks)
        delete b;
}

QZFX_HOT_PATH ConvolutionEngine::OutputBlock* ConvolutionEngine::OutputBlockPool::acquire (int size, ImpulseResponse* ir, int level)
{
    OutputBlock* block = nullptr;

    for (auto* b : blocks)
    {
        if (b->tryClaim())
        {
            block = b;
            break;
        }
    }

    if (block == nullptr)
    {
        block = new OutputBlock();
        block->tryClaim();
        blocks.push_back (block);
    }

    block->size = size;
    block->active.store (true);
    block->ready.store (false);
    block->impulseResponse = ir;
    block->level = level;

    block->cleared = false;

    for (auto& acc : block->accumulator)
        acc.ensureCapacity (size);

    return block;
}

void ConvolutionEngine::OutputBlockPool::reserve (int count, int size)
{
    while ((int) blocks.size() < count)
    {
        auto* block = new OutputBlock();
        block->size = size;

        for (auto& acc : block->accumulator)
            acc.ensureCapacity (size);

        blocks.push_back (block);
    }
}

int ConvolutionEngine::OutputBlockPool::getNumBlocks() const
{
    return (int) blocks.size();
}

QZFX_HOT_PATH int ConvolutionEngine::OutputBlockPool::getNumBlocksInUse() const
{
    return (int) std::count_if (blocks.begin(), blocks.end(), [] (auto* b) { return b->getReferenceCount() > 0; });
}

//==============================================================================
QZFX_HOT_PATH void ConvolutionEngine::Job::releaseTargets() noexcept
{
    for (auto& t : targets)
    {
        if (t.block != nullptr)
            t.block->release();

        t.block = nullptr;
    }
}

QZFX_HOT_PATH void ConvolutionEngine::Job::transformWindow (FFTEngine_pffft& transforms, int c)
{
    const int p = 1 << order;
    auto& s = spectrum[c];
    std::copy (previous[c], previous[c] + p, s.get());
    std::copy (current[c], current[c] + p, s.get() + p);
    silent[c] = ! transforms.forward (order + 1, s.get(), s.get()) || isNearlySilent (s.get(), windowLength);
    transformed[c] = true;
}

QZFX_HOT_PATH void ConvolutionEngine::Job::addProducts (FFTEngine_pffft& transforms, int j)
{
    const auto* setup = setupFor (order + 1);

    for (int e = 0; e < numEntries; ++e)
    {
        auto& target = targets[(size_t) (j * numEntries + e)];
        auto* block = target.block;

        if (block == nullptr)
            continue;

        // A stale block (or one whose input was dropped) takes nothing more.
        if (block->active.load (std::memory_order_acquire))
        {
            auto* set = block->impulseResponse->getTailSet (level);
            ImpulseResponse::Block* irBlock = nullptr;

            // A response whose plan differs at this level has nothing to add here.
            if (set != nullptr && set->order == order && juce::isPositiveAndBelow (target.index, set->blocks.size()))
                irBlock = set->blocks.getObjectPointerUnchecked (target.index);

            // Its first contributor writes its product over the accumulator, or clears it when it
            // has none: a large block's clearing is work too, and memory touched once more.
            const auto first = ! block->cleared;
            block->cleared = true;

            for (int c = 0; c < 2; ++c)
            {
                auto* acc = block->accumulator[c].get();

                if (irBlock == nullptr || silent[c] || irBlock->silent[c])
                {
                    if (first)
                        block->accumulator[c].clear (block->size);
                }
                else if (first)
                {
                    pffft_zconvolve (setup, spectrum[c].get(), irBlock->spectrum[c].get(), acc, 1.0f);
                }
                else
                {
                    pffft_zconvolve_accumulate (setup, spectrum[c].get(), irBlock->spectrum[c].get(), acc, 1.0f);
                }
            }

            if (block->pending.fetch_sub (1, std::memory_order_acq_rel) == 1 && j > 0)
            {
                // (Only after a dropped segment can a later product be the last one.)
                transformBack (transforms, 0, j);
                transformBack (transforms, 1, j);
            }
        }

        if (j > 0)
        {
            block->release();
            target.block = nullptr;
        }
    }
}

QZFX_HOT_PATH void ConvolutionEngine::Job::transformBack (FFTEngine_pffft& transforms, int c, int j)
{
    const int p = 1 << order;

    for (int e = 0; e < numEntries; ++e)
    {
        auto* block = targets[(size_t) (j * numEntries + e)].block;

        if (block == nullptr || block->pending.load (std::memory_order_acquire) != 0
            || ! block->active.load (std::memory_order_acquire) || block->ready.load (std::memory_order_relaxed))
            continue;

        auto* acc = block->accumulator[c].get();

        if (transforms.inverse (order + 1, acc, acc))
            juce::FloatVectorOperations::multiply (acc, 0.5f / (float) p, windowLength);

        if (c == 1)
            block->ready.store (true, std::memory_order_release);
    }
}

QZFX_HOT_PATH bool ConvolutionEngine::Job::runStep (FFTEngine_pffft& transforms)
{
    switch (nextStep)
    {
        case 0:  transformWindow (transforms, 0); break;
        case 1:  transformWindow (transforms, 1); break;
        case 2:  addProducts (transforms, 0); break;
        case 3:  transformBack (transforms, 0, 0); break;
        case 4:
            transformBack (transforms, 1, 0);

            for (int e = 0; e < numEntries; ++e)
            {
                auto& target = targets[(size_t) e];

                if (target.block != nullptr)
                    target.block->release();

                target.block = nullptr;
            }
            break;
        default: addProducts (transforms, nextStep - chainSteps + 1); break;
    }

    ++nextStep;
    return ! isFinished();
}

//==============================================================================
ConvolutionEngine::ConvolutionEngine()
{
    FFTEngine_pffft_Setups::getInstance();
}

ConvolutionEngine::~ConvolutionEngine()
{
    // The workers go first: they read the levels.
    stopping.store (true);
    workers.leave();

    const juce::ScopedLock sl (lock);
    dropQueuedJobs();
    releaseActiveBlocks();
}

void ConvolutionEngine::setImpulseResponse (ImpulseResponse* ir)
{
    const juce::ScopedLock sl (lock);

    impulseResponses.clearQuick();

    if (ir != nullptr)
        impulseResponses.add ({ ir, 1.0f });

    if (started)
    {
        stop();

        for (auto& e : impulseResponses)
            e.impulseResponse->prepare (partitionSizeFor (blockSize, sampleRate), sampleRate);

        start();
    }
}

ImpulseResponse* ConvolutionEngine::getImpulseResponse() const
{
    const juce::ScopedLock sl (lock);
    return impulseResponses.isEmpty() ? nullptr : impulseResponses.getReference (0).impulseResponse;
}

void ConvolutionEngine::prepare (double newSampleRate, int newBlockSize)
{
    const juce::ScopedLock sl (lock);

    sampleRate = newSampleRate;
    blockSize = juce::jlimit (1, maximumBlockSize, newBlockSize);
    maxChunk = blockSize;
    monoScratch.ensureCapacity (maxChunk);

    if (started)
        stop();

    for (auto& e : impulseResponses)
        e.impulseResponse->prepare (partitionSizeFor (blockSize, sampleRate), sampleRate);

    start();
}

void ConvolutionEngine::reset()
{
    const juce::ScopedLock sl (lock);

    if (started)
    {
        stop();
        start();
    }
}

void ConvolutionEngine::setLateBlockWaitLimit (double fractionOfCall)
{
    const juce::ScopedLock sl (lock);
    lateBlockWaitLimit = fractionOfCall;
}

double ConvolutionEngine::getSampleRate() const
{
    const juce::ScopedLock sl (lock);
    return sampleRate;
}

int ConvolutionEngine::getBlockSize() const
{
    const juce::ScopedLock sl (lock);
    return blockSize;
}

int ConvolutionEngine::getNumWorkerLevels() const
{
    const juce::ScopedLock sl (lock);
    return (int) std::count_if (plan.begin(), plan.end(), [] (auto& l) { return l.onWorkers; });
}

int ConvolutionEngine::getNumLevels() const
{
    const juce::ScopedLock sl (lock);
    return (int) plan.size();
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

int ConvolutionEngine::getNumQueuedJobsForTesting() const
{
    // (The levels only change under the engine lock.)
    const juce::ScopedLock sl (lock);
    int count = 0;

    for (auto& l : levels)
        if (l->onWorkers)
            count += (int) (l->written.load() - l->taken.load());

    return count;
}

ConvolutionEngine::PoolStatistics ConvolutionEngine::getPoolStatistics() const
{
    const juce::ScopedLock sl (lock);
    PoolStatistics stats;

    for (auto& l : levels)
    {
        stats.jobs += (int) l->slots.size();
        stats.freeJobs += (int) l->slots.size() - (int) (l->written.load() - l->taken.load());
    }

    for (auto& [size, pool] : outputBlockPools)
    {
        stats.outputBlocks += pool->getNumBlocks();
        stats.outputBlocksInUse += pool->getNumBlocksInUse();
    }

    stats.activeBlocks = (int) activeBlocks.size();
    return stats;
}

void ConvolutionEngine::releaseActiveBlocks()
{
    for (auto* b : activeBlocks)
        b->release();

    activeBlocks.clear();
}

void ConvolutionEngine::dropQueuedJobs()
{
    // Nobody else runs jobs now: unfinished ones go, with their output-block references.
    for (auto& l : levels)
    {
        for (auto t = l->taken.load(); t != l->written.load(); ++t)
            l->slots[t % l->slots.size()]->releaseTargets();

        l->taken.store (l->written.load());
    }
}

QZFX_HOT_PATH ConvolutionEngine::OutputBlockPool& ConvolutionEngine::getOutputBlockPool (int size)
{
    auto& pool = outputBlockPools[size];

    if (pool == nullptr)
        pool = std::make_unique<OutputBlockPool>();

    return *pool;
}

ConvolutionEngine::OutputBlock* ConvolutionEngine::acquireBlock (int size, ImpulseResponse* ir, int level)
{
    return getOutputBlockPool (size).acquire (size, ir, level);
}

ConvolutionEngine::Level* ConvolutionEngine::levelFor (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) levelByIndex.size()) ? levelByIndex[(size_t) index] : nullptr;
}

//==============================================================================
void ConvolutionEngine::start()
{
    started = true;

    if (impulseResponses.isEmpty())
        return;

    // The plan comes from the first response.
    const auto& first = *impulseResponses.getReference (0).impulseResponse;
    partitionOrder = first.getPartitionOrder();

    startHead();
    startInputRing (first);
    planLevels (first);
    reservePools();
    seedFirstOutputBlocks();

    // The workers may look at the levels again.
    stopping.store (false);
}

void ConvolutionEngine::startHead()
{
    // History, spectra of every window (4 * P0 floats for any head order) and accumulator.
    const int p0 = 1 << partitionOrder;
    headHistoryLength = 2 * p0;

    for (auto& h : headHistory)
    {
        h.ensureCapacity (headHistoryLength);
        h.clear (headHistoryLength);
    }

    headSpectrumStorage.ensureCapacity (4 * p0);
    headAccumulator.ensureCapacity (2 * p0);
    fft.reserve (partitionOrder + 1);
    const size_t maxHeadEntries = (size_t) 2 << (partitionOrder - ImpulseResponse::minOrder);
    headSlots.resize (maxHeadEntries);
    headSlotValid.assign (maxHeadEntries, 0);
    headSlotSilent.assign (maxHeadEntries, 1);
    headOrder = -1;
}

void ConvolutionEngine::startInputRing (const ImpulseResponse& first)
{
    // Holds at least the whole response (and the taps' history with a call), and every partition
    // size divides it.
    const auto history = std::max (first.getPreparedLength(), ImpulseResponse::maxTapDelay + maxChunk);
    ringLength = ((history + ringGranularity - 1) / ringGranularity) * ringGranularity;

    if (inputRing.getNumSamples() != ringLength || inputRing.getNumChannels() != 2)
    {
        inputRingStorage.assign (2 * (size_t) ringLength, 0.0f);
        float* channels[] { inputRingStorage.data(), inputRingStorage.data() + ringLength };
        inputRing = juce::AudioBuffer<float> (channels, 2, ringLength);
    }

    inputRing.clear();
    ringClear = true;
    ringPosition = 0;

    releaseActiveBlocks();

    // The count starts at this engine's phase (the ring's place with it: every partition size
    // divides the ring, so segments still never cross its end). Whole first partitions keep the
    // first level's segments on the calls' boundaries.
    phase = (juce::int64) (phaseIndex & 1023) << partitionOrder;
    position = phase;
    ringPosition = (int) (phase % ringLength);
}

void ConvolutionEngine::planLevels (const ImpulseResponse& first)
{
    // A level whose first product is due within about 20 ms of its worker's wake-up (at least a
    // block; the wake-up comes a call after the segment completes) stays on the audio thread: a
    // worker woken for it could easily be late. A short response keeps its small levels there
    // too. A level too large for one call (over maxAudioThreadPartitionRatio first partitions)
    // goes to the workers once it leaves them 10 ms: a late worker costs the audio thread no more
    // than keeping the level would (it runs the job itself). All this when the process's pool
    // took this engine.
    const int horizon = std::max ((int) std::floor (sampleRate * 0.02), blockSize);
    const int largeLevelHorizon = largeLevelHorizonFor (sampleRate, blockSize);
    const bool shortResponse = first.getPreparedLength() <= audioThreadTailLimitSeconds * sampleRate;
    const int largestAudioThreadPartition = maxAudioThreadPartitionRatio << partitionOrder;
    auto& newPlan = candidatePlan;
    newPlan.clear();

    for (int l = 1; l < first.getTailSets().size(); ++l)
    {
        auto* set = first.getTailSet (l);

        // A level with nothing but silence (the quiet start of a response) adds nothing: its
        // products would all be skipped, and its transforms and output blocks would be wasted.
        if (set != nullptr && set->blocks.size() > 0 && ! isLevelSilent (l))
        {
            const int p = 1 << set->order;
            const bool large = p > largestAudioThreadPartition;
            const int workerTime = set->start - p - blockSize;
            const bool onWorkers = workers.isValid()
                                && (large ? workerTime >= largeLevelHorizon
                                          : ! shortResponse && workerTime >= horizon);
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
            if (p.onWorkers)
                job->fft.reserve (p.order + 1);

            for (auto& s : job->spectrum)
                s.ensureCapacity (2 * period);

            level->slots.push_back (std::move (job));
        }

        levelByIndex[(size_t) p.index] = level.get();
        levels.push_back (std::move (level));
    }
}

void ConvolutionEngine::reservePools()
{
    // Everything steady-state processing needs is made now (no allocation later: start also runs
    // on the audio thread when a bypass ends). Levels may share an order (a short last level), so
    // counts are summed per order first.
    const int numEntries = impulseResponses.size();
    size_t totalBlocks = 0;
    std::array<int, ImpulseResponse::maxPartitionOrder + 1> blocksPerOrder {};

    for (const auto& level : levels)
    {
        // The audio thread runs its levels' transforms, and helps with the workers', with the
        // engine's own transform scratch.
        fft.reserve (level->order + 1);

        const int p = 1 << level->order;
        // Blocks still to fall due, and those that jobs held by late workers still refer to
        // (a run of consecutive segments' targets).
        const int inFlight = (level->start + level->numBlocks * p) / p + 4
                           + (level->onWorkers ? (int) level->slots.size() + level->numBlocks : 0);
        blocksPerOrder[(size_t) level->order] += inFlight * numEntries;
        totalBlocks += (size_t) (inFlight * numEntries);
    }

    for (int order = 0; order <= ImpulseResponse::maxPartitionOrder; ++order)
    {
        if (blocksPerOrder[(size_t) order] == 0)
            continue;

        const int size = 2 << order;
        auto& pool = getOutputBlockPool (size);
        pool.reserve (blocksPerOrder[(size_t) order] + pool.getNumBlocksInUse(), size);
    }

    activeBlocks.reserve (totalBlocks);
    dueList.reserve (totalBlocks);
    retire.resize (activeBlocks.capacity());
}

void ConvolutionEngine::seedFirstOutputBlocks()
{
    // Output blocks that only the first segments feed: earlier segments never exist. The first
    // segment is the one holding the first sample (its earlier part silent).
    for (const auto& level : levels)
    {
        const int p = 1 << level->order;
        const auto firstSegment = position - (position & (p - 1));

        for (int j = 0; j < level->numBlocks; ++j)
        {
            for (auto& e : impulseResponses)
            {
                auto* block = acquireBlock (2 * p, e.impulseResponse, level->index);
                block->due = firstSegment + level->start + (juce::int64) j * p;
                block->pending.store (j + 1);
                activeBlocks.push_back (block);
            }
        }
    }
}

void ConvolutionEngine::stop()
{
    if (! started)
        return;

    started = false;

    // Keep the workers away from the levels and wait for those looking at them: a job a worker
    // is running ends after its current step.
    stopping.store (true);

    for (int rounds = 0; busyWorkers.load() > 0; ++rounds)
    {
        if (rounds < 64)
            std::this_thread::yield();
        else
            juce::Thread::sleep (1);
    }

    dropQueuedJobs();
    releaseActiveBlocks();
    workersOwedAWake = false;   // nothing is left to wake them for
}

//==============================================================================
QZFX_HOT_PATH void ConvolutionEngine::process (juce::AudioBuffer<float>& buffer)
{
    const juce::ScopedLock sl (lock);

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels == 0 || numSamples == 0)
        return;

    // Nothing to convolve with, or never prepared: silence.
    if (impulseResponses.isEmpty() || ! started || ringLength == 0)
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();

        return;
    }

    // Calls that come well ahead of real time (an offline render, a host's burst of calls) gain
    // nothing from the workers: no call has to end early, and a worker's wake-up and the wait
    // for one still busy with a job would cost more than the job.
    const auto now = juce::Time::getHighResolutionTicks();
    aheadOfRealTime = ! handOffAheadOfRealTime && previousCallTicks != 0
                   && (double) (now - previousCallTicks) * sampleRate
                        < 0.5 * previousCallSamples * (double) juce::Time::getHighResolutionTicksPerSecond();
    previousCallTicks = now;
    previousCallSamples = numSamples;

    const bool inputClear = buffer.hasBeenCleared();
    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int offset = 0; offset < numSamples; offset += maxChunk)
    {
        const int n = std::min (maxChunk, numSamples - offset);
        auto* r = right != nullptr ? right + offset : monoScratch.get();

        if (right == nullptr)
            std::copy (left + offset, left + offset + n, r);

        processChunk (left + offset, r, n, inputClear);
    }
}


QZFX_HOT_PATH void ConvolutionEngine::processChunk (float* left, float* right, int n, bool inputClear)
{
    // The wake-up owed for the jobs the previous call handed over: a system call that can cost
    // as much as a level's job, kept out of the call that completed their segments (which runs
    // the audio thread's own levels' jobs, their segments ending there too).
    if (workersOwedAWake)
    {
        workersOwedAWake = false;

        if (workers.wake())
            workerWakes.fetch_add (1, std::memory_order_relaxed);
    }

    auto* windowSharingJob = writeInput (left, right, n, inputClear);

    runAudioThreadLevels();
    shareHeadWindow (windowSharingJob);

    processHead (left, right, n, inputClear);
    processTail (left, right, n);
    processTaps (left, right, n);

    position += n;
}

QZFX_HOT_PATH void ConvolutionEngine::processTaps (float* left, float* right, int n)
{
    // The input is in the ring already, this call's samples ending at ringPosition.
    auto chunkStart = ringPosition - n;
    if (chunkStart < 0)
        chunkStart += ringLength;

    float* outputs[2] = { left, right };

    for (auto& e : impulseResponses)
    {
        if (e.gain == 0.0f)
            continue;

        for (int c = 0; c < 2; ++c)
        {
            const auto* ring = inputRing.getReadPointer (c);
            auto* out = outputs[c];

            for (const auto& tap : e.impulseResponse->getTaps (c))
            {
                const auto gain = tap.gain * e.gain;
                auto r = chunkStart - tap.delay;
                if (r < 0)
                    r += ringLength;

                const auto first = std::min (n, ringLength - r);
                juce::FloatVectorOperations::addWithMultiply (out, ring + r, gain, first);

                if (first < n)
                    juce::FloatVectorOperations::addWithMultiply (out + first, ring, gain, n - first);
            }
        }
    }
}

QZFX_HOT_PATH ConvolutionEngine::Job* ConvolutionEngine::writeInput (const float* left, const float* right, int n, bool inputClear)
{
    // Into the ring, and a job for every segment this completes.
    int done = 0;

    // When the call is exactly one head partition and completes a first-level segment, that job's
    // input window is the head's newest window: one transform serves both.
    const bool wholePartition = n == (1 << partitionOrder);
    Job* windowSharingJob = nullptr;

    while (done < n)
    {
        const int piece = std::min (ringLength - ringPosition, n - done);
        copyIntoRing (left + done, right + done, piece, inputClear);

        for (auto& level : levels)
        {
            const int p = 1 << level->order;
            const int rem = ringPosition & (p - 1);

            if (rem + piece < p)
                continue;

            int b = ringPosition - rem;
            juce::int64 s = position + done - rem;

            while (b + p <= ringPosition + piece)
            {
                auto* job = makeJob (*level, b, s);

                if (job != nullptr && wholePartition && level->order == partitionOrder && b + p == ringPosition + piece && done + piece == n)
                    windowSharingJob = job;

                b += p;
                s += p;
            }
        }

        ringPosition += piece;

        if (ringPosition >= ringLength)
            ringPosition = 0;

        done += piece;
    }

    return windowSharingJob;
}

QZFX_HOT_PATH void ConvolutionEngine::copyIntoRing (const float* left, const float* right, int piece, bool inputClear)
{
    if (inputClear)
    {
        if (! ringClear)
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::clear (inputRing.getWritePointer (c, ringPosition), piece);

        return;
    }

    juce::FloatVectorOperations::copy (inputRing.getWritePointer (0, ringPosition), left, piece);
    juce::FloatVectorOperations::copy (inputRing.getWritePointer (1, ringPosition), right, piece);
    ringClear = false;
}

QZFX_HOT_PATH ConvolutionEngine::Job* ConvolutionEngine::makeJob (Level& level, int ringIndex, juce::int64 segmentStart)
{
    const auto written = level.written.load (std::memory_order_relaxed);

    // Every slot still busy: the workers are far behind. This segment's products are lost (the
    // blocks they feed are left out when due, counted as misses) rather than wait here.
    if (written - level.taken.load (std::memory_order_acquire) >= (uint32_t) level.slots.size())
    {
        dropSegment (level, segmentStart);
        return nullptr;
    }

    const int p = 1 << level.order;
    auto& job = *level.slots[written % level.slots.size()];
    const int previousIndex = ringIndex - p < 0 ? ringIndex - p + ringLength : ringIndex - p;

    for (int c = 0; c < 2; ++c)
    {
        job.previous[c] = inputRing.getReadPointer (c, previousIndex);
        job.current[c] = inputRing.getReadPointer (c, ringIndex);
        job.transformed[c] = false;
    }

    job.nextStep = 0;
    job.targets.clear();

    for (int j = 0; j < level.numBlocks; ++j)
    {
        const juce::int64 due = segmentStart + level.start + (juce::int64) j * p;

        for (auto& e : impulseResponses)
        {
            auto* block = findOrAddOutputBlock (level, e.impulseResponse, due);
            block->retain();
            job.targets.push_back ({ block, j });
        }
    }

    // Published: from here the job belongs to whoever runs the level.
    level.written.store (written + 1, std::memory_order_seq_cst);

    // A worker that holds the level finds the job itself before it lets go; otherwise the next
    // call wakes one.
    if (level.onWorkers && ! aheadOfRealTime && ! level.claimed.load (std::memory_order_seq_cst))
        workersOwedAWake = true;

    return &job;
}

void ConvolutionEngine::dropSegment (Level& level, juce::int64 segmentStart)
{
    const int p = 1 << level.order;

    for (int j = 0; j < level.numBlocks; ++j)
        for (auto& e : impulseResponses)
            findOrAddOutputBlock (level, e.impulseResponse, segmentStart + level.start + (juce::int64) j * p)
                ->active.store (false, std::memory_order_release);
}

QZFX_HOT_PATH ConvolutionEngine::OutputBlock* ConvolutionEngine::findOrAddOutputBlock (const Level& level, ImpulseResponse* ir, juce::int64 due)
{
    const int size = 2 << level.order;

    for (auto* b : activeBlocks)
        if (b->size == size && b->level == level.index && b->impulseResponse == ir && b->due == due)
            return b;

    auto* block = acquireBlock (size, ir, level.index);
    block->pending.store (level.numBlocks);
    block->due = due;
    activeBlocks.push_back (block);
    return block;
}

QZFX_HOT_PATH void ConvolutionEngine::runAudioThreadLevels()
{
    // Every job a segment completed in this call runs whole, while its window's spectrum and
    // its output blocks are in the caches; ahead of real time the workers' levels' jobs too
    // (those of a level a worker holds, it finds itself).
    for (auto& level : levels)
    {
        if (level->onWorkers)
        {
            if (aheadOfRealTime && level->hasQueuedJobs() && level->tryClaim())
            {
                for (auto t = level->taken.load (std::memory_order_relaxed); t != level->written.load (std::memory_order_acquire); ++t)
                {
                    auto& job = *level->slots[t % level->slots.size()];

                    while (! job.isFinished())
                        job.runStep (fft);

                    job.releaseTargets();
                    level->taken.store (t + 1, std::memory_order_release);
                }

                level->claimed.store (false, std::memory_order_seq_cst);
            }

            continue;
        }

        for (auto t = level->taken.load (std::memory_order_relaxed); t != level->written.load (std::memory_order_relaxed); ++t)
        {
            auto& job = *level->slots[t % level->slots.size()];

            while (! job.isFinished())
                job.runStep (fft);

            job.releaseTargets();
            level->taken.store (t + 1, std::memory_order_release);
        }
    }
}

void ConvolutionEngine::shareHeadWindow (Job* windowSharingJob)
{
    sharedWindowAvailable = windowSharingJob != nullptr && windowSharingJob->transformed[0] && windowSharingJob->transformed[1];

    if (! sharedWindowAvailable)
        return;

    for (int c = 0; c < 2; ++c)
    {
        sharedWindow[c] = windowSharingJob->spectrum[c].get();
        sharedWindowSilent[c] = windowSharingJob->silent[c];
    }
}

//==============================================================================
int ConvolutionEngine::headOrderFor (int n) const noexcept
{
    // The smallest segment that holds the call, from 32 samples up to P0.
    int q = 0;

    while ((1 << q) < n)
        ++q;

    return q <= 4 ? 5 : std::min (q, partitionOrder);
}

QZFX_HOT_PATH void ConvolutionEngine::processHead (float* left, float* right, int n, bool inputClear)
{
    const int o = headOrderFor (n);
    const int numSegments = std::max (1, 1 << (partitionOrder - o));
    float* outputs[2] = { left, right };

    appendToHeadHistory (outputs, n, inputClear);
    updateHeadSlots (o, n, 2 * numSegments);

    for (int c = 0; c < 2; ++c)
        convolveHeadChannel (c, o, numSegments, outputs[c], n);
}

QZFX_HOT_PATH void ConvolutionEngine::appendToHeadHistory (float* const* inputs, int n, bool inputClear)
{
    // Shift left by n and append the input.
    for (int c = 0; c < 2; ++c)
    {
        auto* h = headHistory[c].get();
        std::memmove (h, h + n, (size_t) (headHistoryLength - n) * sizeof (float));

        if (inputClear)
            std::fill (h + headHistoryLength - n, h + headHistoryLength, 0.0f);
        else
            std::copy (inputs[c], inputs[c] + n, h + headHistoryLength - n);
    }
}

QZFX_HOT_PATH void ConvolutionEngine::updateHeadSlots (int o, int n, int numEntries)
{
    if (n == (1 << o) && o == headOrder)
    {
        // Every window moved one place back: reuse their spectra.
        std::rotate (headSlots.begin(), headSlots.begin() + numEntries - 2, headSlots.begin() + numEntries);
        std::rotate (headSlotValid.begin(), headSlotValid.begin() + numEntries - 2, headSlotValid.begin() + numEntries);
        std::rotate (headSlotSilent.begin(), headSlotSilent.begin() + numEntries - 2, headSlotSilent.begin() + numEntries);
        headSlotValid[0] = headSlotValid[1] = 0;
        return;
    }

    for (int i = 0; i < numEntries; ++i)
    {
        headSlots[(size_t) i] = i;
        headSlotValid[(size_t) i] = 0;
    }

    headOrder = o;
}

QZFX_HOT_PATH const float* ConvolutionEngine::headWindowSpectrum (int c, int i, int o, int n)
{
    const int segment = 1 << o;
    const int fftSize = 2 * segment;
    const auto entry = (size_t) (2 * i + c);
    float* spectrum = headSpectrumStorage.get() + (size_t) headSlots[entry] * (size_t) fftSize;

    if (! headSlotValid[entry])
    {
        if (i == 0 && sharedWindowAvailable && o == partitionOrder && n == segment)
        {
            std::copy (sharedWindow[c], sharedWindow[c] + fftSize, spectrum);
            headSlotSilent[entry] = sharedWindowSilent[c];
        }
        else
        {
            const float* window = headHistory[c].get() + headHistoryLength - (i + 2) * segment;
            headSlotSilent[entry] = ! fft.forward (o + 1, window, spectrum) || isNearlySilent (spectrum, fftSize);
        }

        headSlotValid[entry] = 1;
    }

    return spectrum;
}

QZFX_HOT_PATH void ConvolutionEngine::convolveHeadChannel (int c, int o, int numSegments, float* output, int n)
{
    const int segment = 1 << o;
    const int fftSize = 2 * segment;
    const auto* setup = setupFor (o + 1);
    auto* acc = headAccumulator.get();
    bool anything = false;

    for (auto& e : impulseResponses)
    {
        auto* set = e.impulseResponse->getHeadSet (o);

        if (set == nullptr)
            continue;

        const int count = std::min (numSegments, set->blocks.size());

        for (int i = 0; i < count; ++i)
        {
            auto* block = set->blocks.getObjectPointerUnchecked (i);

            // A silent partition needs no window spectrum (a slot left unmade is made from the
            // history when a later call needs it), and the accumulator is cleared only for a
            // product: a response with a quiet start touches none of it.
            if (block->silent[c] || e.gain == 0.0f)
                continue;

            const auto* spectrum = headWindowSpectrum (c, i, o, n);

            if (headSlotSilent[(size_t) (2 * i + c)])
                continue;

            // The first product is written over the accumulator, the others added.
            if (anything)
                pffft_zconvolve_accumulate (setup, spectrum, block->spectrum[c].get(), acc, e.gain);
            else
                pffft_zconvolve (setup, spectrum, block->spectrum[c].get(), acc, e.gain);

            anything = true;
        }
    }

    if (anything)
    {
        fft.inverse (o + 1, acc, acc);
        juce::FloatVectorOperations::multiply (output, acc + fftSize - n, 0.5f / (float) segment, n);
    }
    else
    {
        juce::FloatVectorOperations::clear (output, n);
    }
}

//==============================================================================
QZFX_HOT_PATH void ConvolutionEngine::processTail (float* left, float* right, int n)
{
    const size_t numActive = activeBlocks.size();
    const size_t count = collectDueBlocks (n);
    float* outputs[2] = { left, right };

    for (size_t k = 0; k < count; ++k)
    {
        const auto i = (size_t) dueList[k];
        auto* block = activeBlocks[i];

        if (! block->ready.load (std::memory_order_acquire) && ! waitForBlock (*block, n))
            continue;

        if (addFinishedBlock (*block, outputs, n))
            retire[i] = 1;
    }

    retireBlocks (numActive);
}

QZFX_HOT_PATH size_t ConvolutionEngine::collectDueBlocks (int n)
{
    const size_t numActive = activeBlocks.size();

    // Sized for every block when prepared; filled, not assigned, so the call stays in this
    // function's code.
    if (retire.size() < numActive)
        retire.resize (numActive);

    std::fill_n (retire.begin(), numActive, (char) 0);
    dueList.clear();

    for (size_t i = 0; i < numActive; ++i)
    {
        auto* block = activeBlocks[i];
        const auto d = block->due;
        const int p = block->size / 2;

        if (d >= position + n)
            continue;

        if (d + p <= position)
        {
            // Its last sample lies before this call: stale.
            block->active.store (false, std::memory_order_release);
            retire[i] = 1;
            continue;
        }

        dueList.push_back ((int) i);
    }

    return dueList.size();
}

QZFX_HOT_PATH bool ConvolutionEngine::addFinishedBlock (OutputBlock& block, float* const* outputs, int n)
{
    const int p = block.size / 2;
    const auto d = block.due;
    const int off = (int) std::max ((juce::int64) 0, d - position);
    const int first = (int) (position - d) + p + off;
    const int num = std::min (n - off, 2 * p - first);

    for (auto& e : impulseResponses)
    {
        if (e.impulseResponse != block.impulseResponse)
            continue;

        if (e.gain != 0.0f)
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::addWithMultiply (outputs[c] + off, block.accumulator[c].get() + first,
                                                              e.gain, num);
        break;
    }

    // Retired once its last sample is out.
    return first + num == 2 * p;
}

void ConvolutionEngine::countMiss() noexcept
{
    missCount.fetch_add (1, std::memory_order_relaxed);
    globalMissCount.fetch_add (1, std::memory_order_relaxed);
}

bool ConvolutionEngine::waitForBlock (OutputBlock& block, int n)
{
    auto* level = levelFor (block.level);

    // Only a worker's block can be late; one whose input was dropped never completes.
    if (level == nullptr || ! level->onWorkers || ! block.active.load (std::memory_order_acquire))
    {
        countMiss();
        return false;
    }

    lateBlocks.fetch_add (1, std::memory_order_relaxed);
    const bool offline = nonRealtime.load();
    const auto startTicks = juce::Time::getHighResolutionTicks();
    const auto limitTicks = (juce::int64) (lateBlockWaitLimit * n / sampleRate * (double) juce::Time::getHighResolutionTicksPerSecond());
    const auto giveUpTicks = offline ? std::numeric_limits<juce::int64>::max()
                                     : startTicks + std::max ((juce::int64) 0, limitTicks);

    for (;;)
    {
        const bool helped = helpWithLevel (*level, block, giveUpTicks);

        if (block.ready.load (std::memory_order_acquire))
            return true;

        // Nobody has anything left that could complete it: abandoned.
        const bool abandoned = ! level->hasQueuedJobs() && ! level->claimed.load (std::memory_order_acquire);

        if (abandoned && ! block.ready.load (std::memory_order_acquire))
        {
            countMiss();
            return false;
        }

        // In real time a worker that takes too long is not waited for: that part of the tail is
        // left out of this call rather than stall; a later call adds the rest or retires it.
        if (! offline && juce::Time::getHighResolutionTicks() >= giveUpTicks)
        {
            countMiss();
            return false;
        }

        if (! helped)
            sched_yield();
    }
}

bool ConvolutionEngine::helpWithLevel (Level& level, const OutputBlock& block, juce::int64 giveUpTicks)
{
    if (! level.hasQueuedJobs() || ! level.tryClaim())
        return false;

    bool ran = false;

    while (! block.ready.load (std::memory_order_acquire) && juce::Time::getHighResolutionTicks() < giveUpTicks)
    {
        const auto t = level.taken.load (std::memory_order_relaxed);

        if (t == level.written.load (std::memory_order_acquire))
            break;

        auto& job = *level.slots[t % level.slots.size()];
        job.runStep (fft);
        helpedSteps.fetch_add (1, std::memory_order_relaxed);
        ran = true;

        if (job.isFinished())
        {
            job.releaseTargets();
            level.taken.store (t + 1, std::memory_order_release);
        }
    }

    level.claimed.store (false, std::memory_order_seq_cst);

    // What is left goes back to the workers.
    if (level.hasQueuedJobs() && workers.wake())
        workerWakes.fetch_add (1, std::memory_order_relaxed);

    return ran;
}

QZFX_HOT_PATH void ConvolutionEngine::retireBlocks (size_t numActive)
{
    // Remove exactly the retired blocks, keeping the order of the others (blocks added during
    // the call follow).
    size_t kept = 0;

    for (size_t i = 0; i < numActive; ++i)
    {
        if (retire[i])
            activeBlocks[i]->release();
        else
            activeBlocks[kept++] = activeBlocks[i];
    }

    for (size_t i = numActive; i < activeBlocks.size(); ++i)
        activeBlocks[kept++] = activeBlocks[i];

    activeBlocks.resize (kept);
}


//==============================================================================
bool ConvolutionEngine::serve()
{
    busyWorkers.fetch_add (1, std::memory_order_seq_cst);
    bool did = false;

    if (! stopping.load (std::memory_order_seq_cst))
        for (auto& level : levels)
            if (level->onWorkers)
                did = serveLevel (*level) || did;

    busyWorkers.fetch_sub (1, std::memory_order_seq_cst);
    return did;
}

bool ConvolutionEngine::hasWork()
{
    busyWorkers.fetch_add (1, std::memory_order_seq_cst);
    bool any = false;

    if (! stopping.load (std::memory_order_seq_cst))
        for (auto& level : levels)
            any = any || (level->onWorkers && level->hasQueuedJobs() && ! level->claimed.load (std::memory_order_seq_cst));

    busyWorkers.fetch_sub (1, std::memory_order_seq_cst);
    return any;
}

bool ConvolutionEngine::serveLevel (Level& level)
{
    // One worker at a time runs a level's jobs, whole and in order.
    if (! level.hasQueuedJobs() || ! level.tryClaim())
        return false;

    bool did = false;

    for (;;)
    {
        const auto t = level.taken.load (std::memory_order_relaxed);

        if (t == level.written.load (std::memory_order_seq_cst) || stopping.load (std::memory_order_seq_cst))
            break;

        auto& job = *level.slots[t % level.slots.size()];
        holdIfAsked();

        while (! job.isFinished() && ! stopping.load (std::memory_order_relaxed))
            job.runStep (job.fft);

        did = true;

        if (! job.isFinished())
            break;

        job.releaseTargets();
        level.taken.store (t + 1, std::memory_order_release);
    }

    level.claimed.store (false, std::memory_order_seq_cst);
    return did;
}

void ConvolutionEngine::holdIfAsked()
{
    if (! workersHeld.load())
        return;

    ++heldWorkers;

    while (workersHeld.load() && ! juce::Thread::currentThreadShouldExit() && ! stopping.load())
        juce::Thread::sleep (1);

    --heldWorkers;
}

} // namespace qzconv
