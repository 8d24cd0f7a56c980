// Construction, destruction and init of TarmelAudioProcessor, the hooks' defaults and the host's
// plain questions. The rest of the class is cut by idea: see the class comment in the header.

#include "framework/processor/TarmelAudioProcessor.h"

#include "framework/threads/BoundedMessageManagerLock.h"
#include "framework/threads/InstanceLifetimeLock.h"
#include "framework/threads/DisplayConnection.h"
#include "framework/threads/MessageThreadIdle.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/PostedCalls.h"
#include "framework/presets/PresetManager.h"

#include <cmath>

namespace
{
constexpr int messageManagerLockTimeoutMs = 3000;

/** Room for a host state handed on by the audio thread: ours take a few kilobytes. */
constexpr size_t handedOnStateCapacity = 256 * 1024;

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

    // A host may end other instances, or make new ones, on other threads meanwhile; what they
    // share (the preset folder watcher, JUCE's set-up) is ended by the last of them. A VST3 edit
    // controller may let the processor go outside the entry layer's lock: taken here too.
    lifetimeLock = std::make_unique<lumidra::InstanceLifetimeLock>();

    // LV2 and VST3 hosts on Linux may delete the processor on their own thread while JUCE's
    // message thread runs timers and asynchronous updates of this processor's graph: keep the
    // message thread out until every member is gone. The wait is bounded so a host that holds
    // the message thread itself never hangs.
    destructionLock = std::make_unique<BoundedMessageManagerLock> (messageManagerLockTimeoutMs);

    // Waits for a state change of this processor in progress on the worker; taken before the
    // processing lock, which such a change takes.
    if (stateChangeWorker != nullptr)
    {
        stateChangeWorker->remove (stateChangeJob);
        stateChangeWorker->remove (hostStateJob);
    }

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

    {
        // The parameter state starts its timer as it is made: on a host's thread, the message
        // thread could call it before it is stopped below, reading the state as it is built.
        const BoundedMessageManagerLock mmLock (messageManagerLockTimeoutMs);
        valueTreeState = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, "Tarmel", std::move (layout));

        // The parameter state copies parameter values into its tree on a timer, for listeners of
        // the tree. Nothing here listens to it: the tree is read through copyState(), which copies
        // the values first. The timer would only wake the process several times a second, idle
        // or not. (JUCE keeps the state's juce::Timer base private: a C-style cast may still name
        // it.)
        ((juce::Timer&) *valueTreeState).stopTimer();
    }

    for (auto* parameter : getParameters())
        if (auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (parameter))
            makeRoundTripsExact (*floatParameter);

    stateChangeWorker = StateChangeWorker::acquire();
    stateChangeWorker->add (stateChangeJob);
    stateChangeWorker->add (hostStateJob);

    hostStateBuffer.allocate (handedOnStateCapacity, false);
    hostStateCapacity = handedOnStateCapacity;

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

    presetManager = std::make_unique<PresetManager> (*this, *this);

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
