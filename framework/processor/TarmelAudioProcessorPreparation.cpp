// Preparation, release, reset and the realtime switch of TarmelAudioProcessor: what the host
// calls around the blocks.

#include "framework/processor/TarmelAudioProcessor.h"

#include "fx/processor/PostedCalls.h"

#include <cmath>

namespace
{
constexpr double stateChangeFadeSeconds = 0.1;
/** Long enough for a mode load in real time as a rule, so that a live take and its bounce
    (which waits for the load) hold silence for equally long. */
constexpr double stateChangeHoldSeconds = 0.08;
/** The fade-out of what the wet path held before a stall. */
constexpr double stallFadeSeconds = 0.005;
} // namespace

void TarmelAudioProcessor::releaseResources()
{
    if (hostType == juce::PluginHostType::FruityLoops)
        return;

    const juce::ScopedLock sl (processingLock);
    renderingThread = nullptr;
    awaitingFirstBlock = false;
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
    graph.releaseResources();
}

void TarmelAudioProcessor::reset()
{
    const juce::ScopedLock sl (processingLock);
    graph.reset();

    // Nothing is left to fade out after a stall: -1 tells the next block so.
    stallFadeRemaining = -1;
}

void TarmelAudioProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    const auto value = hostType == juce::PluginHostType::AdobeAudition ? true : isNonRealtime;

    if (lastNonRealtime.has_value() && *lastNonRealtime == value)
        return;

    lastNonRealtime = value;
    juce::AudioProcessor::setNonRealtime (value);
    restartWatchdog();   // time spent offline never counts towards a stall
    graph.setNonRealtime (value);
}

//==============================================================================
void TarmelAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    {
        const juce::ScopedLock sl (processingLock);

        restartWatchdog();
        renderingThread = nullptr;

        // Four block durations counted in 25 ms ticks, never fewer than four ticks.
        const auto ticks = (int) std::ceil ((double) maximumBlockSize / sampleRate * 1000.0 / 25.0 * 4.0);
        watchdogLimit = (juce::uint32) juce::jmax (4, ticks);

        fadeGain.setLength ((int) std::floor (stateChangeFadeSeconds * sampleRate));
        holdLength = (int) std::round (stateChangeHoldSeconds * sampleRate);
        stallFadeLength = (int) std::round (stallFadeSeconds * sampleRate);
        stallFadeRemaining = 0;

        if (! pendingStateChanges.isEmpty())
        {
            // Held silent from the first block; the message thread makes the changes (or,
            // offline, the rendering thread, if it comes first).
            fadeGain.jumpTo (0.0f);
            beginHold (false);
            callAsyncSafe (this, [] (TarmelAudioProcessor* p) { p->claimAndRunStateChanges(); });
        }
        else
        {
            fadeGain.jumpTo (1.0f);
        }

        // The first blocks may arrive before the host's block size is known exactly; have the work
        // buffer ready so that processing does not allocate.
        workBuffer.setSize (2, juce::jmax (1, maximumBlockSize), false, false, true);
        fadeGainRoots.setSize (2, juce::jmax (1, maximumBlockSize), false, false, true);
    }

    // What is left of a state change's fade would otherwise go on in the first blocks: after a
    // preparation the processor plays at once, as a fresh one would. So the changes still on
    // their way land first, and the graph's preparation then starts every node from the values
    // they set (applied after it, a mode's new gains would still ramp in over the first blocks).
    // A change the worker has taken on ends first (leaving the worker waits for a job of ours in
    // progress; one still waiting to start runs here instead and finds nothing to do when the
    // worker comes to it). Calls queued for the message thread keep their fade.
    stateChangeWorker->remove (stateChangeJob);

    // A mode asked for by an audio thread that then stopped is loaded now, while no audio runs.
    if (modeLoadRequested.exchange (false) && modeManager != nullptr)
        modeManager->loadSelectedModeNow();

    bool queuedCalls = false;

    {
        const juce::ScopedLock sl (processingLock);
        queuedCalls = ! pendingStateChanges.isEmpty();
    }

    if (! queuedCalls)
    {
        // Outside the processing lock, as on the worker (a mode load sets parameters).
        if (fadeState.load() == FadeState::heldSilent)
            claimAndRunStateChanges();

        const juce::ScopedLock sl (processingLock);
        fadeGain.jumpTo (1.0f);
        fadeState = FadeState::passing;
    }

    // The graph is always prepared bypassed, then given its earlier state back. This happens
    // outside the processing lock: a parameter change takes the parameter's listener lock and
    // then, in the graph's listener, the processing lock; taking them the other way round here
    // could deadlock against a change made on another thread. The graph takes the processing
    // lock itself while it prepares, and prepares its whole network before it returns.
    auto* bypass = graph.bypassParameter;
    const auto wasBypassed = bypass->get();
    bypass->setValueNotifyingHost (1.0f);
    graph.setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    graph.prepareToPlay (sampleRate, maximumBlockSize);

    // Also when "globalEnable" asks for it: the first block would otherwise fade into it (an
    // instance restored with it off has not run a block yet).
    const auto bypassed = wasBypassed || (globalEnableParam != nullptr && ! globalEnableParam->get());
    bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);

    // The first block after a preparation sounds as every later one: no fade from the dry path
    // into the state the graph was in anyway.
    graph.finishFades();

    // Taken now so that the dry paths are timed before the first block; the host hears of a
    // change later, on the message thread, once the processor counts as prepared.
    updateLatency();

    callDelayedSafe (100, this, [] (TarmelAudioProcessor* p)
    {
        p->announcePendingLatency();
        p->prepared = true;
    });

    stateChangeWorker->add (stateChangeJob);
    awaitingFirstBlock = true;
}
