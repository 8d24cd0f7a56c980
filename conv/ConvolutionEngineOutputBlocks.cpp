// The output blocks: their pools (reserved when the engine starts), the blocks a segment's
// products go into, and adding each to the call's output when due, then retiring it.

#include "conv/ConvolutionEngine.h"
#include "fx/core/HotPath.h"

#include <algorithm>
#include <array>

namespace qzconv
{

ConvolutionEngine::OutputBlockPool::~OutputBlockPool()
{
    for (auto* b : blocks)
        delete b;
}

QZFX_HOT_PATH ConvolutionEngine::OutputBlock* ConvolutionEngine::OutputBlockPool::acquire (int size, ImpulseResponse* ir, int level)
{
    OutputBlock* block = nullptr;
    const auto count = blocks.size();

    for (size_t k = 0; k < count; ++k)
    {
        auto* b = blocks[next < count ? next : 0];
        next = (next < count ? next : 0) + 1;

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

ConvolutionEngine::OutputBlockPool& ConvolutionEngine::getOutputBlockPool (int size)
{
    auto& pool = outputBlockPools[size];

    if (pool == nullptr)
        pool = std::make_unique<OutputBlockPool>();

    return *pool;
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

    for (auto& level : levels)
        level->pool = &getOutputBlockPool (2 << level->order);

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
                auto* block = level->pool->acquire (2 * p, e.impulseResponse, level->index);
                block->due = firstSegment + level->start + (juce::int64) j * p;
                block->pending.store (j + 1);
                addActiveBlock (block);
            }
        }
    }
}

QZFX_HOT_PATH ConvolutionEngine::OutputBlock* ConvolutionEngine::findOrAddOutputBlock (const Level& level, ImpulseResponse* ir, juce::int64 due)
{
    const int size = 2 << level.order;

    for (const auto& a : activeBlocks)
        if (a.due == due && a.level == level.index && a.size == size && a.impulseResponse == ir)
            return a.block;

    auto* block = level.pool->acquire (size, ir, level.index);
    block->pending.store (level.numBlocks);
    block->due = due;
    addActiveBlock (block);
    return block;
}

QZFX_HOT_PATH void ConvolutionEngine::addActiveBlock (OutputBlock* block)
{
    activeBlocks.push_back ({ block->due, block->impulseResponse, block->level, block->size, block });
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
        auto* block = activeBlocks[i].block;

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
        const auto& a = activeBlocks[i];
        const auto d = a.due;
        const int p = a.size / 2;

        if (d >= position + n)
            continue;

        if (d + p <= position)
        {
            // Its last sample lies before this call: stale.
            a.block->active.store (false, std::memory_order_release);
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

QZFX_HOT_PATH void ConvolutionEngine::retireBlocks (size_t numActive)
{
    // Remove exactly the retired blocks, keeping the order of the others (blocks added during
    // the call follow).
    size_t kept = 0;

    for (size_t i = 0; i < numActive; ++i)
    {
        if (retire[i])
            activeBlocks[i].block->release();
        else
            activeBlocks[kept++] = activeBlocks[i];
    }

    for (size_t i = numActive; i < activeBlocks.size(); ++i)
        activeBlocks[kept++] = activeBlocks[i];

    activeBlocks.resize (kept);
}

} // namespace qzconv
