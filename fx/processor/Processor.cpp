/*
 * Base audio processor for the graph's nodes: a fixed number of stereo buses, no programs or
 * binary state, a generic editor, and a control-routing layer. Control inputs below 256 are plain
 * inputs; from 256 up they address parameters by index, and routing a parameter to a control bus
 * drops its mapper and files the parameter in a per-bus index. Routing tables are read and written
 * under the parent's processing lock through ScopedParentLock, and listeners hear about routing,
 * mapper and enable changes. Group, play-head position and parent are pushed down through
 * getChildProcessors, which subclasses with children override.
 */
#include "fx/processor/Processor.h"

#include "fx/core/HotPath.h"
#include "fx/core/LinearRamp.h"
#include "fx/processor/ConfigurableParamMapper.h"
#include "fx/processor/ParamMapperSourceSet.h"
#include "fx/processor/ProcessorParent.h"

namespace qzfx
{

namespace
{
} // namespace

// One stereo bus per count, enabled by default, named from 0 ("Input 0", "Output 0").
juce::AudioProcessor::BusesProperties Processor::makeBuses (int numInputBuses, int numOutputBuses)
{
    BusesProperties buses;

    for (int i = 0; i < numInputBuses; ++i)
        buses.addBus (true, "Input " + juce::String (i), juce::AudioChannelSet::stereo(), true);

    for (int i = 0; i < numOutputBuses; ++i)
        buses.addBus (false, "Output " + juce::String (i), juce::AudioChannelSet::stereo(), true);

    return buses;
}

namespace
{
// Example: prefix "Input channels " and channel 2 give "Input channels 2/3".
juce::String channelPairName (const char* prefix, int channel)
{
    return juce::String (prefix) + juce::String (channel) + "/" + juce::String (channel + 1);
}
} // namespace

//==============================================================================
QZFX_HOT_PATH Processor::ScopedParentLock::ScopedParentLock (const Processor& p) noexcept
    : lock (p.parentProcessor != nullptr && ! p.parentProcessor->isInAudioBlockOnThisThread() ? &p.parentProcessor->processingLock
                                                                                             : nullptr)
{
    // The constructor leaves the lock null when there is no parent, or when the parent is already
    // inside its audio block on this thread; in that case nothing is entered here.
    if (lock != nullptr)
        lock->enter();
}

// Exits only the lock the constructor entered, so enter and exit stay paired.
Processor::ScopedParentLock::~ScopedParentLock() noexcept
{
    if (lock != nullptr)
        lock->exit();
}

// A processor inside a parent posts the ramp target instead of setting it; a standalone processor
// sets it directly.
void Processor::setRampTargetFromParameter (LinearRamp& ramp, float target) const noexcept
{
    if (parentProcessor != nullptr)
        ramp.postTarget (target);
    else
        ramp.setTarget (target);
}

//==============================================================================
Processor::Processor (int numIns, int numOuts)
    : juce::AudioProcessor (makeBuses (juce::jmax (1, numIns), juce::jmax (1, numOuts))),
      numInputBuses (juce::jmax (1, numIns)),
      numOutputBuses (juce::jmax (1, numOuts))
{
    // The counts are clamped to at least 1 in the initialiser list, so the buses and
    // isBusesLayoutSupported still agree; the assertion flags callers that asked for fewer.
    jassert (numIns >= 1 && numOuts >= 1);
}

Processor::~Processor()
{
    // Mappers go first, last to first, while the parameters they drive still exist.
    for (int i = parameterMappers.size(); --i >= 0;)
        parameterMappers.remove (i);
}

// The same lock ScopedParentLock takes; null for a processor without a parent.
const juce::CriticalSection* Processor::getParentLock() const noexcept
{
    return parentProcessor != nullptr ? &parentProcessor->processingLock : nullptr;
}

//==============================================================================
const juce::String Processor::getName() const                 { return name; }
void Processor::releaseResources()                            {}
double Processor::getTailLengthSeconds() const                { return 0.0; }

// The const_cast is needed because the control-count queries are non-const virtuals.
bool Processor::acceptsMidi() const
{
    // Control data would travel as MIDI.
    auto& self = const_cast<Processor&> (*this);
    return self.getNumControlInputs() > 0 || self.hasParameterControlInputs();
}

bool Processor::producesMidi() const
{
    return const_cast<Processor&> (*this).getNumControlOutputs() > 0;
}

juce::AudioProcessorEditor* Processor::createEditor()         { return new juce::GenericAudioProcessorEditor (*this); }
bool Processor::hasEditor() const                             { return true; }
int Processor::getNumPrograms()                               { return 0; }
int Processor::getCurrentProgram()                            { return 0; }
void Processor::setCurrentProgram (int)                       {}
const juce::String Processor::getProgramName (int)            { return {}; }
void Processor::changeProgramName (int, const juce::String&)  {}

// A processor's state travels only in XML documents (loadStateFromXml).
void Processor::getStateInformation (juce::MemoryBlock&)      {}
void Processor::setStateInformation (const void*, int)        {}

// Accepts only the exact bus counts fixed at construction, each bus stereo. Example: a two-input
// processor offered one input bus is refused.
bool Processor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    if (layout.inputBuses.size() != numInputBuses || layout.outputBuses.size() != numOutputBuses)
        return false;

    for (auto& set : layout.inputBuses)
        if (set != juce::AudioChannelSet::stereo())
            return false;

    for (auto& set : layout.outputBuses)
        if (set != juce::AudioChannelSet::stereo())
            return false;

    return true;
}

//==============================================================================
std::unique_ptr<juce::Component> Processor::createView()      { return nullptr; }

void Processor::setName (const juce::String& newName)         { name = newName; }

// Children take the same group, recursively; null entries are skipped.
void Processor::setGroup (const juce::String& newGroup)
{
    group = newGroup;

    for (auto* child : getChildProcessors())
        if (child != nullptr)
            child->setGroup (newGroup);
}

// The base has no children, which ends the recursion of setGroup, setPositionInfo and
// setParentProcessor.
juce::Array<Processor*> Processor::getChildProcessors()       { return {}; }

// The base never skips a block, whatever the silence flag.
QZFX_HOT_PATH bool Processor::skipSilentBlock (bool) noexcept
{
    return false;
}

// The base keeps no position of its own and only forwards it to its children.
void Processor::setPositionInfo (const juce::AudioPlayHead::PositionInfo& info)
{
    for (auto* child : getChildProcessors())
        if (child != nullptr)
            child->setPositionInfo (info);
}

// With recursive set, children receive the same parent and the same explicit source set; a null
// source set lets each of them fall back to the parent as well.
void Processor::setParentProcessor (ProcessorParent* parent, bool recursive, ParamMapperSourceSet* newSourceSet)
{
    parentProcessor = parent;

    if (newSourceSet != nullptr)
        sourceSet = newSourceSet;
    else
        sourceSet = parent;   // every plug-in processor is a source set

    if (recursive)
        for (auto* child : getChildProcessors())
            if (child != nullptr)
                child->setParentProcessor (parent, true, newSourceSet);
}

//==============================================================================
int Processor::getNumControlInputs()                          { return 0; }
int Processor::getNumControlOutputs()                         { return 0; }
bool Processor::hasParameterControlInputs()                   { return false; }
// By default every parameter of the processor can be driven by a control input.
int Processor::getNumControllableParameters()                 { return getParameters().size(); }

// Example: with parameter control inputs, 258 addresses parameter 2 and is valid when there are at
// least three controllable parameters. Without them, a number from 256 up falls through to the
// plain-input range check.
bool Processor::isValidControlInput (int input)
{
    if (input >= 256 && hasParameterControlInputs())
        return input - 256 < getNumControllableParameters();

    return input >= 0 && input < getNumControlInputs();
}

bool Processor::isValidControlOutput (int output)
{
    return output >= 0 && output < getNumControlOutputs();
}

// A control input never routed reports bus 0.
juce::int64 Processor::getControlInputSource (int input)
{
    const ScopedParentLock lock (*this);
    const auto it = controlInputSources.find (input);
    return it != controlInputSources.end() ? it->second : 0;
}

juce::int64 Processor::getControlOutputBus (int output)
{
    const ScopedParentLock lock (*this);
    const auto it = controlOutputBuses.find (output);
    return it != controlOutputBuses.end() ? it->second : 0;
}

// Written under the parent lock so that routing changes are serialised with processing.
void Processor::setControlOutputBus (int output, juce::int64 busId)
{
    const ScopedParentLock lock (*this);
    controlOutputBuses[output] = busId;
}

// Records the bus for any control input; only parameter inputs (256 and up) also update
// parametersByControlBus, the mapper and the listeners. Bus ids of 1 and above are real buses; 0
// or below means not routed.
void Processor::setControlInputSource (int input, juce::int64 busId)
{
    const ScopedParentLock lock (*this);

    // Read before overwriting so the parameter can be taken off its old bus; this re-enters the
    // same lock, which juce::CriticalSection allows.
    const auto old = getControlInputSource (input);
    controlInputSources[input] = busId;

    const auto& params = getParameters();
    const auto parameterIndex = input - 256;

    // Plain control inputs and parameter indices outside the list stop here, with the bus already
    // recorded.
    if (input < 256 || parameterIndex >= params.size() || params[parameterIndex] == nullptr)
        return;

    auto* p = params[parameterIndex];

    // Rerouting to the same bus removes and then re-adds the parameter, so it is never listed
    // twice.
    if (old >= 1)
    {
        auto it = parametersByControlBus.find (old);
        if (it != parametersByControlBus.end())
            it->second.removeAllInstancesOf (p);
    }

    if (busId >= 1)
    {
        // A parameter fed by a control bus is no longer mapped.
        if (getParameterMapper (parameterIndex) != nullptr)
            removeParameterMapper (parameterIndex);

        parametersByControlBus[busId].add (p);
    }

    // Sent for every parameter input set, even when the bus is unchanged.
    listeners.call ([p] (Listener& l) { l.controlSourceChanged (p); });
}

// Parameter inputs are named after their parameter; an index past the list gives "ERROR". A
// processor with one plain control input leaves it unnamed.
juce::String Processor::getControlInputName (int input)
{
    if (input >= 256)
    {
        const auto& params = getParameters();
        const auto index = input - 256;

        if (index >= params.size() || params[index] == nullptr)
            return "ERROR";

        return params[index]->getName (1000);
    }

    if (getNumControlInputs() == 1)
        return {};

    return "Control input " + juce::String (input);
}

juce::String Processor::getControlOutputName (int output)
{
    if (getNumControlOutputs() == 1)
        return {};

    return "Control output " + juce::String (output);
}

// A single input bus leaves its first pair unnamed.
juce::String Processor::getInputChannelPairName (int channel)
{
    if (channel == 0 && numInputBuses == 1)
        return {};

    return channelPairName ("Input channels ", channel);
}

juce::String Processor::getOutputChannelPairName (int channel)
{
    if (channel == 0 && numOutputBuses == 1)
        return {};

    return channelPairName ("Output channels ", channel);
}

//==============================================================================
void Processor::removeParameterMapper (int parameterIndex)
{
    // Negative indices are ignored.
    if (parameterIndex < 0)
        return;

    // OwnedArray::set semantics: inside the array the slot is emptied, past the end one empty
    // slot is appended.
    parameterMappers.set (parameterIndex, nullptr, true);
    // Listeners are told even when the slot was already empty.
    listeners.call ([] (Listener& l) { l.parameterMappersChanged(); });
}

void Processor::setParameterEnabled (int parameterIndex, bool enabled)
{
    if (parameterIndex < 0)
        return;

    // The flags grow lazily with true. Example: index 3 on an empty list adds four entries.
    while (parameterEnabled.size() <= parameterIndex)
        parameterEnabled.add (true);

    // No change, no notification.
    if (parameterEnabled[parameterIndex] == enabled)
        return;

    parameterEnabled.set (parameterIndex, enabled);
    auto* p = getParameters()[parameterIndex];
    listeners.call ([p] (Listener& l) { l.parameterEnabledChanged (p); });
}

// Indices never set count as enabled, so a fresh processor reports every parameter enabled.
bool Processor::isParameterEnabled (int parameterIndex) const
{
    return ! juce::isPositiveAndBelow (parameterIndex, parameterEnabled.size()) || parameterEnabled[parameterIndex];
}

// The list is shared by routing, mapper and enable notifications.
void Processor::addListener (Listener* l)                     { listeners.add (l); }
void Processor::removeListener (Listener* l)                  { listeners.remove (l); }

} // namespace qzfx
