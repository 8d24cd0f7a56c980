// The host's blocks through TarmelAudioProcessor: the shared processing body under the
// processing lock (input cleaned, the graph run on a two-channel work buffer, the output cleaned),
// and the watchdog that tells from the blocks' times whether audio runs or has stalled.

#include "framework/processor/TarmelAudioProcessor.h"

#include "fx/core/BlockScan.h"
#include "fx/core/HotPath.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr float sanitiseLimit = 1.0e6f;
constexpr double watchdogTickSeconds = 0.025;
} // namespace

void TarmelAudioProcessor::setWatchdogClock (std::function<juce::int64()> clock)
{
    watchdogClock = std::move (clock);
    restartWatchdog();
}

QZFX_HOT_PATH juce::int64 TarmelAudioProcessor::watchdogNow() const noexcept
{
    return watchdogClock ? watchdogClock() : juce::Time::getHighResolutionTicks();
}

QZFX_HOT_PATH void TarmelAudioProcessor::restartWatchdog() noexcept
{
    lastAudioActivityTicks = watchdogNow();
}

void TarmelAudioProcessor::timerCallback()
{
    // Offline rendering may call as slowly as it likes without counting as a stall.
    if (isNonRealtime())
        restartWatchdog();
    else
        lastAudioActivityTicks -= juce::Time::secondsToHighResolutionTicks (watchdogTickSeconds);
}

QZFX_HOT_PATH juce::uint32 TarmelAudioProcessor::getWatchdogCounter() const noexcept
{
    if (isNonRealtime())
        return 0;

    const auto elapsed = watchdogNow() - lastAudioActivityTicks.load();
    const auto ticks = elapsed / juce::Time::secondsToHighResolutionTicks (watchdogTickSeconds);
    return (juce::uint32) std::clamp<juce::int64> (ticks, 0, std::numeric_limits<juce::uint32>::max());
}

bool TarmelAudioProcessor::isOnRenderingThread() const noexcept
{
    const auto thread = renderingThread.load();
    return thread != nullptr && thread == juce::Thread::getCurrentThreadId();
}

bool TarmelAudioProcessor::isAudioRunning() const noexcept
{
    return renderingThread.load() != nullptr && getWatchdogCounter() <= watchdogLimit;
}

//==============================================================================
//==============================================================================
QZFX_HOT_PATH void TarmelAudioProcessor::passFirstBlockGate() noexcept
{
    // Once per preparation: later blocks see the flag clear and take no lock.
    if (! awaitingFirstBlock.load())
        return;

    const juce::ScopedLock gate (firstBlockGate);
    awaitingFirstBlock = false;
}

QZFX_HOT_PATH void TarmelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Before the bypass below is touched: a restore's preparation sets it while it runs.
    passFirstBlockGate();

    auto* bypass = graph.bypassParameter;
    const auto enabled = globalEnableParam == nullptr || globalEnableParam->get();
    const auto bypassOn = bypass->get();

    if (bypassOn == enabled)
        bypass->setValueNotifyingHost (enabled ? 0.0f : 1.0f);

    processBlockInternal (buffer, midi);
}

void TarmelAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    passFirstBlockGate();

    auto* bypass = graph.bypassParameter;

    if (! bypass->get())
        bypass->setValueNotifyingHost (1.0f);

    processBlockInternal (buffer, midi);
}

float TarmelAudioProcessor::copySanitised (float* destination, const float* source, int numSamples) noexcept
{
    return qzfx::copyWithinLimit (destination, source, numSamples, sanitiseLimit);
}

QZFX_HOT_PATH void TarmelAudioProcessor::processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto numChannels = buffer.getNumChannels();
    const auto n = buffer.getNumSamples();
    const auto thisThread = juce::Thread::getCurrentThreadId();
    const auto previousThread = renderingThread.load (std::memory_order_relaxed);

    if (previousThread != thisThread)
        renderingThread.store (thisThread);

    // Plug-ins that run the body from their own processBlock pass the gate here.
    passFirstBlockGate();

    // A bounce sounds the same every time: offline the held change is made before the hold's
    // first block, however long it takes (outside the processing lock, which it takes).
    if (fadeState.load() == FadeState::heldSilent && isNonRealtime())
        finishStateChangeBeforeOfflineBlock();

    const juce::ScopedLock sl (processingLock);
    const ScopedAudioBlock audioBlock (*this);
    const juce::ScopedNoDenormals noDenormals;

    // Only audio that ran can stall: however long a host waits between preparing and the first
    // block, that block starts from the preparation as it is. What the wet path still held
    // fades out over the first milliseconds, and is cleared then.
    // A graph reset since the last block (stallFadeRemaining -1) left nothing to fade: the block
    // then plays from the reset state as it is.
    const auto afterStall = previousThread != nullptr && getWatchdogCounter() >= watchdogLimit && stallFadeRemaining >= 0;

    if (stallFadeRemaining < 0)
        stallFadeRemaining = 0;

    if (afterStall)
    {
        stallFadeRemaining = stallFadeLength;

        if (stallFadeLength <= 0)
            resetWetPath();
    }

    const auto ins = juce::jmin (getMainBusNumInputChannels(), numChannels);
    const auto outs = juce::jmin (getMainBusNumOutputChannels(), numChannels);

    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            graph.setPositionInfo (*position);

    if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != n)
        workBuffer.setSize (2, n, false, false, true);

    if (fadeGainRoots.getNumSamples() < n)
        fadeGainRoots.setSize (2, n, false, false, true);

    // The input is cleaned on its way into the work buffer, in one pass (a mono input feeds
    // both channels).
    if (n > 0)
    {
        if (ins > 0)
        {
            copySanitised (workBuffer.getWritePointer (0), buffer.getReadPointer (0), n);

            if (ins > 1)
                copySanitised (workBuffer.getWritePointer (1), buffer.getReadPointer (1), n);
            else
                workBuffer.copyFrom (1, 0, workBuffer, 0, 0, n);
        }
        else
        {
            workBuffer.clear();
        }
    }

    fadeStateChangeInput (workBuffer);
    graph.processBlock (workBuffer, midi);

    // The fade runs on the work buffer, and the output is cleaned on its way back.
    processStateChangeFade (workBuffer);

    for (int c = 0; c < numChannels; ++c)
    {
        if (c < outs && n > 0)
            copySanitised (buffer.getWritePointer (c), workBuffer.getReadPointer (c), n);
        else
            buffer.clear (c, 0, n);
    }

    // Counted from the block's end, so a slow block itself never looks like a stall.
    restartWatchdog();
}
