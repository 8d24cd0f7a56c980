// The hand-off to the workers: a worker serving the levels given to it, and the audio thread
// waiting for a late block, running that level's steps itself when no worker holds it.

#include "conv/ConvolutionEngine.h"

#include <sched.h>

#include <limits>

namespace qzconv
{

ConvolutionEngine::Level* ConvolutionEngine::levelFor (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) levelByIndex.size()) ? levelByIndex[(size_t) index] : nullptr;
}

std::atomic<juce::int64> ConvolutionEngine::globalMissCount { 0 };
std::atomic<juce::int64> ConvolutionEngine::globalJobSteps { 0 };
std::atomic<bool> ConvolutionEngine::jobStepsCounted { false };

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

    // A test's hold ends where an offline wait begins: a held worker could own this very block.
    if (offline)
        workersHeld.store (false);
    const auto startTicks = juce::Time::getHighResolutionTicks();
    const auto limitTicks = (juce::int64) (lateBlockWaitLimit * n / sampleRate * (double) juce::Time::getHighResolutionTicksPerSecond());
    const auto giveUpTicks = offline ? std::numeric_limits<juce::int64>::max()
                                     : startTicks + std::max ((juce::int64) 0, limitTicks);

    // Counted on every way out.
    struct WaitClock
    {
        ~WaitClock()   { total.fetch_add (juce::Time::getHighResolutionTicks() - start, std::memory_order_relaxed); }
        std::atomic<juce::int64>& total;
        juce::int64 start;
    } waitClock { lateWaitTicks, startTicks };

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
            job.runStep (level.window->fft);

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
