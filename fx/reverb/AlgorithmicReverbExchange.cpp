// A network read and prepared beside the running one, then exchanged with it.

#include "fx/reverb/AlgorithmicReverb.h"

#include <utility>

namespace qzfx
{

// Builds a new reverb beside this one and returns it for adoptNetwork. It copies this reverb's
// settings and the values of five parameters, then loads the document into it. Mappers created
// during the load bind to this reverb's mapper parent, or else to its parent processor, so they
// read the same sources as the running network.
std::unique_ptr<AlgorithmicReverb> AlgorithmicReverb::prepareNetwork (const juce::XmlElement& document)
{
    auto prepared = std::make_unique<AlgorithmicReverb>();

    {
        // The lock is held only while this reverb's settings are read; the document is loaded
        // after it is released.
        const ScopedParentLock lock (*this);

        // No parent: nothing the prepared reverb does takes the processing lock but its mappers.
        prepared->setParentProcessor (nullptr, false, getSourceSet());
        prepared->mapperParent = mapperParent != nullptr ? mapperParent : getParentProcessor();
        prepared->randomSeed = randomSeed;
        prepared->referenceProcessing = referenceProcessing;
        prepared->setWideLanes (wideLanes);
        prepared->sampleRate = sampleRate;
        prepared->samplesPerMs = samplesPerMs;
        prepared->dampingDesign = dampingDesign;
        prepared->blockSize = blockSize;

        // Each parameter's current normalised value is written into the prepared reverb's
        // parameter list at this reverb's index for that parameter, so the new network starts with
        // the same mute and smoothing settings.
        for (auto* parameter : std::initializer_list<juce::AudioProcessorParameter*> { muteParam, autoMuteParam, autoMuteThresholdParam,
                                                                                       smoothingTimeParam, smoothingResolutionParam })
        {
            const auto index = parameter->getParameterIndex();
            prepared->getParameters()[index]->setValueNotifyingHost (parameter->getValue());
        }
    }

    // While this is set, MapperTarget::setValue drops calls from every thread but this one. Only
    // the load writes the prepared network's fields, and source changes from elsewhere are picked
    // up by the update calls in adoptNetwork. It is cleared after loading so that later calls go
    // through.
    prepared->preparingThread = juce::Thread::getCurrentThreadId();
    prepared->loadNetwork (document);
    prepared->preparingThread = nullptr;
    return prepared;
}

// Exchanges the network, its compiled programs, scratch buffers, mappers and smoothing state with
// the prepared reverb under one lock. Sample rate, block size and the other settings copied in
// prepareNetwork are not exchanged. Afterwards, prepared holds the old network.
void AlgorithmicReverb::adoptNetwork (AlgorithmicReverb& prepared)
{
    const ScopedParentLock lock (*this);

    notifyNetworkListeners ([] (Listener& l) { l.networkWillChange(); });

    using std::swap;
    swap (random, prepared.random);
    swap (nodes, prepared.nodes);
    swap (nodeStates, prepared.nodeStates);
    swap (programs, prepared.programs);
    swap (programOps, prepared.programOps);
    swap (registers, prepared.registers);
    swap (compileContext, prepared.compileContext);
    swap (mappers, prepared.mappers);
    swap (smoothingLength, prepared.smoothingLength);
    swap (smoothingResolution, prepared.smoothingResolution);
    swap (smoothingCounter, prepared.smoothingCounter);
    swap (pendingChanges, prepared.pendingChanges);
    swap (scratch, prepared.scratch);
    swap (monoScratch, prepared.monoScratch);
    swap (feedbackGroups, prepared.feedbackGroups);
    swap (mirrorProgramState, prepared.mirrorProgramState);
    swap (rampsBound, prepared.rampsBound);
    swap (kernelInput, prepared.kernelInput);
    swap (kernelReads, prepared.kernelReads);
    swap (kernelWrites, prepared.kernelWrites);
    swap (kernelFractions, prepared.kernelFractions);
    swap (kernelPhases, prepared.kernelPhases);
    swap (kernelStarts, prepared.kernelStarts);
    swap (kernelEnds, prepared.kernelEnds);
    swap (kernelWholes, prepared.kernelWholes);
    swap (laneChildren, prepared.laneChildren);
    swap (lanePlanStart, prepared.lanePlanStart);
    swap (lanePlanCount, prepared.lanePlanCount);
    swap (laneScratch, prepared.laneScratch);
    swap (lanePhases, prepared.lanePhases);
    swap (laneIncrements, prepared.laneIncrements);
    swap (laneDraws, prepared.laneDraws);
    swap (laneNodes, prepared.laneNodes);
    swap (laneInputs, prepared.laneInputs);
    swap (laneOutputs, prepared.laneOutputs);
    swap (laneDummy, prepared.laneDummy);
    swap (laneRamps, prepared.laneRamps);
    swap (rampValues, prepared.rampValues);
    swap (rampCopies, prepared.rampCopies);

    // The mappers swapped in still name the prepared reverb as their owner. Retargeting them makes
    // their getValue and setValue lock and write this reverb.
    for (auto& entry : mappers)
        static_cast<MapperTarget&> (entry.second->getTarget()).setOwner (*this);

    // The old network's mappers go under the lock, so that no source change reaches them once
    // it is released.
    prepared.mappers.clear();

    // Source changes made while the network was prepared.
    for (auto& entry : mappers)
        entry.second->update();

    notifyNetworkListeners ([] (Listener& l) { l.networkChanged(); });
    notifyNetworkListeners ([] (Listener& l) { l.nodeValuesChanged(); });
}

} // namespace qzfx
