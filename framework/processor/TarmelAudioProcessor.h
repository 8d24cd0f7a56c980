#pragma once

// framework/: the plug-in framework both plug-ins stand on, above the effect library (fx/) and
// below the editors: this processor base, its state, presets, modes, settings, undo and resources.

#include "framework/processor/ModeManager.h"
#include "framework/presets/PresetTarget.h"
#include "framework/threads/StateChangeWorker.h"
#include "fx/graph/Graph.h"
#include "framework/processor/UIPropertiesSource.h"
#include "fx/processor/ProcessorParent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

/** The framework base of both plug-in processors. It owns the processing network (a qzfx::Graph),
    the parameter tree and the state-change queue, runs every host block through one processing
    body under its processing lock, fades around queued state changes and reports latency.

    Two-phase construction: the plug-in's constructor builds its members and calls init() as its
    last statement; the hooks (createParameterLayout, buildGraph, loadModuleDefaults, ...) run only
    from init(), so they see the plug-in fully built. The processor is its own parameter-source
    set for the graph's mappers and the parent of its nodes (qzfx::ProcessorParent: the
    processing lock). It owns its PresetManager and serves it as its PresetTarget.

    Its definitions, a file per idea: construction, init and the hooks' defaults
    (TarmelAudioProcessor.cpp); preparation and release (...Preparation.cpp); the blocks under the
    processing lock and the stall watchdog (...Processing.cpp); state changes behind the fade and
    mode loads (...StateChanges.cpp); latency (...Latency.cpp); state documents and host state
    (...State.cpp); background presets and modes (BackgroundPresets.cpp). */
class BoundedMessageManagerLock;
namespace lumidra { class InstanceLifetimeLock; }
class PresetManager;
class WetPathFade;

class TarmelAudioProcessor : public juce::AudioProcessor,
                             public qzfx::DspAllocated,   // its graph is part of every block
                             public juce::AudioProcessorParameter::Listener,
                             public juce::AudioProcessorListener,
                             public UIPropertiesSource,
                             public qzfx::ProcessorParent,
                             public PresetTarget,
                             public juce::Timer
{
    // Held from the start of destruction; declared first, so released after every other member
    // (the instance lifetime lock last: it is taken before the message manager's).
    std::unique_ptr<lumidra::InstanceLifetimeLock> lifetimeLock;
    std::unique_ptr<BoundedMessageManagerLock> destructionLock;

public:
    enum class FadeState
    {
        passing = 0,
        fadingOut = 1,
        heldSilent = 2,
        waitingForLatency = 3,
        fadingIn = 4
    };

    ~TarmelAudioProcessor() override;

    //==============================================================================
    /** The second construction phase; called once by the plug-in's constructor, last. */
    virtual void init();

    /** The state document: mode 0 is host state, mode 1 a preset. */
    std::unique_ptr<juce::XmlElement> createStateXml (int mode) override;
    void loadStateXml (const juce::XmlElement& state, int mode) override;
    virtual juce::String valueTextForState (juce::AudioProcessorParameterWithID& parameter, const juce::String& text, int mode);
    virtual juce::String valueTextFromState (juce::AudioProcessorParameterWithID& parameter, const juce::String& text, int mode, int version);
    void resetParametersToDefault() override;

    /** The processor listens to all its parameters; empty in the base. */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override;
    /** Follows latency changes of the graph. */
    void audioProcessorChanged (juce::AudioProcessor* source, const juce::AudioProcessorListener::ChangeDetails& details) override;

    /** Whether presets store / load the parameter; true in the base. */
    bool isParameterStoredInPreset (int parameterIndex) override;
    bool isParameterLoadedFromPreset (int parameterIndex) override;

    /** Applies a mode: the base applies the mode's background-preset document (its xmlPath) with
        the mode manager's parameter filter. Runs on the thread that changed the mode parameter
        while no audio runs, else on the state-change worker behind the fade (requestModeLoad). */
    virtual void loadMode (ModeManager& manager, const ModeManager::Mode& mode);

    /** The mode manager's current mode is to be loaded behind the state-change fade. Any thread;
        on the thread that renders audio it allocates nothing and takes no lock: the wet output
        fades out at its next block, the state-change worker loads the mode the parameter selects
        then (the last request wins) and the wet output fades back in. While no audio runs, a call
        from another thread loads the mode at once on that thread. */
    void requestModeLoad();

    /** Whether a mode load asked for with requestModeLoad has yet to start. Any thread. */
    bool isModeLoadPending() const noexcept                   { return modeLoadRequested.load(); }

    /** The plug-in appends its parameters to the layout, after "globalEnable". */
    virtual void createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout) = 0;
    /** The plug-in builds its network inside `graph`. */
    virtual void buildGraph() = 0;
    /** Applies the plug-in's default documents and current mode; empty in the base. */
    virtual void loadModuleDefaults();
    /** Registers the background-preset documents; the base registers every embedded ".xml"
        resource whose root is "BackgroundPreset" under its file name without ".xml". */
    virtual void loadBackgroundPresets();

    /** Registers a background-preset document under a name (letter case ignored). A name keeps
        the first document registered under it; later ones are discarded. */
    void addBackgroundPreset (const juce::String& name, std::unique_ptr<juce::XmlElement> document);

    /** Applies the named background preset to the graph: every processor (depth first, the graph
        first) whose group equals the document's "tag" loads the first child element whose "name"
        equals its name. An empty filter lets every parameter load. Unknown names do nothing.
        Any thread but the audio thread; documents applied from two threads at once (a mode
        chosen directly while the state-change worker loads the one chosen before) are applied
        one after the other. */
    void applyBackgroundPreset (const juce::String& name,
                                std::function<bool (juce::AudioProcessorParameter*)> parameterFilter = {});

    /** The registered document, or null. */
    const juce::XmlElement* getBackgroundPreset (const juce::String& name) const;

    /** One 25 ms tick of the watchdog, as if that much more time had passed without an audio
        block (offline: restarts the count). The watchdog counts wall time since the last block
        itself, so no timer needs to wake the process every 25 ms; the timer is never started
        and only tests call this. Any thread but the audio thread. */
    void timerCallback() override;

    //==============================================================================
    // juce::AudioProcessor
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    void reset() override;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Any thread. On the real-time audio thread the state is handed on to the message thread;
        after a preparation and before the first block it prepares again, and a first block
        started meanwhile waits for it (firstBlockGate). */
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The shared processing body: sanitises, runs the graph on a two-channel work buffer and
        applies the state-change fade. Plug-ins that override processBlock end here. */
    void processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** After the graph has run: applies the wet fades to the finished block where the graph has
        no wet-path fades of its own, and moves the state-change fade on by the block's length. */
    void processStateChangeFade (juce::AudioBuffer<float>& buffer);

    /** Before the graph runs: starts the fade-out a mode load asked for and works out the block's
        wet gains: the square root of the state-change fade's gain for what the wet path takes in
        (a delay line or reverb then never takes an abrupt step at either end of the fade), and
        its other factor, times the fade-out after a stall, for what the wet path puts out. They
        go to the graph's wet-path fades (setWetPathFades); without them the whole block fades. */
    void fadeStateChangeInput (juce::AudioBuffer<float>& buffer) noexcept;

    /** Runs a state change behind a 100 ms fade-out of the wet output, while the wet output is
        held silent (80 ms, counted in samples, or until the change is made if that takes longer
        in real time), then fades the wet output back in. Rendering offline, the rendering thread
        makes the change itself (or waits for the thread making it) at the first block of the
        hold, so a bounce sounds the same every time. Without running audio the change is posted
        to the message thread instead. */
    void enqueueStateChangeWithFade (std::function<void()> change) override;

    /** Whether the calling thread renders audio in real time, is scheduled as a real-time thread
        (on Linux) and is not the message thread (PresetTarget): loads and restores asked for
        there are handed to the message thread. */
    bool isOnRealtimeAudioThread() const noexcept override;

    /** The first step of destruction: keeps JUCE's message thread out until the processor is
        gone, stops the timer and disowns posted calls. Plug-ins call it first in their own
        destructor, so their members go under the same guard; later calls do nothing. */
    void beginDestruction();

    /** Recomputes the latency (graph plus extra) and announces a change to the host: first as 0,
        then as the value, once the processor counts as prepared. */
    void updateLatency();

    //==============================================================================
    FadeState getFadeState() const noexcept                   { return fadeState.load(); }
    bool isPrepared() const noexcept                          { return prepared; }
    juce::uint32 getWatchdogLimit() const noexcept            { return watchdogLimit; }
    /** The clock the watchdog reads, in JUCE's high-resolution ticks (by default JUCE's own), so
        that a test can make a stall of any length without waiting for it. Before preparation. */
    void setWatchdogClock (std::function<juce::int64()> clock);

    /** Whole 25 ms ticks since the audio thread last finished a block (0 offline). */
    juce::uint32 getWatchdogCounter() const noexcept;
    /** Whether the calling thread is the one that rendered the last block since preparation. */
    bool isOnRenderingThread() const noexcept;
    /** Whether blocks have been rendered since preparation and the watchdog sees no stall. */
    bool isAudioRunning() const noexcept;
    int getNumPendingStateChanges() const noexcept            { return pendingStateChanges.size(); }
    /** Whether the wet output is held silent for a state change that has yet to be made. */
    bool isStateChangeAwaited() const noexcept
    {
        return fadeState.load() == FadeState::heldSilent && ! stateChangeApplied.load();
    }
    /** Whether a host state handed on by the audio thread waits for the message thread. */
    bool isHostStatePending() const noexcept                  { return hostStatePending.load(); }
    std::optional<int> getPendingLatency() const noexcept     { return pendingLatency; }
    /** The plug-in's mode list and mode-parameter listener; null until the plug-in makes it. */
    ModeManager* getModeManager() const noexcept              { return modeManager.get(); }

    //==============================================================================
    /** "globalEnable", parameter index 0; owned by the parameter tree. */
    juce::AudioParameterBool* globalEnableParam = nullptr;

    /** The plug-in's processing network; its "bypass" is the master bypass. */
    qzfx::Graph graph { 1 };

    /** The parameter tree (state type "Tarmel"); null until init. */
    std::unique_ptr<juce::AudioProcessorValueTreeState> valueTreeState;

    /** The presets of this processor: created last in init, deleted in the destructor. */
    std::unique_ptr<PresetManager> presetManager;

protected:
    /** Builds the members; calls no hook. */
    explicit TarmelAudioProcessor (const BusesProperties& buses);

    /** The graph's fades of what the wet path takes in and of what it puts out (buildGraph; the
        processor keeps the dry path out of its fades then). Without them the whole block fades. */
    void setWetPathFades (WetPathFade* input, WetPathFade* output) noexcept;

    /** Clears what the wet path holds (after a state change, and after a stall once the wet
        output has faded out); the base resets the whole graph. Under the processing lock, on the
        audio thread or the thread making a state change. */
    virtual void resetWetPath();

    juce::PluginHostType::HostType hostType;
    bool prepared = false;
    std::optional<bool> lastNonRealtime;
    juce::uint32 watchdogLimit = 4;
    /** When the audio thread last finished a block (or the count restarted), in JUCE's
        high-resolution ticks; each test tick moves it 25 ms back. */
    std::atomic<juce::int64> lastAudioActivityTicks { juce::Time::getHighResolutionTicks() };
    std::function<juce::int64()> watchdogClock;
    juce::int64 watchdogNow() const noexcept;
    juce::AudioBuffer<float> workBuffer;
    std::atomic<FadeState> fadeState { FadeState::passing };
    qzfx::LinearRamp fadeGain;
    /** The block's wet gains: channel 0 for what the wet path takes in, 1 for what it puts out. */
    juce::AudioBuffer<float> fadeGainRoots;
    bool wetInputFades = false, wetOutputFades = false;
    WetPathFade* wetInputFade = nullptr;
    WetPathFade* wetOutputFade = nullptr;
    /** Samples of the hold still to come (audio thread). */
    int holdRemaining = 0;
    int holdLength = 0;
    /** Samples of the fade-out after a stall still to come (-1 after a reset: nothing left to
        fade), and its length. Under the processing lock. */
    int stallFadeRemaining = 0;
    int stallFadeLength = 0;
    /** Taken by the one thread that makes the held state change; set once it is made. */
    std::atomic<bool> stateChangeClaimed { false };
    std::atomic<bool> stateChangeApplied { false };
    juce::WaitableEvent stateChangeDone;
    /** Written by the thread making the change before stateChangeApplied is set. */
    int latencyCountdown = 0;
    juce::Array<std::function<void()>> pendingStateChanges;
    bool reportLatency = true;
    int extraLatencySamples = 0;
    std::optional<int> pendingLatency;

    /** The plug-in's modes; made by the plug-in's constructor before init (it must be declared
        after valueTreeState, whose mode parameter it listens to). */
    std::unique_ptr<ModeManager> modeManager;

    /** The thread of the last block since preparation, null before one. */
    std::atomic<juce::Thread::ThreadID> renderingThread { nullptr };
    /** Prepared, and no block has run since: what is set now has not been heard yet. Set at the
        end of a preparation; cleared by the first block (under firstBlockGate) and by
        releaseResources. A restore never clears it while it holds the gate. */
    std::atomic<bool> awaitingFirstBlock { false };
    /** Held by a host-state restore across its load and the preparation that follows it before
        the first block; the first block takes it (only while awaitingFirstBlock is set) before it
        does anything else. A VST3 host restores on its UI thread while its audio thread may start
        processing: the first block then runs wholly before the restore (which then glides, as
        any restore while audio runs) or wholly after the new preparation, never into a graph
        prepared half way (bypassed: the dry input at full level). Lock order: this gate first,
        then the processing lock and the parameters' locks; nothing under it waits for the audio
        thread or takes JUCE's callback lock, which the wrappers hold around a block. */
    juce::CriticalSection firstBlockGate;
    std::atomic<bool> modeLoadRequested { false };

    /** Background-preset documents by upper-cased name; written only during init. */
    std::map<juce::String, std::unique_ptr<juce::XmlElement>> backgroundPresets;
    /** Held while a document is applied; re-entered when an applied parameter loads a mode. */
    juce::CriticalSection backgroundPresetLock;

private:
    /** Runs the state changes due behind the fade on the state-change worker. */
    struct StateChangeJob : public StateChangeWorker::Client
    {
        explicit StateChangeJob (TarmelAudioProcessor& p) : processor (p) {}
        void runStateChangeJob() override;
        TarmelAudioProcessor& processor;
    };

    StateChangeJob stateChangeJob { *this };
    std::shared_ptr<StateChangeWorker> stateChangeWorker;

    /** Hands the host's state, on the real-time audio thread, to the message thread: copied into
        a buffer reserved at init, without allocating. */
    struct HostStateJob : public StateChangeWorker::Client
    {
        explicit HostStateJob (TarmelAudioProcessor& p) : processor (p) {}
        void runStateChangeJob() override;
        TarmelAudioProcessor& processor;
    };

    HostStateJob hostStateJob { *this };
    juce::SpinLock hostStateLock;
    juce::HeapBlock<char> hostStateBuffer;
    size_t hostStateCapacity = 0, hostStateSize = 0;
    std::atomic<bool> hostStatePending { false };

    /** False when the state is too large for the reserved buffer. Audio thread. */
    bool handHostStateOn (const void* data, int sizeInBytes) noexcept;
    void applyHandedOnHostState();

    void restartWatchdog() noexcept;
    /** The start of every block: waits for a restore making a new preparation before the first
        block, and marks the first block as begun. Audio thread. */
    void passFirstBlockGate() noexcept;
    void beginFadeOut() noexcept;
    /** Starts the hold after the fade-out: the change is yet to be made. */
    void beginHold (bool requestWorker) noexcept;
    /** Makes the held state change unless another thread has taken it on; whether this one did. */
    bool claimAndRunStateChanges();
    /** Rendering offline: the held change is made before this block, on this thread or by the
        one that took it on. */
    void finishStateChangeBeforeOfflineBlock();
    void runQueuedStateChanges();
    void announcePendingLatency();
    /** Copies samples, each one that is not finite or whose magnitude exceeds 1e6 as 0; returns
        the largest magnitude copied. */
    static float copySanitised (float* destination, const float* source, int numSamples) noexcept;

public:
    /** Guards calls posted for this processor; cleared first thing in the destructor. */
    juce::WeakReference<TarmelAudioProcessor>::Master masterReference;

private:
    friend class juce::WeakReference<TarmelAudioProcessor>;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarmelAudioProcessor)
};
