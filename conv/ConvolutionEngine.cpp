#include "conv/ConvolutionEngine.h"
#include "conv/FFTEngine_pffft_Setups.h"

#include <sched.h>

#include <array>
#include <cmath>
#include <cstring>

namespace qzconv
{

namespace
{
constexpr juce::int64 noDue = (juce::int64 (1) << 62) - 1;
constexpr int ringGranularity = 1 << 17;

const PFFFT_Setup* setupFor (int order)
{
    auto* setups = FFTEngine_pffft_Setups::getInstance();
    return setups != nullptr ? setups->getSetup (order) : nullptr;
}
} // namespace

std::atomic<juce::int64> ConvolutionEngine::globalMissCount { 0 };

//==============================================================================
ConvolutionEngine::OutputBlockPool::~OutputBlockPool()
{
    for (auto* b : blocks)
        delete b;
}

ConvolutionEngine::OutputBlock* ConvolutionEngine::OutputBlockPool::acquire (int size, ImpulseResponse* ir, int level)
{
    const juce::ScopedLock sl (lock);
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
    block->impulseResponse = ir;
    block->level = level;

    for (auto& acc : block->accumulator)
    {
        acc.ensureCapacity (size);
        acc.clear (size);
    }

    return block;
}

void ConvolutionEngine::OutputBlockPool::reserve (int count, int size)
{
    const juce::ScopedLock sl (lock);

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
    const juce::ScopedLock sl (lock);
    return (int) blocks.size();
}

int ConvolutionEngine::OutputBlockPool::getNumBlocksInUse() const
{
    const juce::ScopedLock sl (lock);
    return (int) std::count_if (blocks.begin(), blocks.end(), [] (auto* b) { return b->getReferenceCount() > 0; });
}

//==============================================================================
ConvolutionEngine::JobPool::~JobPool() = default;

ConvolutionEngine::Job* ConvolutionEngine::JobPool::take()
{
    const juce::ScopedLock sl (lock);
    Job* job = nullptr;

    if (! free.empty())
    {
        job = free.back();
        free.pop_back();
    }
    else
    {
        all.push_back (std::make_unique<Job>());
        job = all.back().get();
        free.reserve (all.size());
    }

    job->pool = this;
    job->nextIndex = 0;
    job->transformed = false;
    job->targets.clear();
    return job;
}

void ConvolutionEngine::JobPool::release (Job* job)
{
    const juce::ScopedLock sl (lock);

    for (size_t i = job->nextIndex; i < job->targets.size(); ++i)
        job->targets[i].block->release();

    job->targets.clear();
    job->nextIndex = 0;
    free.push_back (job);
}

void ConvolutionEngine::JobPool::reserve (int count, int order, int targetsPerJob)
{
    const juce::ScopedLock sl (lock);

    while ((int) all.size() < count)
    {
        all.push_back (std::make_unique<Job>());
        free.push_back (all.back().get());
    }

    free.reserve (all.size());

    for (auto& job : all)
    {
        const juce::ScopedLock jl (job->lock);
        job->targets.reserve ((size_t) targetsPerJob);
        job->fft.reserve (order + 1);

        for (auto& s : job->spectrum)
            s.ensureCapacity (2 << order);
    }
}

int ConvolutionEngine::JobPool::getNumJobs() const
{
    const juce::ScopedLock sl (lock);
    return (int) all.size();
}

int ConvolutionEngine::JobPool::getNumFreeJobs() const
{
    const juce::ScopedLock sl (lock);
    return (int) free.size();
}

//==============================================================================
juce::int64 ConvolutionEngine::Job::getNextDue() const
{
    return nextIndex < targets.size() ? targets[nextIndex].block->due : noDue;
}

juce::int64 ConvolutionEngine::Job::computeKey()
{
    const juce::ScopedLock sl (lock);

    // Every target's block has the job's window length as its size. (The first target's block
    // itself may already be back in its pool and in use elsewhere.)
    return (targets.empty() ? 0 : (juce::int64) windowLength) - getNextDue();
}

int ConvolutionEngine::Job::compare (Job& a, Job& b)
{
    const auto ka = a.computeKey();
    const auto kb = b.computeKey();
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

void ConvolutionEngine::Job::releaseToPool()
{
    pool->release (this);
}

bool ConvolutionEngine::Job::run()
{
    const juce::ScopedLock sl (lock);
    const int p = 1 << order;

    if (! transformed)
    {
        for (int c = 0; c < 2; ++c)
        {
            auto& s = spectrum[c];
            s.ensureCapacity (windowLength);
            std::copy (previous[c], previous[c] + p, s.get());
            std::copy (current[c], current[c] + p, s.get() + p);
            silent[c] = ! fft.forward (order + 1, s.get(), s.get()) || isNearlySilent (s.get(), windowLength);
        }

        transformed = true;
    }

    if (nextIndex < targets.size())
    {
        auto& target = targets[nextIndex];
        auto* block = target.block;

        if (block->active.load (std::memory_order_acquire))
        {
            auto* set = block->impulseResponse->getTailSet (level);
            ImpulseResponse::Block* irBlock = nullptr;

            // A response whose plan differs at this level has nothing to add here.
            if (set != nullptr && set->order == order && juce::isPositiveAndBelow (target.index, set->blocks.size()))
                irBlock = set->blocks.getObjectPointerUnchecked (target.index);

            const juce::ScopedLock bl (block->lock);
            const auto* setup = setupFor (order + 1);

            if (irBlock != nullptr)
                for (int c = 0; c < 2; ++c)
                    if (! silent[c] && ! irBlock->silent[c])
                        pffft_zconvolve_accumulate (setup, spectrum[c].get(), irBlock->spectrum[c].get(),
                                                    block->accumulator[c].get(), 1.0f);

            if (block->pending.fetch_sub (1, std::memory_order_acq_rel) == 1)
            {
                const float scale = 0.5f / (float) p;

                for (int c = 0; c < 2; ++c)
                {
                    auto* acc = block->accumulator[c].get();

                    if (fft.inverse (order + 1, acc, acc))
                        juce::FloatVectorOperations::multiply (acc, scale, windowLength);
                }
            }
        }

        // The product is in: this job no longer needs the block.
        block->release();
        ++nextIndex;
    }

    return nextIndex < targets.size();
}

//==============================================================================
ConvolutionEngine::ConvolutionEngine()
{
    FFTEngine_pffft_Setups::getInstance();
}

ConvolutionEngine::~ConvolutionEngine()
{
    queue.shutdown();

    const juce::ScopedLock sl (lock);
    releaseAudioThreadJobs();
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
            e.impulseResponse->prepare (blockSize, sampleRate);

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
        e.impulseResponse->prepare (blockSize, sampleRate);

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

ConvolutionEngine::PoolStatistics ConvolutionEngine::getPoolStatistics() const
{
    const juce::ScopedLock sl (lock);
    PoolStatistics stats;

    for (auto& [order, pool] : jobPools)
    {
        stats.jobs += pool->getNumJobs();
        stats.freeJobs += pool->getNumFreeJobs();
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

ConvolutionEngine::JobPool& ConvolutionEngine::getJobPool (int order)
{
    auto& pool = jobPools[order];

    if (pool == nullptr)
        pool = std::make_unique<JobPool>();

    return *pool;
}

ConvolutionEngine::OutputBlockPool& ConvolutionEngine::getOutputBlockPool (int size)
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

    // With small host blocks a level's transform would take too much of one call: workers then.
    tailOnAudioThread = first.getPreparedLength() <= audioThreadTailLimitSeconds * sampleRate
                     && blockSize >= minimumAudioThreadTailBlockSize;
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
    // Holds at least the whole response, and every partition size divides it.
    ringLength = ((first.getPreparedLength() + ringGranularity - 1) / ringGranularity) * ringGranularity;

    if (inputRing.getNumSamples() != ringLength || inputRing.getNumChannels() != 2)
        inputRing.setSize (2, ringLength);

    inputRing.clear();
    ringClear = true;
    ringPosition = 0;

    releaseActiveBlocks();
    position = 0;
}

void ConvolutionEngine::planLevels (const ImpulseResponse& first)
{
    levels.clear();

    for (int l = 1; l < first.getTailSets().size(); ++l)
    {
        auto* set = first.getTailSet (l);

        if (set != nullptr && set->blocks.size() > 0)
            levels.push_back ({ l, set->order, set->start, set->blocks.size() });
    }
}

void ConvolutionEngine::reservePools()
{
    // Everything steady-state processing needs is made now (no allocation later: start also runs
    // on the audio thread when a bypass ends). Jobs and targets per job by partition order;
    // levels may share an order (a short last level), so counts are summed per order first.
    const int numEntries = impulseResponses.size();
    size_t totalJobs = 0, totalBlocks = 0;
    std::array<std::pair<int, int>, ImpulseResponse::maxPartitionOrder + 1> jobsPerOrder {};
    std::array<int, ImpulseResponse::maxPartitionOrder + 1> blocksPerOrder {};

    for (const auto& level : levels)
    {
        const int p = 1 << level.order;
        const int inFlight = (level.start + level.numBlocks * p) / p + 4;
        auto& j = jobsPerOrder[(size_t) level.order];
        j.first += inFlight;
        j.second = std::max (j.second, level.numBlocks * numEntries);
        blocksPerOrder[(size_t) level.order] += inFlight * numEntries;
        totalJobs += (size_t) inFlight;
        totalBlocks += (size_t) (inFlight * numEntries);
    }

    for (int order = 0; order <= ImpulseResponse::maxPartitionOrder; ++order)
    {
        if (jobsPerOrder[(size_t) order].first == 0)
            continue;

        const int size = 2 << order;
        auto& pool = getOutputBlockPool (size);
        pool.reserve (blocksPerOrder[(size_t) order] + pool.getNumBlocksInUse(), size);
        getJobPool (order).reserve (jobsPerOrder[(size_t) order].first, order, jobsPerOrder[(size_t) order].second);
    }

    queue.reserve (totalJobs);
    audioThreadJobs.reserve (totalJobs);
    activeBlocks.reserve (totalBlocks);
    workList.reserve (totalBlocks);
    retire.reserve (totalBlocks);
    newJobs.reserve (levels.size() * 2 + 2);
}

void ConvolutionEngine::seedFirstOutputBlocks()
{
    // Output blocks that only the first segments feed: earlier segments never exist.
    for (const auto& level : levels)
    {
        const int p = 1 << level.order;

        for (int j = 0; j < level.numBlocks; ++j)
        {
            for (auto& e : impulseResponses)
            {
                auto* block = acquireBlock (2 * p, e.impulseResponse, level.index);
                block->due = level.start + (juce::int64) j * p;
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

    // Pending jobs go back to their pools with their output blocks; running steps finish.
    queue.stopAndDrain();
    queue.resume();
    releaseAudioThreadJobs();
    releaseActiveBlocks();
}

//==============================================================================
void ConvolutionEngine::process (juce::AudioBuffer<float>& buffer)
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

void ConvolutionEngine::processChunk (float* left, float* right, int n, bool inputClear)
{
    horizon = position + n + std::max ((juce::int64) std::floor (sampleRate * 0.02), (juce::int64) blockSize);

    auto* windowSharingJob = writeInput (left, right, n, inputClear);

    if (tailOnAudioThread)
        runTailOnAudioThread();
    else
        runImmediateWork();

    shareHeadWindow (windowSharingJob);
    handJobsToWorkers();

    processHead (left, right, n, inputClear);
    processTail (left, right, n);

    position += n;
}

ConvolutionEngine::Job* ConvolutionEngine::writeInput (const float* left, const float* right, int n, bool inputClear)
{
    // Into the ring, and a job for every segment this completes.
    newJobs.clear();
    int done = 0;

    // When the call is exactly one head partition and completes a first-level segment, that job's
    // input window is the head's newest window: one transform serves both.
    const bool wholePartition = n == (1 << partitionOrder);
    Job* windowSharingJob = nullptr;

    while (done < n)
    {
        const int piece = std::min (ringLength - ringPosition, n - done);
        copyIntoRing (left + done, right + done, piece, inputClear);

        for (const auto& level : levels)
        {
            const int p = 1 << level.order;
            const int rem = ringPosition & (p - 1);

            if (rem + piece < p)
                continue;

            int b = ringPosition - rem;
            juce::int64 s = position + done - rem;

            while (b + p <= ringPosition + piece)
            {
                makeJob (level, b, s);

                if (wholePartition && level.order == partitionOrder && b + p == ringPosition + piece && done + piece == n)
                    windowSharingJob = newJobs.back();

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

void ConvolutionEngine::copyIntoRing (const float* left, const float* right, int piece, bool inputClear)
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

void ConvolutionEngine::runImmediateWork()
{
    // Products due before the horizon are computed now; jobs with nothing left go back.
    size_t kept = 0;

    for (auto* job : newJobs)
    {
        bool more = true;

        while (more && job->getNextDue() < horizon)
            more = job->run();

        if (! more || job->getNextDue() == noDue)
            job->releaseToPool();
        else
            newJobs[kept++] = job;
    }

    newJobs.resize (kept);
}

void ConvolutionEngine::runTailOnAudioThread()
{
    // Every job stays here; each call computes the products due before its horizon.
    audioThreadJobs.insert (audioThreadJobs.end(), newJobs.begin(), newJobs.end());
    newJobs.clear();
    size_t kept = 0;

    for (auto* job : audioThreadJobs)
    {
        bool more = true;

        while (more && job->getNextDue() < horizon)
            more = job->run();

        if (! more || job->getNextDue() == noDue)
            job->releaseToPool();
        else
            audioThreadJobs[kept++] = job;
    }

    audioThreadJobs.resize (kept);
}

void ConvolutionEngine::releaseAudioThreadJobs()
{
    for (auto* job : audioThreadJobs)
        job->releaseToPool();

    audioThreadJobs.clear();
}

void ConvolutionEngine::shareHeadWindow (Job* windowSharingJob)
{
    // (Workers only read a transformed window, so it stays valid for the head of this call.)
    sharedWindowAvailable = windowSharingJob != nullptr && windowSharingJob->transformed;

    if (! sharedWindowAvailable)
        return;

    for (int c = 0; c < 2; ++c)
    {
        sharedWindow[c] = windowSharingJob->spectrum[c].get();
        sharedWindowSilent[c] = windowSharingJob->silent[c];
    }
}

void ConvolutionEngine::handJobsToWorkers()
{
    if (newJobs.empty())
        return;

    // Most urgent last.
    const juce::ScopedLock ql (queue.getLock());

    for (auto* job : newJobs)
        queue.addJob (job);

    queue.signalWorkers();
}

void ConvolutionEngine::makeJob (const Level& level, int ringIndex, juce::int64 segmentStart)
{
    const int p = 1 << level.order;
    auto* job = getJobPool (level.order).take();

    job->order = level.order;
    job->windowLength = 2 * p;
    job->level = level.index;

    const int previousIndex = ringIndex - p < 0 ? ringIndex - p + ringLength : ringIndex - p;

    for (int c = 0; c < 2; ++c)
    {
        job->previous[c] = inputRing.getReadPointer (c, previousIndex);
        job->current[c] = inputRing.getReadPointer (c, ringIndex);
    }

    for (int j = 0; j < level.numBlocks; ++j)
    {
        const juce::int64 due = segmentStart + level.start + (juce::int64) j * p;

        for (auto& e : impulseResponses)
        {
            auto* block = findOrAddOutputBlock (level, e.impulseResponse, due);
            block->retain();
            job->targets.push_back ({ block, j });
        }
    }

    newJobs.push_back (job);
}

ConvolutionEngine::OutputBlock* ConvolutionEngine::findOrAddOutputBlock (const Level& level, ImpulseResponse* ir, juce::int64 due)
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

//==============================================================================
int ConvolutionEngine::headOrderFor (int n) const noexcept
{
    // The smallest segment that holds the call, from 32 samples up to P0.
    int q = 0;

    while ((1 << q) < n)
        ++q;

    return q <= 4 ? 5 : std::min (q, partitionOrder);
}

void ConvolutionEngine::processHead (float* left, float* right, int n, bool inputClear)
{
    const int o = headOrderFor (n);
    const int numSegments = std::max (1, 1 << (partitionOrder - o));
    float* outputs[2] = { left, right };

    appendToHeadHistory (outputs, n, inputClear);
    updateHeadSlots (o, n, 2 * numSegments);

    for (int c = 0; c < 2; ++c)
        convolveHeadChannel (c, o, numSegments, outputs[c], n);
}

void ConvolutionEngine::appendToHeadHistory (float* const* inputs, int n, bool inputClear)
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

void ConvolutionEngine::updateHeadSlots (int o, int n, int numEntries)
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

const float* ConvolutionEngine::headWindowSpectrum (int c, int i, int o, int n)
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

void ConvolutionEngine::convolveHeadChannel (int c, int o, int numSegments, float* output, int n)
{
    const int segment = 1 << o;
    const int fftSize = 2 * segment;
    const auto* setup = setupFor (o + 1);
    auto* acc = headAccumulator.get();
    std::fill (acc, acc + fftSize, 0.0f);
    bool anything = false;

    for (auto& e : impulseResponses)
    {
        auto* set = e.impulseResponse->getHeadSet (o);

        if (set == nullptr)
            continue;

        const int count = std::min (numSegments, set->blocks.size());

        for (int i = 0; i < count; ++i)
        {
            const auto* spectrum = headWindowSpectrum (c, i, o, n);
            auto* block = set->blocks.getObjectPointerUnchecked (i);

            if (headSlotSilent[(size_t) (2 * i + c)] || block->silent[c] || e.gain == 0.0f)
                continue;

            pffft_zconvolve_accumulate (setup, spectrum, block->spectrum[c].get(), acc, e.gain);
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
void ConvolutionEngine::processTail (float* left, float* right, int n)
{
    const size_t numActive = activeBlocks.size();
    size_t head = 0;
    size_t count = collectDueBlocks (n);
    const size_t capacity = workList.size();

    float* outputs[2] = { left, right };
    const double waitLimitSeconds = lateBlockWaitLimit * n / sampleRate;
    const bool offline = nonRealtime.load();
    juce::int64 waitStart = 0;

    while (count > 0)
    {
        auto item = workList[head];
        head = (head + 1) % capacity;
        --count;

        auto* block = activeBlocks[(size_t) item.blockIndex];

        if (block->pending.load (std::memory_order_acquire) <= 0)
        {
            if (addFinishedBlock (*block, outputs, n))
                retire[(size_t) item.blockIndex] = 1;

            continue;
        }

        // Due but incomplete: do the queued work it still needs, on this thread.
        if (waitStart == 0)
            waitStart = juce::Time::getHighResolutionTicks();

        if (keepWaiting (*block, item, waitStart, waitLimitSeconds, offline))
            workList[(head + count++) % capacity] = item;
    }

    retireBlocks (numActive);
}

size_t ConvolutionEngine::collectDueBlocks (int n)
{
    // A FIFO of the blocks due in this call; each entry taken from it puts back at most one.
    const size_t numActive = activeBlocks.size();
    retire.assign (numActive, 0);
    workList.resize (std::max<size_t> (numActive, 1));
    size_t count = 0;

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

        workList[count++] = { (int) i, 0 };
    }

    return count;
}

bool ConvolutionEngine::addFinishedBlock (OutputBlock& block, float* const* outputs, int n)
{
    const juce::ScopedLock bl (block.lock);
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

bool ConvolutionEngine::keepWaiting (OutputBlock& block, WorkItem& item, juce::int64 waitStart,
                                     double waitLimitSeconds, bool offline)
{
    const bool helped = queue.runOneStep (nullptr, block.due);
    ++item.checks;

    if (item.checks % 16 != 0)
        return true;

    const auto waited = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - waitStart);
    const bool queueEmpty = ! helped && queue.getNumPendingAndRunning() == 0;

    // A worker may have finished the block's last step since it was looked at: not abandoned,
    // and the caller's next look adds it.
    if (block.pending.load (std::memory_order_acquire) <= 0)
        return true;

    const bool abandoned = queueEmpty;

    // Nobody is working on it any more, or (in real time) a worker is taking too long with it:
    // leave it out of this call rather than stall; a later call retires it. Offline only an
    // abandoned block counts as a miss.
    if (! offline || abandoned)
    {
        ++missCount;
        ++globalMissCount;
    }

    if (abandoned || (! offline && waited > waitLimitSeconds))
        return false;

    if (! helped)
        sched_yield();

    return true;
}

void ConvolutionEngine::retireBlocks (size_t numActive)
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

} // namespace qzconv
