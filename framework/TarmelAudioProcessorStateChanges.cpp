// State changes behind TarmelAudioProcessor's fade: the audio thread's side (the fade applied
// around the graph, the fade-out a mode load asks for) and the queue that the state-change worker
// or the message thread runs while the output is held silent.

#include "framework/TarmelAudioProcessor.h"

#include "fx/HotPath.h"
#include "fx/PostedCalls.h"

#include <algorithm>
#include <cmath>

QZFX_HOT_PATH void TarmelAudioProcessor::fadeStateChangeInput (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto n = juce::jmin (buffer.getNumSamples(), fadeGainRoots.getNumSamples());

    if (modeLoadRequested.load (std::memory_order_relaxed))
        beginFadeOut();

    const auto state = fadeState.load();

    if (state == FadeState::passing)
        return;

    auto* roots = fadeGainRoots.getWritePointer (0);

    if (state == FadeState::fadingOut || state == FadeState::fadingIn)
        for (int i = 0; i < n; ++i)
            roots[i] = std::sqrt (juce::jmax (0.0f, fadeGain.getNextValue()));
    else
        std::fill (roots, roots + n, 0.0f);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), roots, n);
}

QZFX_HOT_PATH void TarmelAudioProcessor::processStateChangeFade (juce::AudioBuffer<float>& buffer)
{
    const auto n = juce::jmin (buffer.getNumSamples(), fadeGainRoots.getNumSamples());

    // The fade's gain for this block was taken by fadeStateChangeInput; its other factor here.
    const auto applyRoots = [&]
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), fadeGainRoots.getReadPointer (0), n);
    };

    switch (fadeState.load())
    {
        case FadeState::passing:
            break;

        case FadeState::fadingOut:
            applyRoots();

            if (! fadeGain.isRunning())
            {
                // The changes run on the worker (a thread of ours, woken without allocating).
                fadeState = FadeState::heldSilent;
                stateChangeWorker->request (stateChangeJob);
            }
            break;

        case FadeState::heldSilent:
            buffer.clear();
            break;

        case FadeState::waitingForLatency:
            buffer.clear();
            latencyCountdown -= n;

            if (latencyCountdown <= 0)
            {
                fadeGain.setTarget (1.0f);
                fadeState = FadeState::fadingIn;
            }
            break;

        case FadeState::fadingIn:
            applyRoots();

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

    if (p.fadeState.load() != FadeState::heldSilent)
        return;

    bool queuedCalls = false;

    {
        const juce::ScopedLock sl (p.processingLock);
        queuedCalls = ! p.pendingStateChanges.isEmpty();
    }

    // Queued calls were made for the message thread: everything runs there then.
    if (queuedCalls)
        callAsyncSafe (&p, [] (TarmelAudioProcessor* q) { q->runQueuedStateChanges(); });
    else
        p.runQueuedStateChanges();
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

    pendingStateChanges.clear();

    reset();
    updateLatency();

    latencyCountdown = getLatencySamples();
    if (pendingLatency.has_value() && *pendingLatency > latencyCountdown)
        latencyCountdown = *pendingLatency;

    fadeState = FadeState::waitingForLatency;
}
