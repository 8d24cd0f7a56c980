// The reverb as a node: its own parameters, preparing and resetting the network, and what a
// field's new value changes. Documents are read in AlgorithmicReverbDocument.cpp, mappers set
// fields in AlgorithmicReverbFields.cpp, and the audio runs in AlgorithmicReverbProcessing.cpp.

#include "fx/reverb/AlgorithmicReverb.h"

#include "fx/core/ApproximatelyEqual.h"
#include "fx/core/HotPath.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/ParameterFunctions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qzfx
{

namespace
{
    /** Sets a filter parameter from a plain value (limited to its range), notifying its
        listeners, unless it already holds that value. */
    void setFilterParameter (juce::RangedAudioParameter* parameter, float plainValue)
    {
        // Non-finite values, such as NaN from text that is not a number, leave the filter
        // untouched.
        if (parameter == nullptr || ! std::isfinite (plainValue))
            return;

        const auto& range = parameter->getNormalisableRange();
        // Out-of-range values are clipped first: a cutoff above the range's end sets the end.
        const auto normalised = range.convertTo0to1 (range.getRange().clipValue (plainValue));

        // Compared in normalised form, so reapplying an unchanged node field sends listeners
        // nothing.
        if (! approximatelyEqual (normalised, parameter->getValue()))
        {
            parameter->setValue (normalised);
            parameter->sendValueChangedMessageToListeners (normalised);
        }
    }
} // namespace

//==============================================================================
float& AlgorithmicReverb::Node::field (NodeField f) noexcept
{
    // Maps a field id to the node member it names, so completePendingChanges can write any float
    // field by id.
    switch ((int) f)
    {
        case AlgorithmicReverb::inputGain:         return inputGain;
        case AlgorithmicReverb::outputGain:        return outputGain;
        case AlgorithmicReverb::preFeedbackGain:   return preFeedbackGain;
        case AlgorithmicReverb::feedforwardGain:   return feedforwardGain;
        case AlgorithmicReverb::feedbackGain:      return feedbackGain;
        case AlgorithmicReverb::feedbackWidth:     return feedbackWidth;
        case AlgorithmicReverb::lpfCutoff:         return lpfCutoff;
        case AlgorithmicReverb::delayLengthMS:     return delayLengthMS;
        case AlgorithmicReverb::lfoPeriodMS:       return lfoPeriodMS;
        case AlgorithmicReverb::lfoDepthMS:        return lfoDepthMS;
        case AlgorithmicReverb::filterNodeCutoff:  return filterNodeCutoff;
        case AlgorithmicReverb::filterNodeSlope:   return filterNodeSlope;
        case AlgorithmicReverb::filterNodeQ:       return filterNodeQ;
        case AlgorithmicReverb::filterNodeGain:    return filterNodeGain;
        default:                break;
    }

    jassertfalse; // not a float field
    return inputGain;
}

float AlgorithmicReverb::Node::field (NodeField f) const noexcept
{
    // Shares the one switch; the reference it gets is only read.
    return const_cast<Node*> (this)->field (f);
}

//==============================================================================
AlgorithmicReverb::AlgorithmicReverb()
    : Processor (1, 1)
{
    setWideLanes (true);
    muteParam = new qzfx::DspParameter<juce::AudioParameterBool> (juce::ParameterID { "mute", 1 }, "Mute", false);
    autoMuteParam = new qzfx::DspParameter<juce::AudioParameterBool> (juce::ParameterID { "autoMute", 1 }, "Auto-Mute", false);
    autoMuteThresholdParam = makeLogRangeParameter (juce::ParameterID { "autoMuteThreshold", 1 }, "Auto-Mute Threshold",
                                                    makeDecibelAttributes(), 1.0f, 15.848933f, 3.981072f);
    smoothingTimeParam = new qzfx::DspParameter<juce::AudioParameterFloat> (juce::ParameterID { "smoothingTime", 1 }, "Parameter Smoothing Time",
                                                        juce::NormalisableRange<float> (0.0f, 100.0f), 50.0f,
                                                        juce::AudioParameterFloatAttributes()
                                                            .withLabel ("ms")
                                                            .withStringFromValueFunction ([] (float v, int) { return juce::String (v, 1); }));
    smoothingResolutionParam = new qzfx::DspParameter<juce::AudioParameterInt> (juce::ParameterID { "smoothingResolution", 1 },
                                                            "Parameter Smoothing Resolution", 1, 16, 1,
                                                            juce::AudioParameterIntAttributes().withLabel ("samples"));

    // Each parameter is owned by the processor's list and heard by this reverb's
    // parameterValueChanged.
    for (auto* p : std::initializer_list<juce::AudioProcessorParameter*> { muteParam, autoMuteParam, autoMuteThresholdParam,
                                                                            smoothingTimeParam, smoothingResolutionParam })
    {
        addParameter (p);
        p->addListener (this);
    }

    // nodes and nodeStates are indexed together; both start with a single root Group.
    Node root;
    root.type = Group;
    nodes.push_back (root);
    nodeStates.resize (1);
    programs.resize (1);
    // Lays out scratch for the lone root group, so the node can run before any document adds
    // nodes.
    allocateScratch();
    monoScratch.resize ((size_t) chunkSize);
    kernelInput.resize ((size_t) chunkSize);
    kernelReads.resize ((size_t) chunkSize);
    kernelWrites.resize ((size_t) chunkSize);
    kernelFractions.resize ((size_t) chunkSize);
    kernelPhases.resize ((size_t) chunkSize);
    kernelStarts.resize ((size_t) chunkSize);
    kernelEnds.resize ((size_t) chunkSize);
    kernelWholes.resize ((size_t) chunkSize);
}

AlgorithmicReverb::~AlgorithmicReverb()
{
    pendingChanges.clear();
    mappers.clear();
    programOps.clear();
    registers.clear();
    nodeStates.clear();
    nodes.clear();
}

void AlgorithmicReverb::setRandomSeed (juce::int64 seed)
{
    const ScopedParentLock lock (*this);
    randomSeed = seed;
    // reset reseeds from randomSeed, so every reset after this gives the same LFO phases and
    // per-node seeds.
    random.setSeed (seed);
}

//==============================================================================
void AlgorithmicReverb::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedParentLock lock (*this);

    // A non-positive rate falls back to 44100 Hz.
    sampleRate = newSampleRate > 0 ? newSampleRate : 44100.0;
    samplesPerMs = (float) (sampleRate / 1000.0);
    dampingDesign = AlgorithmicReverbDamping::forRate (sampleRate);
    blockSize = juce::jmax (1, maximumBlockSize);

    // In samples: 50 ms at 48000 Hz is 50 × 48 = 2400.
    smoothingLength = juce::roundToInt (smoothingTimeParam->get() * samplesPerMs);
    smoothingResolution = juce::jmax (1, smoothingResolutionParam->get());
    smoothingCounter = 0;
    SincReads::coefficients(); // fitted here rather than on the audio thread

    // prepareNodes converts fields to the new rate and sizes rings, allocateScratch then lays out
    // scratch and lanes, and reset last clears all state and compiles the programs.
    prepareNodes();
    allocateScratch();
    reset();
}

void AlgorithmicReverb::prepareNodes()
{
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        const auto index = (int) i;
        auto& node = nodes[i];
        auto& state = nodeStates[i];

        // First, so that ringLengthFor below reads delay and depth samples at the new rate.
        updateDerivedFields (index);

        if (node.type == Delay)
        {
            const auto ringLength = ringLengthFor (index);

            // An unchanged length keeps the ring; reset clears its contents.
            if ((int) state.buffer.size() != ringLength)
                state.buffer.assign ((size_t) ringLength, 0.0f);

            state.ring = state.buffer.data();
            state.bufferLength = ringLength;
        }
        else
        {
            // Nodes other than delays hold no ring.
            DspVector<float>().swap (state.buffer);
            state.ring = nullptr;
            state.bufferLength = 0;
        }

        if (node.type == Filter)
        {
            // Rebuilt on every preparation; configureFilter then copies the node's fields into its
            // parameters before the filter is prepared at the new rate.
            state.filter = std::make_unique<IIRFilter> (juce::Array<int> { IIRFilter::Peak, IIRFilter::LowPass, IIRFilter::HighPass,
                                                                            IIRFilter::LowPassButterworth, IIRFilter::HighPassButterworth,
                                                                            IIRFilter::LowShelf, IIRFilter::HighShelf },
                                                        0);
            configureFilter (index);
            state.filter->prepareToPlay (sampleRate, blockSize);
        }
        else
        {
            state.filter.reset();
        }
    }
}

void AlgorithmicReverb::updateDerivedFields (int index)
{
    applyNodeField (index, lpfCutoff);
    applyNodeField (index, delayLengthMS);
    applyNodeField (index, lfoPeriodMS);
    applyNodeField (index, lfoDepthMS);
    // Set directly rather than through the feedbackGain case, which would recompile programs for
    // each node.
    nodes[(size_t) index].hasFeedback = ! approximatelyEqual (nodes[(size_t) index].feedbackGain, 0.0f);
}

void AlgorithmicReverb::updateLfoIncrement (int index)
{
    // A period of 500 ms at 48000 Hz is 24000 samples, so the phase moves 1/24000 per sample, one
    // cycle per period.
    const auto periodSamples = nodes[(size_t) index].lfoPeriodMS * samplesPerMs;
    // A period at or below 0 (or too short to be finite) means no modulation.
    const auto increment = periodSamples > 0 ? 1.0f / periodSamples : 0.0f;
    nodeStates[(size_t) index].lfoIncrement = std::isfinite (increment) ? increment : 0.0f;
}

void AlgorithmicReverb::configureFilter (int index)
{
    auto* filter = nodeStates[(size_t) index].filter.get();

    if (filter == nullptr)
        return;

    const auto& node = nodes[(size_t) index];

    if (filter->typeParam != nullptr)
    {
        // Clamped to the filter's choices: with seven choices a type of 9 becomes 6 and -1 becomes
        // 0.
        const auto type = juce::jlimit (0, filter->typeParam->choices.size() - 1, node.filterNodeType);

        if (type != filter->typeParam->getIndex())
            setFilterParameter (filter->typeParam, (float) type);
    }

    setFilterParameter (filter->cutoffParam, node.filterNodeCutoff);
    setFilterParameter (filter->qParam, node.filterNodeQ);
    setFilterParameter (filter->slopeParam, node.filterNodeSlope);
    setFilterParameter (filter->gainParam, node.filterNodeGain);
}

void AlgorithmicReverb::allocateScratch()
{
    // Groups whose buffers are never in use at the same time share them, so that a block touches
    // few of them, and warm. A group's buffers live while it runs; a group inside a Parallel group
    // (a chain of lanes) keeps its own for as long as that parent runs. Two groups may share when
    // neither lifetime lies within the other's.
    const auto owner = [this] (int g)
    {
        // A group directly inside a non-Series group lives as long as that parent, so it is
        // treated as the parent when comparing lifetimes; siblings in a Parallel group then share
        // an owner and never share a slot.
        const auto parent = nodes[(size_t) g].parent;
        return juce::isPositiveAndBelow (parent, (int) nodes.size()) && nodes[(size_t) parent].type == Group
                       && nodes[(size_t) parent].routing != Series
                   ? parent : g;
    };

    const auto isWithin = [this] (int inner, int outer)
    {
        // Walks up parent links from inner; the depth bound ends the walk even if the links never
        // reach a negative index.
        for (int k = inner, depth = 0; k >= 0 && depth <= maximumDepth + 1; k = nodes[(size_t) k].parent, ++depth)
            if (k == outer)
                return true;

        return false;
    };

    // -1 marks nodes without a slot; only groups get one.
    std::vector<int> groupSlots (nodes.size(), -1);
    int slots = 0;

    for (size_t i = 0; i < nodes.size(); ++i)
    {
        nodeStates[i].scratchOffset = -1;

        if (nodes[i].type != Group)
            continue;

        // Marks the slots of earlier groups whose lifetime nests with this one's; those cannot be
        // shared.
        std::vector<bool> taken ((size_t) slots, false);
        const auto o = owner ((int) i);

        for (size_t k = 0; k < i; ++k)
        {
            if (groupSlots[k] < 0)
                continue;

            const auto other = owner ((int) k);

            if (isWithin (o, other) || isWithin (other, o))
                taken[(size_t) groupSlots[k]] = true;
        }

        // The first free slot, or a new one at index slots when all are taken. For a Series root
        // holding Series groups B then C: root takes 0, B takes 1 (it lies within root), and C
        // reuses 1, since B and C do not nest.
        auto slot = (int) (std::find (taken.begin(), taken.end(), false) - taken.begin());
        slots = juce::jmax (slots, slot + 1);
        groupSlots[i] = slot;
        // Each slot is groupScratchBuffers buffers of chunkSize floats.
        nodeStates[i].scratchOffset = groupScratchBuffers * chunkSize * slot;
    }

    const auto size = (size_t) (groupScratchBuffers * chunkSize * slots);

    // assign also zeroes it, and only happens when the size changes.
    if (scratch.size() != size)
        scratch.assign (size, 0.0f);

    int delays = 0;

    // Delays get consecutive chunkSize strides in laneScratch in node order: the third delay
    // starts at 2 × chunkSize; other nodes get -1.
    for (size_t i = 0; i < nodes.size(); ++i)
        nodeStates[i].laneOffset = nodes[i].type == Delay ? chunkSize * delays++ : -1;

    // One entry per delay plus lanesPerBatch more.
    const auto lanes = (size_t) (delays + lanesPerBatch);
    laneScratch.assign ((size_t) (chunkSize * delays), 0.0f);
    lanePhases.assign (lanes, 0.0f);
    laneIncrements.assign (lanes, 0.0f);
    laneDraws.clear();
    laneDraws.reserve (lanes * (size_t) chunkSize);
    laneNodes.assign (lanes, 0);
    laneInputs.assign (lanes, nullptr);
    laneOutputs.assign (lanes, nullptr);
    laneDummy.assign ((size_t) (2 * chunkSize + laneDummyRingLength), 0.0f);
    laneRamps.assign ((size_t) (2 * lanesPerBatch * chunkSize), 0.0f);
    // chunkSize floats for each pending change the current capacity holds, plus 8.
    rampValues.assign ((pendingChanges.capacity() + 8) * (size_t) chunkSize, 0.0f);
    rampCopies.clear();
    rampCopies.reserve (pendingChanges.capacity() + 8);
    laneChildren.reserve (nodes.size());
    lanePlanStart.resize (nodes.size());
    lanePlanCount.resize (nodes.size());
    planLanes();
}

int AlgorithmicReverb::ringLengthFor (int index) const
{
    // Room for the longest delay and modulation depth any mapper could set.
    const auto longest = (int) std::ceil (2.1 * sampleRate);
    const auto& node = nodes[(size_t) index];

    // A mapper can move these fields while the audio runs, so the ring is made long enough for any
    // value up front.
    if (mappers.count ({ index, (int) delayLengthMS }) != 0 || mappers.count ({ index, (int) lfoDepthMS }) != 0)
        return longest;

    // A delay no mapper can move gets a ring just longer than its longest read: the samples it
    // reads are the same, and a block touches far less memory than a ring of the longest delay,
    // which matters once the caches have gone cold between blocks.
    const auto reach = node.delayLengthSamples + (node.lfoShape != LfoOff ? std::abs (node.lfoDepthSamples) : 0.0f);

    // Written as a negated comparison so a NaN reach also gets the longest ring.
    if (! (reach < (float) longest))
        return longest;

    // A negative length (a malformed document) reads nothing beyond the smallest ring. A modulated
    // read reaches a few samples past its delay.
    const auto beyond = modulatedReadReach() + 3;
    // With a reach of 480.4 samples the ring is 481 plus beyond, but never shorter than
    // shortestModulatedDelay() + beyond + 1 nor longer than longest (100800 samples at 48000 Hz).
    return juce::jlimit (shortestModulatedDelay() + beyond + 1, longest, (int) std::ceil (std::max (reach, 0.0f)) + beyond);
}

//==============================================================================
void AlgorithmicReverb::reset()
{
    const ScopedParentLock lock (*this);

    // Reseeding makes every reset draw the same sequence, so a reset node starts with the same
    // phases each time.
    random.setSeed (randomSeed);

    for (size_t i = 0; i < nodes.size(); ++i)
    {
        auto& state = nodeStates[i];

        if (nodes[i].type == Delay)
        {
            const auto ringLength = ringLengthFor ((int) i);

            // Normally sized by preparation already; reused and cleared so that a reset on the
            // audio thread allocates nothing.
            if ((int) state.buffer.size() != ringLength)
                state.buffer.assign ((size_t) ringLength, 0.0f);
            else
                std::fill (state.buffer.begin(), state.buffer.end(), 0.0f);

            state.ring = state.buffer.data();
            state.bufferLength = ringLength;
            updateDelayReadPosition ((int) i);
        }

        state.writeIndex = 0;
        state.damping[0] = state.damping[1] = 0.0f;
        state.dampingInput[0] = state.dampingInput[1] = 0.0f;
        state.feedback[0] = state.feedback[1] = 0.0f;
        // Phase in [0, 1); the start and end points in [-1, 1).
        state.lfoPhase = random.nextFloat();
        state.lfoStart = 2.0f * random.nextFloat() - 1.0f;
        state.lfoEnd = 2.0f * random.nextFloat() - 1.0f;

        if (state.filter != nullptr)
            state.filter->reset();
    }

    // After every starting phase, so that they stay what they were before the delays had sources
    // of their own.
    for (auto& state : nodeStates)
        state.random.setSeed (random.nextInt64());

    // Ramps still running jump to their targets first, so the programs are compiled from the final
    // field values.
    completePendingChanges();
    compilePrograms();
}

void AlgorithmicReverb::completePendingChanges()
{
    for (auto& change : pendingChanges)
    {
        // Writes the target straight into the node, then recomputes what depends on it.
        nodes[(size_t) change.nodeIndex].field (change.field) = change.target;
        applyNodeField (change.nodeIndex, change.field);
    }

    pendingChanges.clear();
}

//==============================================================================
void AlgorithmicReverb::parameterValueChanged (int parameterIndex, float)
{
    // Taken because the fields changed here are read by the audio path under the same lock.
    const ScopedParentLock lock (*this);

    if (parameterIndex == muteParam->getParameterIndex())
    {
        muted = muteParam->get();
    }
    else if (parameterIndex == smoothingTimeParam->getParameterIndex())
    {
        smoothingLength = juce::roundToInt (smoothingTimeParam->get() * samplesPerMs);
    }
    else if (parameterIndex == smoothingResolutionParam->getParameterIndex())
    {
        smoothingResolution = juce::jmax (1, smoothingResolutionParam->get());
        // The counter restarts so the new resolution counts from zero.
        smoothingCounter = 0;
    }
}

//==============================================================================
void AlgorithmicReverb::updateNodeField (int index, int field)
{
    // The locked entry point; applyNodeField itself takes no lock, for callers already holding it
    // (prepareNodes, completePendingChanges).
    const ScopedParentLock lock (*this);
    applyNodeField (index, field);
}

void AlgorithmicReverb::applyNodeField (int index, int field)
{
    // An out-of-range index is ignored.
    if (! juce::isPositiveAndBelow (index, (int) nodes.size()))
        return;

    auto& node = nodes[(size_t) index];

    switch (field)
    {
        case enableField:
        case routingField:
            // Enabling and routing change which nodes run and in what order, so the programs are
            // rebuilt.
            compilePrograms();
            break;

        case feedbackGain:
        {
            const auto hasFeedback = ! approximatelyEqual (node.feedbackGain, 0.0f);

            // Programs are rebuilt only when feedback switches on or off: 0.5 to 0.3 rebuilds
            // nothing, 0.3 to 0 does.
            if (hasFeedback != node.hasFeedback)
            {
                node.hasFeedback = hasFeedback;
                compilePrograms();
            }
            break;
        }

        case lpfCutoff:
            // Uses the damping design made for the prepared rate.
            node.dampingCoefficient = dampingDesign.coefficientFor ((double) node.lpfCutoff);
            break;

        case delayLengthMS:
        case delayLengthRoundToSampleField:
        {
            auto samples = node.delayLengthMS * samplesPerMs;

            // With rounding, 10.01 ms at 48000 Hz gives 480.48 samples, which becomes 480.
            if (node.delayLengthRoundToSample)
                samples = std::round (samples);

            node.delayLengthSamples = samples;
            updateDelayReadPosition (index);
            break;
        }

        case lfoPeriodMS:
            updateLfoIncrement (index);
            break;

        case lfoDepthMS:
            // 2 ms at 48000 Hz gives 96 samples.
            node.lfoDepthSamples = node.lfoDepthMS * samplesPerMs;
            break;

        case filterNodeTypeField:
        case filterNodeCutoff:
        case filterNodeSlope:
        case filterNodeQ:
        case filterNodeGain:
            // Does nothing for a node without a filter.
            configureFilter (index);
            break;

        default:
            break;
    }
}

} // namespace qzfx
