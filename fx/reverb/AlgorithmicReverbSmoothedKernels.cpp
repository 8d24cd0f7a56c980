// The kernels while mapped fields are smoothed: stretches between the smoothing steps, or, where
// every moving field can ramp, whole stretches with each field's value at every sample.

#include "fx/reverb/AlgorithmicReverb.h"

#include <algorithm>

namespace qzfx
{

const float** AlgorithmicReverb::rampFor (int i, NodeField field) noexcept
{
    auto& state = nodeStates[(size_t) i];

    switch (field)
    {
        case inputGain:         return &state.rampInputGain;
        case preFeedbackGain:   return &state.rampPreFeedbackGain;
        case outputGain:        return &state.rampOutputGain;
        case feedbackGain:      return &state.rampFeedbackGain;
        case lpfCutoff:         return &state.rampDamping;

        // Fields that change step by step, or not at all while audio runs.
        case feedforwardGain:
        case feedbackWidth:
        case delayLengthMS:
        case lfoPeriodMS:
        case lfoDepthMS:
        case filterNodeCutoff:
        case filterNodeSlope:
        case filterNodeQ:
        case filterNodeGain:
        case numMappedFields:
        case routingField:
        case delayLengthRoundToSampleField:
        case filterNodeTypeField:
            break;
    }

    return nullptr;
}

bool AlgorithmicReverb::pendingChangesCanRamp() const noexcept
{
    // The kernels take per-sample values of a Group's input, pre-feedback and output gains and
    // of the feedback gain and damping of a delay that runs in a lane; other changes go step by
    // step.
    if (nodes[0].hasFeedback || pendingChanges.size() * (size_t) chunkSize > rampValues.size())
        return false;

    int readyBank = -1;    // the lanes of a bank's delays are checked once

    for (const auto& change : pendingChanges)
    {
        if (change.countdown <= 0)
            continue;

        const auto i = change.nodeIndex;
        const auto& node = nodes[(size_t) i];

        if (node.type == Group)
        {
            if (change.field != inputGain && change.field != preFeedbackGain && change.field != outputGain)
                return false;
            continue;
        }

        if (node.type != Delay || (change.field != feedbackGain && change.field != lpfCutoff))
            return false;

        const auto bank = nodeStates[(size_t) i].laneGroup;

        if (bank >= 0 && bank == readyBank)
            continue;

        if (bank < 0 || ! nodes[(size_t) bank].enable || ! groupLanesReady (bank))
            return false;

        // The bank's lanes run only where the kernels reach them.
        int depth = 0;
        for (auto p = nodes[(size_t) bank].parent; p >= 0 && depth <= maximumDepth; p = nodes[(size_t) p].parent)
            ++depth;

        if (depth + 2 > maximumDepth)
            return false;

        readyBank = bank;
    }

    return true;
}

void AlgorithmicReverb::runRampedKernels (float* left, float* right, int n) noexcept
{
    // The smoothing steps of the whole stretch first, as the root's program would make them at
    // each sample, keeping every moving field's value at each sample; then the kernels run the
    // stretch with those values.
    rampCopies.clear();

    for (const auto& change : pendingChanges)
    {
        auto* ramp = rampFor (change.nodeIndex, change.field);

        if (change.countdown <= 0 || ramp == nullptr || rampCopies.size() >= rampCopies.capacity())
            continue;

        auto* values = rampValues.data() + (size_t) chunkSize * rampCopies.size();
        auto& node = nodes[(size_t) change.nodeIndex];
        rampCopies.push_back ({ values, change.field == lpfCutoff ? &node.dampingCoefficient : &node.field (change.field) });
        *ramp = values;
    }

    // Values change only at the samples where a step falls (smoothingStep steps when its
    // counter is below 2); each value is kept from one such sample until the next.
    int held = 0;

    for (int k = 0; k < n; ++k)
    {
        const auto steps = smoothingCounter < 2;
        smoothingStep();

        if (k > 0 && ! steps)
            continue;

        for (const auto& copy : rampCopies)
        {
            if (k > held + 1)
                std::fill (copy.first + held + 1, copy.first + k, copy.first[held]);

            copy.first[k] = *copy.second;
        }

        held = k;
    }

    for (const auto& copy : rampCopies)
        std::fill (copy.first + held + 1, copy.first + n, copy.first[held]);

    mirrorProgramState = true;
    rampsBound = ! rampCopies.empty();
    processGroupKernel (0, left, right, n, 0);
    mirrorProgramState = false;
    rampsBound = false;

    for (const auto& change : pendingChanges)
        if (auto* ramp = rampFor (change.nodeIndex, change.field))
            *ramp = nullptr;
}

void AlgorithmicReverb::processSmoothedKernels (float* left, float* right, int n) noexcept
{
    for (int s = 0; s < n;)
    {
        if (! feedbackGroups && programs[0].valid && registers.size() >= 2 && pendingChangesCanRamp())
        {
            runRampedKernels (left + s, right + s, n - s);
            return;
        }

        // The root's program makes a smoothing step at every sample; between the steps that move
        // fields, the network runs through the kernels.
        smoothingStep();

        if (feedbackGroups || ! programs[0].valid || registers.size() < 2)
        {
            // A step gave a group feedback: the rest of the chunk runs as the program.
            if (programs[0].valid && registers.size() >= 2)
            {
                registers[0] = left[s];
                registers[1] = right[s];
                runProgram (programs[0]);
                left[s] = registers[0];
                right[s] = registers[1];
            }
            else
            {
                left[s] = right[s] = 0.0f;
            }

            processGroupProgram (0, left + s + 1, right + s + 1, n - s - 1);
            return;
        }

        const auto length = 1 + juce::jmin (n - s - 1, juce::jmax (0, smoothingCounter - 1));
        smoothingCounter -= length - 1;

        mirrorProgramState = true;
        processGroupKernel (0, left + s, right + s, length, 0);
        mirrorProgramState = false;
        s += length;
    }
}

} // namespace qzfx
