// The audio thread's call: its chunks, the input written into the ring (a job for every segment
// it completes), the levels the audio thread runs itself, and the response's taps.

#include "conv/ConvolutionEngine.h"
#include "fx/core/HotPath.h"

#include <algorithm>

namespace qzconv
{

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
    // for one still busy with a job would cost more than the job. Ahead means ahead of the
    // stream's own pace, not merely soon after the previous call: a host whose thread was held
    // up catches up with calls back to back, and those are late; running the workers' jobs in
    // them would make them later still, and the next ones with them.
    const auto now = callClock();
    const auto ticksPerSecond = (double) juce::Time::getHighResolutionTicksPerSecond();
    const auto callTicks = [&] (int samples) { return (juce::int64) ((double) samples / sampleRate * ticksPerSecond); };

    if (previousCallTicks == 0)
        paceTicks = now;

    // A host that skipped audio (or a sound card slower than this clock) leaves the pace behind
    // for good: it follows, so that an offline render started later is still recognised soon.
    paceTicks = std::max (paceTicks, now - std::max (callTicks (4 * numSamples), (juce::int64) (maxPaceLagSeconds * ticksPerSecond)));

    // A call that comes a whole call's duration or more after the previous one (the host waited
    // for its clock, or has just been held up) halves whatever lead a burst before it (a pre-roll,
    // a render ahead) left, so that paced calls hand their jobs over within a few calls rather
    // than run them for the 50 or more that the fade below takes. A render faster than real
    // time keeps its lead; one held up now and then stays well ahead.
    if (previousCallTicks != 0 && now - previousCallTicks >= callTicks (previousCallSamples) && paceTicks > now)
        paceTicks -= (paceTicks - now) / 2;
    const auto lead = paceTicks - now;
    aheadOfRealTime = ! handOffAheadOfRealTime && previousCallTicks != 0 && lead > callTicks (previousCallSamples) / 2;

    // A sound card faster than this clock makes every call a little early: the lead it builds
    // up fades, while an offline render's (a call's duration per call) stays far above the bar.
    // A lag fades much more slowly, over seconds of calls, so that a catch-up stays behind.
    if (lead > 0)
        paceTicks -= lead / 16;
    else
        paceTicks -= lead / 1024;

    paceTicks += callTicks (numSamples);
    previousCallTicks = now;
    previousCallSamples = numSamples;

    audioThreadStepsThisCall = 0;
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

    mostAudioThreadStepsInACall = std::max (mostAudioThreadStepsInACall, audioThreadStepsThisCall);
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

    runAudioThreadLevels (n);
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

QZFX_HOT_PATH int ConvolutionEngine::audioThreadStepsDue (const Job& job, int n) const noexcept
{
    const int remaining = job.numSteps - job.nextStep;

    // Offline or ahead of real time no call has to end early, and a job run whole finds its
    // spectra and output blocks in the caches; so does a job whose first block this call reads.
    if (aheadOfRealTime || nonRealtime.load (std::memory_order_relaxed) || job.firstDue < position + n)
        return remaining;

    // Otherwise its steps are shared out over the calls up to the one that reads that block (or
    // that completes the level's next segment), this call's size taken for theirs: a later,
    // larger call only makes the ones after it catch up, never later than the block is read.
    const auto calls = std::max ((juce::int64) 1, (std::min (job.firstDue, job.spreadEnd) - position) / n + 1);
    return (int) ((remaining + calls - 1) / calls);
}

QZFX_HOT_PATH void ConvolutionEngine::runAudioThreadLevels (int n)
{
    // A job of the audio thread's own levels takes its share of steps in every call until its
    // first output block is read (the larger levels' blocks come several calls after their
    // segments complete, so no one call carries the whole job); ahead of real time the workers'
    // levels' jobs run here too (those of a level a worker holds, it finds itself).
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

            for (int steps = audioThreadStepsDue (job, n); steps > 0 && ! job.isFinished(); --steps)
            {
                job.runStep (fft);
                ++audioThreadStepsThisCall;
            }

            if (! job.isFinished())
                break;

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
        sharedWindow[c] = windowSharingJob->window->spectrum[c].get();
        sharedWindowSilent[c] = windowSharingJob->window->silent[c];
    }
}

} // namespace qzconv
