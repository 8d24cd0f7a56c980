#include "framework/TarmelAudioProcessor.h"

#include "framework/BoundedMessageManagerLock.h"
#include "framework/DisplayConnection.h"
#include "framework/MessageThreadIdle.h"
#include "fx/BlockScan.h"
#include "fx/DspParameter.h"
#include "fx/HotPath.h"
#include "fx/PostedCalls.h"
#include "framework/PresetManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int messageManagerLockTimeoutMs = 3000;
constexpr float sanitiseLimit = 1.0e6f;
constexpr float stallSilenceThreshold = 1.0e-5f;
constexpr double watchdogTickSeconds = 0.025;

/** A state holds a float parameter's plain value, and a restore sets it back through the
    normalised value, which single precision does not always bring back to the same plain value
    (a few units in the last place, more near the ends of offset ranges): the restored instance
    would then save other bytes and sound a little different. Snapping every plain value to one
    that comes back unchanged through its normalised value makes the round trip exact. Ranges
    with an interval snap already and are left as they are (none of ours has a snapping function
    of its own). */
void makeRoundTripsExact (juce::AudioParameterFloat& parameter)
{
    const auto raw = parameter.range;

    if (raw.interval > 0.0f)
        return;

    const auto from0To1 = [raw] (float, float, float v) { return raw.convertFrom0to1 (v); };
    const auto to0To1 = [raw] (float, float, float v) { return raw.convertTo0to1 (v); };

    parameter.range = juce::NormalisableRange<float> (raw.start, raw.end, from0To1, to0To1, [raw] (float, float, float value)
    {
        value = raw.snapToLegalValue (value);
        const auto normalised = juce::jlimit (0.0f, 1.0f, raw.convertTo0to1 (value));

        // The plain value of the nearest normalised value that converts there and back to
        // itself: its own plain value then does too. Searched a few steps either side.
        auto up = normalised, down = normalised;

        for (int i = 0; i < 16; ++i)
        {
            for (const auto candidate : { up, down })
            {
                const auto plain = raw.snapToLegalValue (raw.convertFrom0to1 (candidate));

                if (juce::jlimit (0.0f, 1.0f, raw.convertTo0to1 (plain)) == candidate)
                    return plain;
            }

            up = std::nextafter (up, 2.0f);
            down = std::nextafter (down, -1.0f);
        }

        return value;
    });

    // Read by whoever describes the range (editors, hosts' sliders); the functions convert.
    parameter.range.skew = raw.skew;
    parameter.range.symmetricSkew = raw.symmetricSkew;
}
} // namespace

//==============================================================================
TarmelAudioProcessor::TarmelAudioProcessor (const BusesProperties& buses)
    : juce::AudioProcessor (buses),
      hostType (juce::PluginHostType().type)
{
    fadeGain.jumpTo (0.0f);

    // The audio thread posts calls for this processor: create the shared weak-reference pointer
    // here so that posting from there only counts a reference.
    lumidra::detail::primeWeakReference (this);
}

TarmelAudioProcessor::~TarmelAudioProcessor()
{
    beginDestruction();

    presetManager.reset();

    graph.removeListener (this);

    for (auto* p : getParameters())
        p->removeListener (this);
}

void TarmelAudioProcessor::beginDestruction()
{
    if (destructionLock != nullptr)
        return;

    // LV2 and VST3 hosts on Linux may delete the processor on their own thread while JUCE's
    // message thread runs timers and asynchronous updates of this processor's graph: keep the
    // message thread out until every member is gone. The wait is bounded so a host that holds
    // the message thread itself never hangs.
    destructionLock = std::make_unique<BoundedMessageManagerLock> (messageManagerLockTimeoutMs);

    // Waits for a state change of this processor in progress on the worker; taken before the
    // processing lock, which such a change takes.
    if (stateChangeWorker != nullptr)
        stateChangeWorker->remove (stateChangeJob);

    {
        const juce::ScopedLock sl (processingLock);
        stopTimer();
    }

    masterReference.clear();   // calls posted earlier now do nothing
}

//==============================================================================
void TarmelAudioProcessor::init()
{
    auto globalEnable = std::make_unique<qzfx::DspParameter<juce::AudioParameterBool>> (juce::ParameterID ("globalEnable", 1), "Global Enable", true);
    globalEnableParam = globalEnable.get();

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::move (globalEnable));
    createParameterLayout (layout);

    valueTreeState = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, "Tarmel", std::move (layout));

    for (auto* parameter : getParameters())
        if (auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (parameter))
            makeRoundTripsExact (*floatParameter);

    // The parameter state copies parameter values into its tree on a timer, for listeners of the
    // tree. Nothing here listens to it: the tree is read through copyState(), which copies the
    // values first. The timer would only wake the process several times a second, idle or not.
    // (JUCE keeps the state's juce::Timer base private: a C-style cast may still name it.)
    ((juce::Timer&) *valueTreeState).stopTimer();

    stateChangeWorker = StateChangeWorker::acquire();
    stateChangeWorker->add (stateChangeJob);

    loadBackgroundPresets();
    graph.addListener (this);

    {
        // JUCE's graph rebuilds asynchronously on the message thread when edited from another
        // thread: keep the message thread out while the network is built.
        const BoundedMessageManagerLock mmLock (messageManagerLockTimeoutMs);
        buildGraph();
    }

    graph.setParentProcessor (this, true, nullptr);

    loadModuleDefaults();
    updateLatency();
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));

    for (auto* p : getParameters())
        p->addListener (this);

    presetManager = std::make_unique<PresetManager> (*this);

    restartWatchdog();
    lumidra::MessageThreadIdle::post();
    lumidra::DisplayConnection::instanceCreated();
}

//==============================================================================
void TarmelAudioProcessor::parameterValueChanged (int, float) {}
void TarmelAudioProcessor::parameterGestureChanged (int, bool) {}
void TarmelAudioProcessor::audioProcessorParameterChanged (juce::AudioProcessor*, int, float) {}

void TarmelAudioProcessor::audioProcessorChanged (juce::AudioProcessor* source, const juce::AudioProcessorListener::ChangeDetails& details)
{
    if (source == &graph && details.latencyChanged)
        updateLatency();
}

bool TarmelAudioProcessor::isParameterStoredInPreset (int)           { return true; }
bool TarmelAudioProcessor::isParameterLoadedFromPreset (int index)   { return isParameterStoredInPreset (index); }
void TarmelAudioProcessor::loadModuleDefaults()                      {}

//==============================================================================
double TarmelAudioProcessor::getTailLengthSeconds() const            { return 0.0; }
bool TarmelAudioProcessor::acceptsMidi() const                       { return false; }
bool TarmelAudioProcessor::producesMidi() const                      { return false; }
bool TarmelAudioProcessor::isMidiEffect() const                      { return false; }
bool TarmelAudioProcessor::hasEditor() const                         { return true; }
int TarmelAudioProcessor::getNumPrograms()                           { return 1; }
int TarmelAudioProcessor::getCurrentProgram()                        { return 0; }
void TarmelAudioProcessor::setCurrentProgram (int)                   {}
const juce::String TarmelAudioProcessor::getProgramName (int)        { return {}; }
void TarmelAudioProcessor::changeProgramName (int, const juce::String&) {}

bool TarmelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    return out == juce::AudioChannelSet::stereo()
        && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

void TarmelAudioProcessor::releaseResources()
{
    if (hostType == juce::PluginHostType::FruityLoops)
        return;

    const juce::ScopedLock sl (processingLock);
    renderingThread = nullptr;
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
    graph.releaseResources();
}

void TarmelAudioProcessor::reset()
{
    const juce::ScopedLock sl (processingLock);
    graph.reset();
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

        fadeGain.setLength ((int) std::floor (0.1 * sampleRate));

        if (! pendingStateChanges.isEmpty())
        {
            fadeGain.jumpTo (0.0f);
            callAsyncSafe (this, [] (TarmelAudioProcessor* p) { p->runQueuedStateChanges(); });
        }
        else
        {
            fadeGain.jumpTo (1.0f);
        }

        // The first blocks may arrive before the host's block size is known exactly; have the work
        // buffer ready so that processing does not allocate.
        workBuffer.setSize (2, juce::jmax (1, maximumBlockSize), false, false, true);
        fadeGainRoots.setSize (1, juce::jmax (1, maximumBlockSize), false, false, true);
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
            runQueuedStateChanges();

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
}

QZFX_HOT_PATH void TarmelAudioProcessor::restartWatchdog() noexcept
{
    lastAudioActivityTicks = juce::Time::getHighResolutionTicks();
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

    const auto elapsed = juce::Time::getHighResolutionTicks() - lastAudioActivityTicks.load();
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
QZFX_HOT_PATH void TarmelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    auto* bypass = graph.bypassParameter;
    const auto enabled = globalEnableParam == nullptr || globalEnableParam->get();
    const auto bypassOn = bypass->get();

    if (bypassOn == enabled)
        bypass->setValueNotifyingHost (enabled ? 0.0f : 1.0f);

    processBlockInternal (buffer, midi);
}

void TarmelAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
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

    // While a state change is applied the output is silent and the lock stays free for the
    // message thread.
    if (fadeState.load() == FadeState::heldSilent)
    {
        buffer.clear();
        return;
    }

    const juce::ScopedLock sl (processingLock);
    const ScopedAudioBlock audioBlock (*this);
    const juce::ScopedNoDenormals noDenormals;

    // Only audio that ran can stall: however long a host waits between preparing and the first
    // block, that block starts from the preparation as it is.
    const auto afterStall = previousThread != nullptr && getWatchdogCounter() >= watchdogLimit;

    if (afterStall)
        reset();

    const auto ins = juce::jmin (getMainBusNumInputChannels(), numChannels);
    const auto outs = juce::jmin (getMainBusNumOutputChannels(), numChannels);

    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            graph.setPositionInfo (*position);

    if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != n)
        workBuffer.setSize (2, n, false, false, true);

    if (fadeGainRoots.getNumSamples() < n)
        fadeGainRoots.setSize (1, n, false, false, true);

    // The input is cleaned on its way into the work buffer, in one pass (a mono input feeds
    // both channels); the stall check reads the cleaned input.
    float inputPeak = 0.0f;

    if (n > 0)
    {
        if (ins > 0)
        {
            inputPeak = copySanitised (workBuffer.getWritePointer (0), buffer.getReadPointer (0), n);

            if (ins > 1)
                inputPeak = std::max (inputPeak, copySanitised (workBuffer.getWritePointer (1), buffer.getReadPointer (1), n));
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

    const auto silenceAfterStall = afterStall && inputPeak < stallSilenceThreshold;

    for (int c = 0; c < numChannels; ++c)
    {
        if (c < outs && n > 0 && ! silenceAfterStall)
            copySanitised (buffer.getWritePointer (c), workBuffer.getReadPointer (c), n);
        else
            buffer.clear (c, 0, n);
    }

    // Counted from the block's end, so a slow block itself never looks like a stall.
    restartWatchdog();
}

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

void TarmelAudioProcessor::updateLatency()
{
    graph.updateLatency (true);

    const auto newLatency = reportLatency ? graph.getLatencySamples() + extraLatencySamples : 0;
    const auto current = pendingLatency.has_value() ? *pendingLatency : getLatencySamples();

    if (newLatency == current)
        return;

    pendingLatency = newLatency;

    if (prepared)
        callAsyncSafe (this, [] (TarmelAudioProcessor* p) { p->announcePendingLatency(); });
}

void TarmelAudioProcessor::announcePendingLatency()
{
    if (! pendingLatency.has_value())
        return;

    // Hosts that ignore a change to the value they already know see it through 0 first.
    setLatencySamples (0);
    setLatencySamples (*pendingLatency);
    pendingLatency.reset();
}
