#pragma once

#include "fx/core/LinearRamp.h"
#include "fx/processor/Processor.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace qzfx
{

class IIRFilter;

/** A processor that owns child processors, wires them together two channels at a time and runs
    them as one node. Around the inner graph it adds "mute" and "bypass" with a crossfade of
    adjustable length ("fadeTime"), and a dry path delayed by the inner graph's latency so that
    bypassing keeps the timing.

    The graph keeps its nodes and connections itself, prepares its children and computes its
    rendering order (with latency compensation of parallel paths) at once, on the thread that
    edits or prepares it. (A juce::AudioProcessorGraph would do both later on the message thread,
    so a host that renders right after preparing would hear silence or a half-prepared network,
    and each one runs a timer of its own for as long as it lives: with a dozen nested graphs an
    idle instance woke the message thread 30 to 40 times a second.) Node ids count from 1: the
    audio input node, then the audio output node, then the children in the order they are added.

    A child that reports a silent block (Processor::skipSilentBlock) is not run, and the copies and
    sums that would carry its output are left out; the rendered values stay the same. Filters
    that follow one another in place run as one pass (IIRFilter::processBlocksInSeries).

    Connection ends are node ids: a child's nodeId, getInputNodeId() or getOutputNodeId().
    Editing, preparing and latency updates: any thread but the audio thread, under the parent
    lock. processBlock: the audio thread. */
class Graph : public Processor,
              public juce::AudioProcessorListener,
              public juce::AudioProcessorParameter::Listener
{
public:
    /** One channel of a node. */
    struct Endpoint
    {
        juce::uint32 nodeId = 0;
        int channel = 0;

        bool operator== (const Endpoint& other) const noexcept { return nodeId == other.nodeId && channel == other.channel; }
        bool operator<  (const Endpoint& other) const noexcept
        {
            return nodeId != other.nodeId ? nodeId < other.nodeId : channel < other.channel;
        }
    };

    /** One channel connection; connections are kept ordered by source, then destination, which
        is the order a node's inputs are summed in. */
    struct Connection
    {
        Endpoint source, destination;

        bool operator== (const Connection& other) const noexcept { return source == other.source && destination == other.destination; }
        bool operator<  (const Connection& other) const noexcept
        {
            return source == other.source ? destination < other.destination : source < other.source;
        }
    };

    /** numInputBuses stereo inputs (the main input and, for a ducker, a side chain) and one
        stereo output. */
    explicit Graph (int numInputBuses = 1);
    ~Graph() override;

    //==============================================================================
    /** Adds a child; the graph takes ownership, sets its nodeId and prepares it with the graph's
        current rate and block size. */
    void addProcessor (Processor* processor);

    /** Joins one stereo pair: (source, sourceChannel + k) to (destination, destinationChannel + k)
        for k = 0 and 1. Stops at the first connection it refuses: an unknown node id, both ends on
        one node, a source channel not below the source's output channel count, a destination
        channel not below the destination's input channel count, or a connection that exists. */
    void connect (juce::uint32 sourceNodeId, juce::uint32 destinationNodeId,
                  int sourceChannel, int destinationChannel);

    /** Takes the inner graph's latency (after updating nested graphs when recursive), reports it
        as this processor's latency and re-times the dry path. */
    void updateLatency (bool recursive);

    /** Whether one channel connection exists. */
    bool isConnected (const Connection& connection) const noexcept;
    /** Every channel connection, in order. */
    const std::vector<Connection>& getConnections() const noexcept  { return connections; }

    /** Node ids of the inner graph's audio input and output. */
    juce::uint32 getInputNodeId() const noexcept;
    juce::uint32 getOutputNodeId() const noexcept;

    /** Ends a running mute/bypass fade at its target, so that a fresh preparation starts in the
        graph's current state instead of fading into it. */
    void finishFades();

    /** The inner graph's latency as last taken by updateLatency. */
    int getInnerLatency() const noexcept               { return innerLatency; }

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using Processor::processBlock;
    void reset() override;
    void setNonRealtime (bool isNonRealtime) noexcept override;

    /** The node processors that are qzfx processors, in the order they were added. */
    juce::Array<Processor*> getChildProcessors() override;
    /** Passes the position to every child, without building the child list (audio thread). */
    void setPositionInfo (const juce::AudioPlayHead::PositionInfo& info) override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override;
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override;

    //==============================================================================
    /** ID "mute"; owned by the processor's parameter list. */
    juce::AudioParameterBool* const muteParameter;
    /** ID "bypass". */
    juce::AudioParameterBool* const bypassParameter;
    /** ID "fadeTime", name "Mute/Bypass Fade Time", milliseconds. */
    juce::AudioParameterFloat* const fadeTimeParameter;

private:
    /** Where a node's input channel (or the graph output's) comes from; a source slot of -1 is
        the graph's own input. Paths of less latency than the longest one into the same node are
        delayed by a compensation delay. */
    struct RenderInput
    {
        juce::int16 sourceSlot = -1, sourceChannel = 0, destinationChannel = 0, delayIndex = -1;
        juce::int16 sourcePointer = -1;   // the source's channel among stepChannels
        bool firstWrite = false;          // the first input into its channel: copied, not added
        bool fromBlock = false;           // the source runs in the graph's own block
    };

    /** A node's buffer may be its single source's, which it then processes in place: when the
        source feeds nothing else, with its channels one to one (the source may have more) and no
        compensation delay.
        The first node the graph's input feeds (alone) and its in-place successors may run in the
        graph's own block instead. */
    struct StepPlan
    {
        Processor* processor = nullptr;
        int numChannels = 0;
        int bufferIndex = 0;
        bool inPlace = false;
        bool inBlock = false;             // runs in the graph's own block (when it has the channels)
        bool mayBeSilent = false;         // no reader takes it through a compensation delay
        DspVector<RenderInput> inputs;
        DspVector<int> unfedChannels;     // channels no input writes: cleared
        int addsIntoSlot = -1;            // in place on this source, the other inputs added in
        IIRFilter* filter = nullptr;      // the processor, where it is a filter
        bool followsFilter = false;       // a filter in place on the filter run just before it
        bool silentWithLiveInput = true;  // may report a silent block for a live input (not a bypassable effect)
    };

    /** What renderChunk reads of a step (a StepPlan as it runs), in one small record: the
        inputs and unfed channels of all steps lie in two arrays of the graph, so a block's
        bookkeeping takes few cache lines, which are cold after the host has slept. */
    struct RenderStep
    {
        Processor* processor = nullptr;
        juce::int16 firstInput = 0;       // into renderInputs
        juce::int16 firstUnfed = 0;       // into unfedChannels
        juce::int16 firstChannel = 0;     // its buffer's first channel among stepChannels
        juce::int16 addsIntoSlot = -1;
        juce::uint16 numInputs = 0, numUnfed = 0, numChannels = 0;
        bool inPlace = false, inBlock = false, mayBeSilent = false;
        bool isFilter = false;            // the processor is an IIRFilter
        bool followsFilter = false, silentWithLiveInput = true;
        bool silent = false;              // skipped as silent in the current chunk
    };

    struct CompensationDelay
    {
        DspVector<float> ring;
        size_t position = 0;

        void addDelayed (float* destination, const float* source, int numSamples) noexcept;
        void clear() noexcept;
    };

    /** The child with this node id, or null (the IO nodes have no processor). */
    Processor* findChild (juce::uint32 id) const noexcept;
    /** A child's channel count on one side, the IO nodes' included; -1 for an unknown id. */
    int numNodeChannels (juce::uint32 id, bool outputs) const noexcept;
    bool isConnectionLegal (const Connection& connection) const noexcept;
    void prepareChildren();
    /** Orders the nodes, sizes their buffers and compensation delays; allocates. */
    void rebuildRenderSequence();
    /** Points the step buffers and the output scratch at storage laid out as bufferLayout says
        (bufferStorage, or the parent's storage for its child graphs); allocates. */
    void referBuffersTo (float* storage);
    /** Gives the child graphs one stretch of storage to share, the size of the largest one's;
        allocates. Part of rebuildRenderSequence. */
    void lendStorageToChildGraphs();
    void renderInner (juce::AudioBuffer<float>& buffer);
    void renderChunk (juce::AudioBuffer<float>& buffer, int start, int length);
    /** Copies or adds the inputs into the destination's channels and clears the unfed ones;
        inputs from steps skipped as silent add nothing. The inputs from ownSlot (a step whose
        buffer the destination is) are left where they are, unless that step was skipped. */
    void gatherInputs (float* const* destination, int destinationChannels, int firstInput, int numInputs,
                       int firstUnfed, int numUnfed, const juce::AudioBuffer<float>& buffer,
                       int start, int length, bool intoBlock, int ownSlot = -1) noexcept;
    /** Whether the step can take over the source's buffer and add its other inputs into it: the
        source feeds each of the step's channels first, from the same channel, and nothing else. */
    static bool addsIntoSource (const StepPlan& step, int sourceSlot) noexcept;
    /** Finds the chain of nodes that can run in the graph's own block and marks its steps and
        the inputs that read it (part of rebuildRenderSequence); returns its channel count, 0
        when there is none. */
    int planBlockChain (DspVector<StepPlan>& steps, DspVector<RenderInput>& toOutput,
                        const std::vector<int>& inPlaceSources) const;
    /** Whether every channel of the step is fed once, from the same channel of one source (-1:
        the graph's input), with no compensation delay. */
    static bool takesOneSourceOneToOne (const StepPlan& step, int sourceSlot) noexcept;
    bool inputsAreSilent (const RenderStep& step) const noexcept;
    void resetChildren();

    bool isBypassOn() const noexcept;
    bool isMuteOn() const noexcept;
    int fadeLengthSamples() const noexcept;
    void updateRampTargets();
    void primeWetPath (int numChannels);
    /** Grows the dry delay and the priming buffer as needed; true when the delay grew. */
    bool ensureDryDelayCapacity();

    // What a block reads comes first, together: with the caches cold after the host has slept,
    // every line of the graph's object that a block touches is a miss.
    int blockSize = 1024;
    int innerLatency = 0;
    int dryDelayChannels = 0;   // channels the dry delay line was prepared with
    bool primeWetPathPending = false;
    bool outputReadsInput = false;                 // the graph's input feeds its output directly
    bool blockInUse = false;                       // the current chunk runs the chain in the block
    int blockChannels = 0;                         // channels the block chain needs (0: no chain)
    int outputFirstInput = 0, numOutputInputs = 0, outputFirstUnfed = 0, numUnfedOutputs = 0;
    int numOutputScratchChannels = 0;
    DspVector<RenderStep> renderSteps;             // in processing order, one buffer each
    DspVector<RenderInput> renderInputs;           // every step's inputs, then the graph output's
    DspVector<int> unfedChannels;                  // every step's unfed channels, then the graph output's
    static constexpr int maxBlockChannels = 2;     // the graph's one stereo output
    float* blockPointers[maxBlockChannels] {};     // the block's channels in the current chunk
    DspVector<float*> stepChannels;                // the step buffers' channels, buffer by buffer: in bufferStorage, or the parent's childGraphStorage
    DspVector<CompensationDelay> compensationDelays;
    juce::MidiBuffer stepMidi;
    LinearRamp dryRamp, wetRamp;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> dryDelay { 0 };
    juce::AudioBuffer<float> outputScratch;        // refers to bufferStorage
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> primeBuffer;
    double sampleRate = 44100.0;
    std::vector<Processor*> childProcessors;       // owned (as nodes), in the order they were added
    DspVector<float> bufferStorage;
    std::vector<int> bufferLayout;                 // channels of each step buffer, then of the output scratch
    DspVector<float> childGraphStorage;            // where the child graphs' buffers are, when they share
    int renderLatency = 0;
    std::vector<Connection> connections;           // ordered
    static constexpr juce::uint32 audioInputNodeId = 1, audioOutputNodeId = 2;
    juce::uint32 lastNodeId = audioOutputNodeId;
    juce::int64 nextControlBusId = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Graph)
};

} // namespace qzfx
