#pragma once

#include "fx/core/SincReads.h"
#include "fx/nodes/IIRFilter.h"
#include "fx/processor/ConfigurableParamMapper.h"
#include "fx/processor/Processor.h"
#include "fx/reverb/AlgorithmicReverbDamping.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace qzfx
{

/** A reverb built from a tree of delay lines, filters and groups described by an XML algorithm
    document (one per reverb mode).

    Groups without feedback run block by block; a Group with feedback (and the root while mapped
    fields are being smoothed) runs one sample at a time through a flat program of operations
    over a small file of stereo registers, compiled from its subtree. Front-panel parameters drive
    individual node fields through parameter mappers; smoothed fields move linearly towards their
    new value while the network runs.

    A network describes its sound in milliseconds and hertz, so that it sounds alike at every
    rate: a Delay outputs its input delayLengthMS later (read between samples by a Lagrange
    interpolator centred on the read; below sincReadsBelowRate a modulated read, whose fraction
    moves, by the windowed sinc of SincReads, which stays flat to 8 kHz there), its feedback is its own current read (so its loop is
    exactly its length, and feedback g with feed-forward -g is a true all-pass), its modulation
    depth is in milliseconds, and its damping loses what the analog one-pole of its cutoff loses
    (AlgorithmicReverbDamping). A Group's feedback is the output of its previous sample, one
    sample later.

    Enumeration numbers outside their lists are stored as documents give them; both paths treat
    them alike: a node of an unknown type passes its input on, an unknown routing works as
    Parallel, an unknown delay channel or modulation shape gives silence or no modulation, an
    unknown damping type no damping.

    With "autoMute" on, the first output sample above the threshold (or not finite) mutes the
    reverb from there on and clears its delay lines and loops, so that turning "mute" off again
    starts from silence.

    Every operation runs under the parent processor's processing lock. After preparation nothing
    on the audio path allocates: delay buffers, scratch buffers, program and register storage and
    the pending-change list are sized when a network is loaded or prepared, and reset clears what
    it has instead of allocating again.

    The header stays whole: the network's description (nodes, fields) and its run-time state
    (programs, lanes, scratch) are nested types of this one class, used by all of its source files.
    Its code is cut by job instead: the node itself here (AlgorithmicReverb.cpp), reading documents,
    mapped fields, compiled programs, lane plans and lanes, kernels with and without smoothing, the
    audio path, and the exchange of a network prepared beside the running one. */
class AlgorithmicReverb : public Processor,
                          public juce::AudioProcessorParameter::Listener
{
public:
    //==============================================================================
    enum NodeType : int         { Group = 0, Delay = 1, Filter = 2 };
    enum DampingType : int      { DampingOff = 0, DampingLPF = 1, DampingHPF = 2 };
    enum DelayChannel : int     { Left = 0, Mid = 1, Right = 2 };
    enum LfoShape : int         { LfoOff = 0, Sine = 1, RandomLinear = 2 };
    enum Routing : int          { Parallel = 0, Series = 1 };

    /** The float fields a document sets as child elements and that mappers can drive. The
        values after numMappedFields name the switches that updateNodeField also reacts to. */
    enum NodeField : int
    {
        inputGain = 0,
        outputGain,
        preFeedbackGain,
        feedforwardGain,
        feedbackGain,
        feedbackWidth,
        lpfCutoff,
        delayLengthMS,
        lfoPeriodMS,
        lfoDepthMS,
        filterNodeCutoff,
        filterNodeSlope,
        filterNodeQ,
        filterNodeGain,
        numMappedFields,

        enableField = numMappedFields,
        routingField,
        delayLengthRoundToSampleField,
        filterNodeTypeField
    };

    /** One node of the network. Nodes live in a flat array; node 0 is the root. Every node has
        every field; processing reads only those its type uses. */
    struct alignas (64) Node
    {
        // What the block path reads every block comes first and fills one cache line: once the
        // host has slept between blocks, each node then costs one line fetch instead of two or three.
        int type = Delay;
        int firstChild = -1;
        int nextSibling = -1;
        int routing = Parallel;
        int delayChannel = Mid;
        int filterType = DampingLPF;
        int lfoShape = LfoOff;
        float inputGain = 1.0f;
        float preFeedbackGain = 1.0f;
        float outputGain = 1.0f;
        float feedforwardGain = 0.0f;
        float feedbackGain = 0.0f;
        float dampingCoefficient = 0.0f;   // the damping's pole, for lpfCutoff at the current rate
        float delayLengthSamples = 4410.0f;
        float lfoDepthSamples = 0.0f;       // lfoDepthMS at the current rate
        bool enable = true;
        bool hasFeedback = false;
        bool feedforwardPostFeedback = true;
        bool outputPostLPF = false;

        int parent = -1;
        float feedbackWidth = 1.0f;
        float lpfCutoff = 5000.0f;
        float delayLengthMS = 100.0f;
        bool delayLengthRoundToSample = true;
        float lfoPeriodMS = 1000.0f;
        float lfoDepthMS = 0.0f;
        int filterNodeType = IIRFilter::LowPass;
        float filterNodeCutoff = 1000.0f;
        float filterNodeSlope = 12.0f;
        float filterNodeQ = 0.70710677f;
        float filterNodeGain = 0.0f;

        /** The float member a mapped field names. */
        float& field (NodeField f) noexcept;
        float field (NodeField f) const noexcept;
    };

    static_assert (offsetof (Node, outputPostLPF) < 64, "the fields every block reads share the node's first cache line");

    /** How a mapped field is shown and mapped: range, decimals, label and flags. */
    struct FieldInfo
    {
        enum Flags : int { logarithmic = 1, appliedAtOnce = 2 };

        float minimum = 0.0f;
        float maximum = 1.0f;
        int decimals = 5;
        juce::String label;
        int flags = 0;
        juce::NormalisableRange<float> range;

        FieldInfo (float minimum, float maximum, int decimals, juce::String label, int flags);

        bool isAppliedAtOnce() const noexcept { return (flags & appliedAtOnce) != 0; }
    };

    /** The description of a mapped field. */
    static const FieldInfo& getFieldInfo (NodeField);

    /** The field's name as documents write it ("inputGain", ...), or empty. */
    static const char* getFieldName (NodeField);

    /** The write side of a mapper that drives one field of one node. */
    class MapperTarget : public ParamMapperTarget
    {
    public:
        MapperTarget (AlgorithmicReverb& owner, int nodeIndex, NodeField field);

        juce::String getText (float normalisedValue) const override;
        float getValueForText (const juce::String& text) const override;
        juce::String getLabel() const override;
        const juce::NormalisableRange<float>& getNormalisableRange() const override;
        /** The field as a proportion of its range; while a change of it is being smoothed, the
            value it is moving to. */
        float getValue() const override;
        void setValue (float normalisedValue) override;
        bool isBoolean() const override;

        int getNodeIndex() const noexcept       { return nodeIndex; }
        NodeField getField() const noexcept     { return field; }
        /** The reverb whose network the mapper now belongs to (adoptNetwork), under its lock. */
        void setOwner (AlgorithmicReverb& newOwner) noexcept   { owner = &newOwner; }

    private:
        AlgorithmicReverb* owner;
        int nodeIndex;
        NodeField field;
        FieldInfo info;
    };

    /** Observers of network changes. Every notification has an empty default. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A mapped field was written, or a network was loaded. */
        virtual void nodeValuesChanged() {}
        /** A network replacement starts. */
        virtual void networkWillChange() {}
        /** A network replacement ended. */
        virtual void networkChanged() {}
    };

    /** Run-time state of a node. */
    struct alignas (64) NodeState
    {
        // The first cache line holds all a delay reads and writes every block, the second what a
        // group or filter does (see Node): once the host has slept between blocks, each delay's
        // state then costs one line fetch.
        float* ring = nullptr;       // Delay nodes: the samples of buffer (bufferLength of them)
        int writeIndex = 0;
        int bufferLength = 0;
        float damping[2] {};        // the damping filter's last output...
        float dampingInput[2] {};   // ...and its last input
        float feedback[2] {};
        float lfoPhase = 0.0f;
        float lfoStart = 0.0f;
        float lfoEnd = 0.0f;
        float lfoIncrement = 0.0f;   // phase step per sample, 0 when the period gives none
        int delayWhole = 3;          // the unmodulated read: whole samples back...
        float delayFraction = 0.0f;  // ...less this fraction

        int scratchOffset = -1;      // Groups: their block-mode scratch in the reverb's pool
        int laneOffset = -1;         // Delays: their chunk of output in the lanes' pool
        std::unique_ptr<IIRFilter> filter; // Filter nodes only

        // While smoothed changes ramp through a stretch of kernels: the field's value at every
        // sample of the stretch (the damping coefficient for lpfCutoff), or null.
        const float* rampInputGain = nullptr;
        const float* rampPreFeedbackGain = nullptr;
        const float* rampOutputGain = nullptr;
        const float* rampFeedbackGain = nullptr;
        const float* rampDamping = nullptr;

        int laneGroup = -1;          // Delays that take a lane: their Parallel group
        DspVector<float> buffer;     // Delay nodes only: the ring's storage (read through ring)

        // Delays: the source of their modulation's random values, seeded at reset. One per delay,
        // so that the values a delay draws do not depend on how the host's blocks cut the
        // network's chunks (which decides the order in which delays draw).
        juce::Random random { 0 };
    };

    static_assert (offsetof (NodeState, delayFraction) < 64, "a delay's state every block touches shares the first cache line");

    /** A mapped field on its way from start to target. */
    struct PendingChange
    {
        int nodeIndex = 0;
        NodeField field = inputGain;
        float start = 0.0f;
        float target = 0.0f;
        int countdown = 0;          // samples still to go
    };

    /** One operation of a compiled program. Registers are stereo pairs in the register file. */
    struct ProgramOp
    {
        enum Kind : int
        {
            Zero = 0,
            FeedbackIn = 1,
            FeedbackOut = 2,
            DelayLeaf = 3,
            FilterLeaf = 4,
            PassLeaf = 5    // a leaf of a type processing does not know: passes its input on
        };

        int kind = Zero;
        int nodeIndex = 0;
        int inputRegister = -1;
        int outputRegister = 0;
        bool accumulate = false;
        int feedforwardRegister = -1;

        // Bound to the register file when compilation ends.
        const float* input = nullptr;
        float* output = nullptr;
        float* feedforward = nullptr;
    };

    /** Networks deeper than this or with more nodes than this are cut off while reading: the
        rest of the document is ignored. Real algorithms are a few levels deep. */
    static constexpr int maximumDepth = 64;
    static constexpr int maximumNodes = 512;
    /** The most delays that run side by side in one vector of the kernels: eight where the
        processor has AVX2, else four. */
    static constexpr int lanesPerBatch = 8;
    /** Below this rate the four-point read loses more than a third of a dB at 8 kHz on every
        pass round a loop (0.31 dB at 44.1 kHz, 1.07 at 32 kHz, 4.6 at 22.05 kHz), and modulated
        reads take the twelve-point windowed sinc of SincReads instead. */
    static constexpr double sincReadsBelowRate = 44000.0;

    //==============================================================================
    AlgorithmicReverb();
    ~AlgorithmicReverb() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    void reset() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    //==============================================================================
    /** Replaces the whole network with the one the algorithm document describes, runs its
        mappers once and prepares it again with the current rate and block size. */
    void loadNetwork (const juce::XmlElement& document);

    /** loadNetwork in two steps, so that the processing lock is held only for the exchange.
        prepareNetwork reads and prepares the document's network into a new reverb outside any
        graph, with this one's rate, block size, settings and parameter sources, without the
        processing lock (its mappers take it for a moment each); any thread but the audio thread.
        adoptNetwork then exchanges the networks under the lock without allocating: this reverb
        runs the prepared network and the prepared reverb keeps the old one, without mappers
        (they are deleted in the exchange). Delete the prepared reverb afterwards, off the lock. */
    std::unique_ptr<AlgorithmicReverb> prepareNetwork (const juce::XmlElement& document);
    void adoptNetwork (AlgorithmicReverb& prepared);

    /** Reads a "Node" element into node i and appends and reads its child nodes. */
    void readNodeTree (int nodeIndex, const juce::XmlElement& element);

    /** Reads one float field of node i (and its optional mapper) from the node element. */
    void readMappedAttribute (int nodeIndex, NodeField field, const juce::XmlElement& element);

    /** Runs one node on a stereo buffer (the first two channels), in place. */
    void processNode (int nodeIndex, juce::AudioBuffer<float>& buffer);

    /** One sample of a Delay node; returns its output sample. */
    float processDelaySample (int nodeIndex, float input) noexcept;

    /** Recompiles the programs of the root and of every feedback Group. */
    void buildPrograms();

    /** Recomputes what depends on a field after it was written. */
    void updateNodeField (int nodeIndex, int field);

    //==============================================================================
    void addNetworkListener (Listener* l)       { networkListeners.addIfNotAlreadyThere (l); }
    void removeNetworkListener (Listener* l)    { networkListeners.removeFirstMatchingValue (l); }

    /** Sets the seed of the modulation oscillators' random values. Every reset starts again from
        it, so the same input always renders the same output (a bounce of a project, or two
        instances restored from one state, sound alike). Each delay draws from a source of its
        own, seeded from this one in node order, so the output is also the same at every block size. */
    void setRandomSeed (juce::int64 seed);

    /** With true, every block runs sample by sample through the network as the language defines
        it, instead of through the kernels that compute the same samples a chunk at a time: the
        reference that tests and benchmarks compare the kernels with. */
    void setReferenceProcessing (bool shouldUseReference) noexcept  { referenceProcessing = shouldUseReference; }

    /** With false, the lanes run four to a vector even where the processor could run eight;
        both render the same samples (the tests compare them). Before processing. */
    void setWideLanes (bool shouldUseWideLanes) noexcept;

    int getNumNodes() const noexcept                         { return (int) nodes.size(); }
    const Node& getNode (int index) const                    { return nodes[(size_t) index]; }
    const NodeState& getNodeState (int index) const          { return nodeStates[(size_t) index]; }
    /** The compiled program of a node (empty when it has none). */
    std::vector<ProgramOp> getProgram (int nodeIndex) const;
    bool hasProgram (int nodeIndex) const noexcept;
    int getNumRegisters() const noexcept                     { return (int) registers.size() / 2; }
    int getNumPendingChanges() const noexcept                { return (int) pendingChanges.size(); }
    /** The mapper that drives a field of a node, or null. */
    ConfigurableParamMapper* getMapper (int nodeIndex, NodeField field) const;
    int getNumMappers() const noexcept                       { return (int) mappers.size(); }
    bool isMuted() const noexcept                            { return muted; }
    int getSmoothingLength() const noexcept                  { return smoothingLength; }
    int getSmoothingResolution() const noexcept              { return smoothingResolution; }
    double getSampleRateInUse() const noexcept               { return sampleRate; }
    /** The damping filters' design at the current rate. */
    const AlgorithmicReverbDamping& getDampingDesign() const noexcept { return dampingDesign; }
    /** Whether modulated reads use the windowed sinc at the current rate. */
    bool usesSincReads() const noexcept                      { return sampleRate < sincReadsBelowRate; }
    /** A modulated read's shortest delay in samples (every sample it touches written already), and
        how far beyond its whole delay it reaches: 3 and 1 for the four-point read. */
    int shortestModulatedDelay() const noexcept              { return usesSincReads() ? SincReads::shortestDelay : 3; }
    int modulatedReadReach() const noexcept                  { return usesSincReads() ? SincReads::reachBeyondDelay : 1; }

    juce::AudioParameterBool* muteParam = nullptr;
    juce::AudioParameterBool* autoMuteParam = nullptr;
    juce::AudioParameterFloat* autoMuteThresholdParam = nullptr;
    juce::AudioParameterFloat* smoothingTimeParam = nullptr;
    juce::AudioParameterInt* smoothingResolutionParam = nullptr;

private:
    struct ProgramRange
    {
        int start = 0;
        int count = 0;
        bool valid = false;
    };

    struct CompileContext
    {
        std::vector<int> freeRegisters; // a stack: the last released is reused first
        int registerCount = 0;

        int take();
        void release (int r);
    };

    // What updateNodeField and buildPrograms do, for callers that hold the lock already.
    void applyNodeField (int nodeIndex, int field);
    void compilePrograms();

    void readNodeTreeAt (int nodeIndex, const juce::XmlElement& element, int depth);
    void prepareNodes();
    int ringLengthFor (int nodeIndex) const;
    void updateDerivedFields (int nodeIndex);
    void updateLfoIncrement (int nodeIndex);
    void configureFilter (int nodeIndex);
    void allocateScratch();
    void writeField (int nodeIndex, NodeField field, float value);
    void setMappedField (int nodeIndex, NodeField field, float proportion);
    float getMappedFieldValue (int nodeIndex, NodeField field) const;
    void completePendingChanges();

    template <typename Callback>
    void notifyNetworkListeners (Callback&& callback)
    {
        // Backwards, so that a listener may remove itself.
        for (auto i = networkListeners.size(); --i >= 0;)
            callback (*networkListeners.getUnchecked (i));
    }

    void compileNode (int nodeIndex, CompileContext&);
    void emitGroup (int nodeIndex, int input, int output, bool accumulate, CompileContext&, int depth);
    void emit (int kind, int nodeIndex, int input, int output, bool accumulate, int feedforward);

    void updateDelayReadPosition (int nodeIndex) noexcept;
    float runDelay (const Node&, NodeState&, float input) noexcept;
    void processNodeChunk (int nodeIndex, float* left, float* right, int numSamples, int depth) noexcept;
    void processGroupBlock (int nodeIndex, float* left, float* right, int numSamples, int depth) noexcept;
    void processGroupProgram (int nodeIndex, float* left, float* right, int numSamples) noexcept;
    void runSmoothedSamples (float* left, float* right, int numSamples) noexcept;
    void runProgram (const ProgramRange&) noexcept;
    void smoothingStep() noexcept;
    float dampingFilter (int filterType, float coefficient, float& lastOutput, float& lastInput, float x) const noexcept;

    // The kernels (AlgorithmicReverbKernels.cpp; while fields are smoothed
    // AlgorithmicReverbSmoothedKernels.cpp): the same arithmetic a chunk at a time.
    void processNodeKernel (int nodeIndex, float* left, float* right, int numSamples, int depth) noexcept;
    void processGroupKernel (int nodeIndex, float* left, float* right, int numSamples, int depth) noexcept;
    void runDelayKernel (const Node&, NodeState&, const float* input, float* output, int numSamples) noexcept;
    void computeModulatedReads (const Node&, NodeState&, int numSamples) noexcept;
    void processSmoothedKernels (float* left, float* right, int numSamples) noexcept;
    bool pendingChangesCanRamp() const noexcept;
    const float** rampFor (int nodeIndex, NodeField field) noexcept;
    void runRampedKernels (float* left, float* right, int numSamples) noexcept;
    // The lanes (AlgorithmicReverbLanes.cpp; the plan in AlgorithmicReverbLanePlan.cpp): the
    // modulated delays of a Parallel group run side by side, one per vector lane, sample by sample.
    void planLanes();
    bool groupLanesReady (int groupIndex) const noexcept;
    void processGroupLanes (int groupIndex, const float* inputLeft, const float* inputRight,
                            float* left, float* right, float* workLeft, float* workRight, int numSamples, int depth) noexcept;
    /** With sums, the lanes add their outputs to them in lane order instead of writing them. */
    void runLanes (int numLanes, int numSamples, float* sumLeft, float* sumRight) noexcept;
    template <int width> void runLanesOfWidth (int numLanes, int numSamples, float* sumLeft, float* sumRight) noexcept;
    bool beginGroupKernel (int groupIndex, float* left, float* right, int numSamples) noexcept;
    void endGroupKernel (int groupIndex, float* left, float* right, int numSamples, bool hasFeedforward) noexcept;
    bool isLaneDelay (int nodeIndex) const noexcept;

    template <int dampingType>
    void runDelayStretches (const Node&, NodeState&, const float* input, float* output, int numSamples, bool modulated) noexcept;

    /** sin (2 pi x) for x in [0, 1], within 4e-6: an odd polynomial after folding into a quarter
        period. The delays' modulation runs this once per sample per delay. */
    static float sineOfCycle (float x) noexcept
    {
        auto y = 0.5f - x;                       // sin (2 pi x) = sin (2 pi (0.5 - x))
        if (y > 0.25f)
            y = 0.5f - y;
        else if (y < -0.25f)
            y = -0.5f - y;

        const auto z = juce::MathConstants<float>::twoPi * y;
        const auto z2 = z * z;
        return z * (1.0f + z2 * (-1.0f / 6.0f + z2 * (1.0f / 120.0f + z2 * (-1.0f / 5040.0f + z2 * (1.0f / 362880.0f)))));
    }

    static constexpr int chunkSize = 256;
    /** While fields are smoothed, the kernels run the stretches between two smoothing steps;
        below this many samples per step the root's per-sample program is cheaper. */
    static constexpr int minimumKernelSmoothingResolution = 4;

    // What a network load or preparation sets is exchanged by adoptNetwork
    // (AlgorithmicReverbExchange.cpp): a member added below must be added there too.
    juce::int64 randomSeed = 0x4c756d6964726152;
    juce::Random random { randomSeed };
    double sampleRate = 44100.0;
    float samplesPerMs = 44.1f;
    AlgorithmicReverbDamping dampingDesign = AlgorithmicReverbDamping::forRate (44100.0);
    int blockSize = 1024;
    bool muted = false;
    juce::Array<Listener*> networkListeners;
    DspVector<Node> nodes;
    DspVector<NodeState> nodeStates;
    DspVector<ProgramRange> programs;        // per node
    DspVector<ProgramOp> programOps;         // every program's operations, one after another
    DspVector<float> registers;
    CompileContext compileContext;
    std::map<std::pair<int, int>, std::unique_ptr<ConfigurableParamMapper>> mappers;
    int smoothingLength = 1;
    int smoothingResolution = 1;
    int smoothingCounter = 0;
    DspVector<PendingChange> pendingChanges;
    DspVector<float> scratch;                 // block-mode buffers of the Groups

    /** A Group's block-mode buffers in the scratch pool, chunkSize samples each. A Series group
        leaves its input pair unused (a chain of lanes borrows it). */
    struct GroupScratch
    {
        float* inputLeft;
        float* inputRight;
        float* workLeft;
        float* workRight;
        float* feedforwardLeft;
        float* feedforwardRight;
    };

    static constexpr int groupScratchBuffers = 6;

    // Inline: the kernels ask for it several times per group and block, mostly for one pointer.
    GroupScratch groupScratch (int groupIndex) noexcept
    {
        auto* base = scratch.data() + nodeStates[(size_t) groupIndex].scratchOffset;
        return { base, base + chunkSize, base + 2 * chunkSize, base + 3 * chunkSize, base + 4 * chunkSize, base + 5 * chunkSize };
    }

    DspVector<float> monoScratch;             // the right channel when a host gives one channel
    bool referenceProcessing = false;
    bool feedbackGroups = false;        // a Group below the root has feedback (its own program)
    bool mirrorProgramState = false;    // the kernels stand in for the root's program
    bool rampsBound = false;            // some node state's ramp pointers are set (a ramped stretch runs)
    DspVector<float> kernelInput, kernelReads, kernelWrites, kernelFractions, kernelPhases, kernelStarts, kernelEnds; // one chunk each
    DspVector<int> kernelWholes;

    /** A child of a Parallel group that runs through the lanes: the child, and the delay that
        takes a lane (the child itself, or the last node of a Series group whose other nodes
        run first); delay -1 for a child that runs as before, after the lanes. */
    struct LaneChild
    {
        int child = -1;
        int delay = -1;
        int laneOffset = -1;   // the delay's chunk in the lanes' pool (its state's laneOffset)
    };

    /** A random value drawn for a lane's modulation, at the sample where its phase wraps. */
    struct LaneDraw
    {
        int lane = 0;
        int sample = 0;
        float value = 0.0f;
    };

    DspVector<LaneChild> laneChildren;    // every planned group's children, one run per group
    DspVector<int> lanePlanStart, lanePlanCount;  // per node: its run, count 0 when unplanned
    DspVector<float> laneScratch;         // per Delay node a chunk (laneOffset)
    DspVector<float> lanePhases, laneIncrements;  // per lane: its modulation phase before a chunk, and its step
    DspVector<LaneDraw> laneDraws;
    DspVector<int> laneNodes;
    DspVector<const float*> laneInputs;
    DspVector<float*> laneOutputs;
    static constexpr int laneDummyRingLength = 32;
    DspVector<float> laneDummy;           // a silent lane's input, output and ring
    DspVector<float> laneRamps;           // a batch's feedback gains and damping coefficients, a vector per sample
    bool wideLanes = false;               // eight lanes to a vector
    DspVector<float> rampValues;          // per pending change a chunk of values
    DspVector<std::pair<float*, const float*>> rampCopies;  // where each moving value goes, from where

    // A network being prepared (prepareNetwork): the mappers' lock is the live reverb's parent's,
    // and until it is done only the preparing thread writes its fields (a source change on
    // another thread is caught up by the mappers' update in adoptNetwork).
    ProcessorParent* mapperParent = nullptr;
    std::atomic<juce::Thread::ThreadID> preparingThread { nullptr };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlgorithmicReverb)
};

} // namespace qzfx
