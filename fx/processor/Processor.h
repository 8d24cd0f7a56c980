#pragma once

#include "fx/core/DspMemory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>

namespace qzfx
{

class ConfigurableParamMapper;
class LinearRamp;
class ParamMapperSourceSet;
class ProcessorParent;

/** Base of every audio node: a JUCE processor with stereo buses, a name and a group, a pointer to
    the parent that owns the tree (the plug-in processor) (its processing lock guards every node's state), the
    parameter sources its mappers read, one optional mapper per parameter and XML state.

    Nodes are built with a name, handed to a Graph (which assigns nodeId) and then bound to the
    parent with setParentProcessor. Until then no lock is taken.

    Threads: prepareToPlay, releaseResources and reset run on the thread that prepares the plug-in
    (the message thread or a host thread), processBlock on the audio thread; both under the parent
    lock. The calling thread of each virtual below is stated on it. */
class Processor : public juce::AudioProcessor,
                  public DspAllocated   // a block visits every node
{
public:
    /** Observers of a processor. Every notification has an empty default. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** A mapper was created by state loading or removed. On the thread that loaded or
            removed it, under the parent lock. */
        virtual void parameterMappersChanged() {}
        /** On the thread that changed the parameter's use (a state load, a node's own
            parameter handling; the audio thread included). */
        virtual void parameterEnabledChanged (juce::AudioProcessorParameter*) {}
        /** On the thread that changed the control source (the message thread). */
        virtual void controlSourceChanged (juce::AudioProcessorParameter*) {}
        /** A call of loadStateFromXml finished; on its thread. */
        virtual void stateLoaded() {}
    };

    /** What a state load may touch, and named data a processor's state may refer to. */
    class PresetLoadContext
    {
    public:
        virtual ~PresetLoadContext() = default;

        /** Whether this load may change the parameter. On the loading thread. */
        virtual bool shouldLoadParameter (juce::AudioProcessorParameter*) = 0;

        /** Named data for a processor's state, or null when the context has none. On the
            loading thread. */
        virtual std::unique_ptr<juce::InputStream> createInputStream (const juce::String& name) = 0;
    };

    /** Takes the parent lock (the plug-in processor's processing lock) for its lifetime, or
        nothing while the processor has no parent. */
    class ScopedParentLock
    {
    public:
        explicit ScopedParentLock (const Processor&) noexcept;
        ~ScopedParentLock() noexcept;

    private:
        const juce::CriticalSection* lock;
        JUCE_DECLARE_NON_COPYABLE (ScopedParentLock)
    };

    /** The node id a processor has until a Graph adopts it. */
    static constexpr juce::uint32 unassignedNodeId = 0xDEADBEEF;

    /** numInputBuses and numOutputBuses stereo buses (at least 1 each). */
    Processor (int numInputBuses, int numOutputBuses);
    ~Processor() override;

    //==============================================================================
    // juce::AudioProcessor
    const juce::String getName() const override;
    void releaseResources() override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    //==============================================================================
    /** An optional debugging view; null in the base. Message thread. */
    virtual std::unique_ptr<juce::Component> createView();

    /** Message thread, while the graph is built. */
    virtual void setName (const juce::String& newName);

    /** Sets the group of this processor and of every processor inside it. Message thread, while
        the graph is built. */
    virtual void setGroup (const juce::String& newGroup);

    /** Applies a processor state element (parameters, mappers, nested processors). On the thread
        that applies a document: the message thread, a host thread restoring state, or the thread
        that changed the mode; takes the parent lock itself. */
    virtual void loadStateFromXml (const juce::XmlElement& element, PresetLoadContext& context);

    /** The processors directly inside this one; none in the base. Any thread, under the parent
        lock. */
    virtual juce::Array<Processor*> getChildProcessors();

    /** The host's transport position, once per block; the base passes it to its children. Audio
        thread, under the parent lock. */
    virtual void setPositionInfo (const juce::AudioPlayHead::PositionInfo& info);

    /** Asked by the owning graph in place of processBlock: true when the coming block's output
        is silent whatever the input (or, when inputIsSilent, given a silent input), and the node
        has then moved on as if it had processed it; the graph skips the node and what it would
        add. False (the base) runs processBlock as usual. Audio thread, under the parent lock. */
    virtual bool skipSilentBlock (bool inputIsSilent) noexcept;

    /** Binds this processor (and, when recursive, every processor inside it) to the plug-in
        processor. A null sourceSet makes each processor use the parent as its source set.
        Message thread, once the graph is built (and for nodes added later). */
    virtual void setParentProcessor (ProcessorParent* parent, bool recursive, ParamMapperSourceSet* sourceSet);

    // Control buses of nodes with control inputs or outputs. Message thread (graph building and
    // views).

    virtual int getNumControlInputs();
    virtual int getNumControlOutputs();
    virtual bool hasParameterControlInputs();
    virtual int getNumControllableParameters();
    virtual bool isValidControlInput (int input);
    virtual bool isValidControlOutput (int output);
    virtual void setControlInputSource (int input, juce::int64 busId);
    virtual void setControlOutputBus (int output, juce::int64 busId);
    virtual juce::int64 getControlInputSource (int input);
    virtual juce::int64 getControlOutputBus (int output);
    virtual juce::String getControlInputName (int input);
    virtual juce::String getControlOutputName (int output);
    virtual juce::String getInputChannelPairName (int channel);
    virtual juce::String getOutputChannelPairName (int channel);

    //==============================================================================
    /** Deletes the mapper at the index (an index past the end appends an empty slot). */
    void removeParameterMapper (int parameterIndex);

    /** Records whether a parameter currently has an effect; indexes never set count as enabled. */
    void setParameterEnabled (int parameterIndex, bool enabled);
    bool isParameterEnabled (int parameterIndex) const;

    void addListener (Listener*);
    void removeListener (Listener*);
    using juce::AudioProcessor::addListener;      // juce::AudioProcessorListener
    using juce::AudioProcessor::removeListener;

    //==============================================================================
    const juce::String& getGroup() const noexcept                      { return group; }
    ProcessorParent* getParentProcessor() const noexcept               { return parentProcessor; }
    ParamMapperSourceSet* getSourceSet() const noexcept                { return sourceSet; }
    /** The processing lock of the parent, or null while unbound. */
    const juce::CriticalSection* getParentLock() const noexcept;

    /** The mapper that drives parameter i, or null. */
    ConfigurableParamMapper* getParameterMapper (int parameterIndex) const noexcept { return parameterMappers[parameterIndex]; }
    const juce::OwnedArray<ConfigurableParamMapper>& getParameterMappers() const noexcept { return parameterMappers; }

    int getNumInputBuses() const noexcept                              { return numInputBuses; }
    int getNumOutputBuses() const noexcept                             { return numOutputBuses; }

    /** Id of this processor's node in the inner graph of the Graph that owns it; graph builders
        read it to name connection ends. */
    juce::uint32 nodeId = unassignedNodeId;

protected:
    /** For parameter callbacks that retarget a ramp without the parent lock (they may run on any
        thread): while the processor has a parent the target is posted, and the node takes it at
        the start of its next block; before that nothing renders it elsewhere and it applies at
        once. */
    void setRampTargetFromParameter (LinearRamp& ramp, float target) const noexcept;

    ProcessorParent* parentProcessor = nullptr;
    ParamMapperSourceSet* sourceSet = nullptr;
    juce::OwnedArray<ConfigurableParamMapper> parameterMappers;
    juce::String name { "QZFX processor" };
    juce::String group;
    const int numInputBuses;
    const int numOutputBuses;
    juce::ListenerList<Listener> listeners;
    juce::Array<bool> parameterEnabled;
    std::map<int, juce::int64> controlInputSources;
    std::map<int, juce::int64> controlOutputBuses;
    std::map<juce::int64, juce::Array<juce::AudioProcessorParameter*>> parametersByControlBus;

private:
    static BusesProperties makeBuses (int numInputBuses, int numOutputBuses);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace qzfx
