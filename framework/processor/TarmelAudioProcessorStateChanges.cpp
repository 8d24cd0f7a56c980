// State changes behind TarmelAudioProcessor's fade: the audio thread's side (the wet gains worked
// out around the graph, the fade-out a mode load asks for, the hold counted in samples) and the
// queue that the state-change worker, the message thread or, offline, the rendering thread runs
// while the wet output is held silent; and host state handed on by the real-time audio thread.

#include "framework/processor/TarmelAudioProcessor.h"

#include "framework/processor/WetPathFade.h"
#include "fx/core/HotPath.h"
#include "fx/processor/PostedCalls.h"

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <cmath>
#include <cstring>

namespace
{
/** The wait for a thread making the change, rendering offline: long enough for any load, short
    enough that a thread stuck elsewhere cannot hang the host's bounce. */
constexpr int offlineChangeWaitMs = 20000;
} // namespace

void TarmelAudioProcessor::setWetPathFades (WetPathFade* input, WetPathFade* output) noexcept
{
    wetInputFade = input;
    wetOutputFade = output;
}

void TarmelAudioProcessor::resetWetPath()
{
    reset();
}

QZFX_HOT_PATH void TarmelAudioProcessor::fadeStateChangeInput (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto n = juce::jmin (buffer.getNumSamples(), fadeGainRoots.getNumSamples());

    if (modeLoadRequested.load (std::memory_order_relaxed))
        beginFadeOut();

    const auto state = fadeState.load();
    auto* inputGains = fadeGainRoots.getWritePointer (0);
    auto* outputGains = fadeGainRoots.getWritePointer (1);

    wetInputFades = state != FadeState::passing;
    wetOutputFades = wetInputFades || stallFadeRemaining > 0;

    if (state == FadeState::fadingOut || state == FadeState::fadingIn)
        for (int i = 0; i < n; ++i)
            inputGains[i] = std::sqrt (juce::jmax (0.0f, fadeGain.getNextValue()));
    else if (wetInputFades)
        std::fill (inputGains, inputGains + n, 0.0f);
    else if (wetOutputFades)
        std::fill (inputGains, inputGains + n, 1.0f);

    if (wetOutputFades)
        std::copy (inputGains, inputGains + n, outputGains);

    if (stallFadeRemaining > 0)
    {
        // The tail the stall left fades out linearly, and stays out until the wet path is reset.
        const auto length = (float) juce::jmax (1, stallFadeLength);

        for (int i = 0; i < n; ++i)
            outputGains[i] *= juce::jmax (0.0f, (float) (stallFadeRemaining - i - 1) / length);
    }

    if (wetInputFade != nullptr && wetOutputFade != nullptr)
    {
        wetInputFade->setBlockGains (wetInputFades ? inputGains : nullptr);
        wetOutputFade->setBlockGains (wetOutputFades ? outputGains : nullptr);
        return;
    }

    if (wetInputFades)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), inputGains, n);
}

QZFX_HOT_PATH void TarmelAudioProcessor::processStateChangeFade (juce::AudioBuffer<float>& buffer)
{
    const auto n = juce::jmin (buffer.getNumSamples(), fadeGainRoots.getNumSamples());

    if (wetOutputFades && (wetInputFade == nullptr || wetOutputFade == nullptr))
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), fadeGainRoots.getReadPointer (1), n);

    if (stallFadeRemaining > 0)
    {
        stallFadeRemaining -= n;

        // Faded out: what the wet path held before the stall goes now.
        if (stallFadeRemaining <= 0)
            resetWetPath();
    }

    switch (fadeState.load())
    {
        case FadeState::passing:
            break;

        case FadeState::fadingOut:
            if (! fadeGain.isRunning())
            {
                // Offline the rendering thread makes the change before its next block; in real
                // time the worker (a thread of ours, woken without allocating).
                beginHold (! isNonRealtime());
            }
            break;

        case FadeState::heldSilent:
            holdRemaining -= n;

            if (holdRemaining <= 0 && stateChangeApplied.load())
            {
                // Asked for while the last change was being made: another one, in the same hold.
                if (modeLoadRequested.load() || ! pendingStateChanges.isEmpty())
                {
                    beginHold (! isNonRealtime());
                }
                else if (latencyCountdown > 0)
                {
                    fadeState = FadeState::waitingForLatency;
                }
                else
                {
                    fadeGain.setTarget (1.0f);
                    fadeState = FadeState::fadingIn;
                }
            }
            break;

        case FadeState::waitingForLatency:
            latencyCountdown -= n;

            if (latencyCountdown <= 0)
            {
                fadeGain.setTarget (1.0f);
                fadeState = FadeState::fadingIn;
            }
            break;

        case FadeState::fadingIn:
            if (! fadeGain.isRunning())
                fadeState = FadeState::passing;
            break;
    }
}

//==============================================================================
void TarmelAudioProcessor::enqueueStateChangeWithFade (std::function<void()> change)
{
    const juce::ScopedLock sl (processingLock);

    if (prepared && getWatchdogCounter() <= watchdogLimit)
    {
        pendingStateChanges.add (std::move (change));
        beginFadeOut();
        return;
    }

    // No audio is running: apply it on the message thread without a fade.
    callAsyncSafe (this, std::move (change));
}

QZFX_HOT_PATH void TarmelAudioProcessor::beginFadeOut() noexcept
{
    // The audio thread's block or a thread holding the processing lock.
    const auto state = fadeState.load();

    if (state == FadeState::passing || state == FadeState::waitingForLatency || state == FadeState::fadingIn)
    {
        fadeGain.stop();
        fadeGain.setTarget (0.0f);
        fadeState = FadeState::fadingOut;
    }
}

QZFX_HOT_PATH void TarmelAudioProcessor::beginHold (bool requestWorker) noexcept
{
    // Under the processing lock; no thread makes a change now (the last one was made).
    holdRemaining = holdLength;
    stateChangeApplied = false;
    stateChangeClaimed = false;
    fadeState = FadeState::heldSilent;

    if (requestWorker)
        stateChangeWorker->request (stateChangeJob);
}

void TarmelAudioProcessor::requestModeLoad()
{
    if (modeManager == nullptr)
        return;

    if (! isOnRenderingThread() && ! isAudioRunning())
    {
        // No audio to fade: at once, on this thread. A request still waiting for its fade is
        // served by this load too.
        modeLoadRequested = false;
        modeManager->loadSelectedModeNow();
        return;
    }

    modeLoadRequested = true;
}

void TarmelAudioProcessor::StateChangeJob::runStateChangeJob()
{
    auto& p = processor;

    if (p.fadeState.load() != FadeState::heldSilent || p.stateChangeClaimed.load())
        return;

    bool queuedCalls = false;

    {
        const juce::ScopedLock sl (p.processingLock);
        queuedCalls = ! p.pendingStateChanges.isEmpty();
    }

    // Queued calls were made for the message thread: everything runs there then.
    if (queuedCalls)
        callAsyncSafe (&p, [] (TarmelAudioProcessor* q) { q->claimAndRunStateChanges(); });
    else
        p.claimAndRunStateChanges();
}

bool TarmelAudioProcessor::claimAndRunStateChanges()
{
    if (fadeState.load() != FadeState::heldSilent || stateChangeClaimed.exchange (true))
        return false;

    runQueuedStateChanges();
    return true;
}

void TarmelAudioProcessor::finishStateChangeBeforeOfflineBlock()
{
    if (stateChangeApplied.load() || claimAndRunStateChanges())
        return;

    // Another thread is making it: the block waits, as the host's bounce can.
    const auto start = juce::Time::getMillisecondCounter();

    while (! stateChangeApplied.load() && juce::Time::getMillisecondCounter() - start < (juce::uint32) offlineChangeWaitMs)
        stateChangeDone.wait (50);
}

void TarmelAudioProcessor::runQueuedStateChanges()
{
    // The mode the parameter selects now: of several requests, the last one wins.
    if (modeLoadRequested.exchange (false) && modeManager != nullptr)
        modeManager->loadSelectedModeNow();

    // A change may queue another one; that one runs in this pass too.
    for (int i = 0; i < pendingStateChanges.size(); ++i)
    {
        auto change = pendingStateChanges[i];
        if (change)
            change();
    }

    {
        const juce::ScopedLock sl (processingLock);
        pendingStateChanges.clear();
        resetWetPath();
    }

    updateLatency();

    latencyCountdown = getLatencySamples();
    if (pendingLatency.has_value() && *pendingLatency > latencyCountdown)
        latencyCountdown = *pendingLatency;

    stateChangeApplied = true;
    stateChangeDone.signal();
}

//==============================================================================
namespace
{
/** Whether the calling thread is scheduled as real-time. Hosts that render and restore on one
    ordinary thread (scripting hosts, test hosts) expect a restore to be heard in the next block,
    and there nothing is gained by handing it on. */
bool isScheduledRealtime() noexcept
{
   #if JUCE_LINUX || JUCE_BSD
    int policy = 0;
    sched_param parameters {};
    return pthread_getschedparam (pthread_self(), &policy, &parameters) == 0 && (policy == SCHED_FIFO || policy == SCHED_RR);
   #else
    return true;
   #endif
}
} // namespace

bool TarmelAudioProcessor::isOnRealtimeAudioThread() const noexcept
{
    // A host that renders on the message thread may load there: that is where it would go.
    return isOnRenderingThread() && ! isNonRealtime() && ! juce::MessageManager::existsAndIsCurrentThread()
        && isScheduledRealtime();
}

bool TarmelAudioProcessor::handHostStateOn (const void* data, int sizeInBytes) noexcept
{
    if (data == nullptr || sizeInBytes <= 0 || (size_t) sizeInBytes > hostStateCapacity)
        return false;

    {
        // Held by the message thread only while it copies the state out.
        const juce::SpinLock::ScopedLockType held (hostStateLock);
        std::memcpy (hostStateBuffer.get(), data, (size_t) sizeInBytes);
        hostStateSize = (size_t) sizeInBytes;
        hostStatePending = true;
    }

    stateChangeWorker->request (hostStateJob);
    return true;
}

void TarmelAudioProcessor::HostStateJob::runStateChangeJob()
{
    callAsyncSafe (&processor, [] (TarmelAudioProcessor* p) { p->applyHandedOnHostState(); });
}

void TarmelAudioProcessor::applyHandedOnHostState()
{
    // Allocated before the lock, which the audio thread may be spinning on.
    juce::MemoryBlock state (hostStateCapacity);
    size_t size = 0;

    {
        const juce::SpinLock::ScopedLockType held (hostStateLock);

        // A state handed on after this call was posted has been applied by an earlier call.
        if (! hostStatePending.load())
            return;

        size = hostStateSize;
        std::memcpy (state.getData(), hostStateBuffer.get(), size);
        hostStatePending = false;
    }

    setStateInformation (state.getData(), (int) size);
}
