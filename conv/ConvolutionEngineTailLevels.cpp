// The tail levels' jobs: made for each completed segment (or its products dropped when the
// level's slots are all busy), and run step by step: the window's transform, the products into
// the output blocks, and the transforms back.

#include "conv/ConvolutionEngine.h"
#include "conv/ConvolutionEngineDetail.h"
#include "fx/core/HotPath.h"

#include <algorithm>

namespace qzconv
{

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
    auto& s = window->spectrum[c];
    std::copy (previous[c], previous[c] + p, s.get());
    std::copy (current[c], current[c] + p, s.get() + p);
    window->silent[c] = ! transforms.forward (order + 1, s.get(), s.get()) || isNearlySilent (s.get(), windowLength);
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

                if (irBlock == nullptr || window->silent[c] || irBlock->silent[c])
                {
                    if (first)
                        block->accumulator[c].clear (block->size);
                }
                else if (first)
                {
                    pffft_zconvolve (setup, window->spectrum[c].get(), irBlock->spectrum[c].get(), acc, 1.0f);
                }
                else
                {
                    pffft_zconvolve_accumulate (setup, window->spectrum[c].get(), irBlock->spectrum[c].get(), acc, 1.0f);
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

        // Only the window's second half is output (the first holds the circular wrap).
        if (transforms.inverse (order + 1, acc, acc))
            juce::FloatVectorOperations::multiply (acc + p, 0.5f / (float) p, p);

        if (c == 1)
            block->ready.store (true, std::memory_order_release);
    }
}

QZFX_HOT_PATH bool ConvolutionEngine::Job::runStep (FFTEngine_pffft& transforms)
{
    if (jobStepsCounted.load (std::memory_order_relaxed))
        globalJobSteps.fetch_add (1, std::memory_order_relaxed);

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
    job.firstDue = segmentStart + level.start;
    job.spreadEnd = segmentStart + 2 * p - 1;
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

} // namespace qzconv
