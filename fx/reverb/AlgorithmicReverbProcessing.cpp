// The reverb's audio path: block-mode groups, the per-sample programs of groups with feedback
// (compiled in AlgorithmicReverbPrograms.cpp), the delay lines, smoothing of mapped fields and
// auto-mute.

#include "fx/core/ApproximatelyEqual.h"
#include "fx/core/HotPath.h"
#include "fx/core/LagrangeWeights.h"
#include "fx/reverb/AlgorithmicReverb.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qzfx
{

namespace
{
    // Scales both channels in place by one gain. The callers pass a real right pointer even for
    // mono input, because processBlock substitutes monoScratch for the missing channel.
    inline void multiply (float* left, float* right, float gain, int n) noexcept
    {
        juce::FloatVectorOperations::multiply (left, gain, n);
        juce::FloatVectorOperations::multiply (right, gain, n);
    }
} // namespace

//==============================================================================
inline float AlgorithmicReverb::dampingFilter (int filterType, float c, float& lastOutput, float& lastInput, float x) const noexcept
{
    // Any filter type other than DampingLPF or DampingHPF returns x unchanged and leaves lastInput
    // and lastOutput untouched. The high-pass is the input minus the low-pass output, so both
    // types share one state pair.
    if (filterType != DampingLPF && filterType != DampingHPF)
        return x;

    // Both feed-forward weights of dampingDesign are scaled by 1 - c, and c goes to the low-pass
    // as its recursive coefficient.
    const auto oneMinusC = 1.0f - c;
    const auto y = AlgorithmicReverbDamping::lowPass (oneMinusC * dampingDesign.now, oneMinusC * dampingDesign.before, c, x, lastInput, lastOutput);
    lastInput = x;
    lastOutput = y;
    return filterType == DampingLPF ? y : x - y;
}

// Splits the node's fractional delay length into the rounded-up whole part and the remainder, for
// the unmodulated reads in runDelay. For example, a delay of 10.25 gives delayWhole 11 and
// delayFraction 0.75, and 10.0 gives 10 and 0.
void AlgorithmicReverb::updateDelayReadPosition (int i) noexcept
{
    auto& state = nodeStates[(size_t) i];
    auto d = nodes[(size_t) i].delayLengthSamples;
    // This is at least 3 even for rings of two or three samples; runDelay never reads rings of
    // four or fewer samples, so the value only keeps the clamp below well-formed.
    const auto maxDelay = (float) juce::jmax (3, state.bufferLength - 1);

    // The read stays inside the ring: at least 3 samples back, so that the four interpolation
    // points are all written, and at most the whole ring but the sample about to be written.
    d = d >= 3.0f ? (d <= maxDelay ? d : maxDelay) : 3.0f; // also turns NaN into 3

    // Rounds up by hand: truncate, then step up if anything was cut off. The fraction stays in [0,
    // 1).
    auto whole = (int) d;
    if ((float) whole < d)
        ++whole;

    state.delayWhole = whole;
    state.delayFraction = (float) whole - d;
}

// Runs one sample through a mono Delay node in a fixed order: read, damp the read, write input
// plus feedback, then mix the output. The LFO phase and the write index advance once per call, so
// each call consumes one sample of time.
forcedinline float AlgorithmicReverb::runDelay (const Node& node, NodeState& state, float x) noexcept
{
    const auto xIn = x * node.inputGain;
    const auto length = state.bufferLength;
    float y = 0.0f;

    // Rings of four or fewer samples are neither read nor written. y stays zero, and only the
    // feed-forward part of the input reaches the output.
    if (length > 4)
    {
        auto whole = state.delayWhole;
        auto f = state.delayFraction;
        auto sinc = false;

        // Modulation is on only when a shape is set and both depth and increment are positive.
        // Otherwise the whole and fraction precomputed by updateDelayReadPosition are used as they
        // are.
        if (node.lfoShape != LfoOff && node.lfoDepthSamples > 0 && state.lfoIncrement > 0)
        {
            state.lfoPhase += state.lfoIncrement;

            // Each wrap of the phase starts a new random-linear segment: the old end becomes the
            // start, and a new end is drawn in [-1, 1).
            if (state.lfoPhase > 1.0f)
            {
                state.lfoPhase -= 1.0f;

                // A phase still above 1 after one subtraction means the increment exceeds a whole
                // period; floor drops the extra periods.
                if (state.lfoPhase > 1.0f) // a period shorter than a sample
                    state.lfoPhase -= std::floor (state.lfoPhase);

                state.lfoStart = state.lfoEnd;
                state.lfoEnd = 2.0f * state.random.nextFloat() - 1.0f;
            }

            float m = 0.0f;

            // Any other shape leaves m at zero, so the read sits at the nominal delay.
            if (node.lfoShape == Sine)
                m = sineOfCycle (state.lfoPhase);
            else if (node.lfoShape == RandomLinear)
                m = state.lfoStart * (1.0f - state.lfoPhase) + state.lfoEnd * state.lfoPhase;

            auto d = node.delayLengthSamples + m * node.lfoDepthSamples;
            const auto maxDelay = (float) (length - modulatedReadReach());
            const auto minDelay = (float) shortestModulatedDelay();
            // The modulated delay is kept between shortestModulatedDelay() and the ring length
            // less modulatedReadReach(). The sinc reads are chosen only on this path; unmodulated
            // reads always use the four-point Lagrange read.
            d = d >= minDelay ? (d <= maxDelay ? d : maxDelay) : minDelay; // also turns NaN into the shortest
            sinc = usesSincReads();

            whole = (int) d;
            if ((float) whole < d)
                ++whole;

            f = (float) whole - d;
        }

        // The read lies f past the sample written whole samples ago: between the points s2 and
        // s3 of the four from base on, or the sixth and seventh of the windowed sinc's twelve.
        const auto* buffer = state.ring;
        const auto p = state.writeIndex;

        if (sinc)
        {
            // The sinc window starts reachBeyondDelay samples before the whole-delay point and is
            // wrapped back into the ring once.
            auto at = p - SincReads::reachBeyondDelay - whole;
            if (at < 0)
                at += length;

            // With no fractional part, the single sample at the delay point is read directly.
            if (f <= std::numeric_limits<float>::min())
            {
                auto i = at + SincReads::reachBeyondDelay;
                y = buffer[i < length ? i : i - length];
            }
            else
            {
                float s[SincReads::taps];

                for (int k = 0; k < SincReads::taps; ++k, ++at)
                    s[k] = buffer[at < length ? at : at - length];

                y = SincReads::read (f, s);
            }
        }
        else
        {
            // Example: with writeIndex 1, whole 3 and a 16-sample ring, base wraps to 13 and the
            // points are 13, 14, 15 and 0. Because whole is at least 3, the last point is at most
            // the sample written on the previous call.
            auto base = p - 1 - whole;
            if (base < 0)
                base += length;

            auto i2 = base + 1; if (i2 >= length) i2 -= length;

            if (f <= std::numeric_limits<float>::min())
            {
                // A zero fraction reads the sample written exactly whole samples ago.
                y = buffer[i2];
            }
            else
            {
                auto i3 = base + 2; if (i3 >= length) i3 -= length;
                auto i4 = base + 3; if (i4 >= length) i4 -= length;
                y = LagrangeWeights<float>::centred (f).interpolateAll (buffer[base], buffer[i2], buffer[i3], buffer[i4]);
            }
        }
    }

    // The feedback is this sample's read, so that the loop is exactly the delay long and a
    // delay with feed-forward -g and feedback g is a true all-pass.
    const auto yPre = y * node.preFeedbackGain;
    // A delay is mono, so only the first damping state is used.
    const auto g = dampingFilter (node.filterType, node.dampingCoefficient, state.damping[0], state.dampingInput[0], yPre);
    state.feedback[0] = g;
    const auto w = xIn + node.feedbackGain * g;

    if (length > 4)
    {
        const auto p = state.writeIndex;
        // The write follows the read, so this sample's input can never be read back within the
        // same call.
        state.ring[p] = w;
        state.writeIndex = p + 1 < length ? p + 1 : 0;
    }

    // feedforwardPostFeedback picks w over the scaled input for the feed-forward term.
    // outputPostLPF picks the damped read over the undamped one.
    return (node.feedforwardGain * (node.feedforwardPostFeedback ? w : xIn) + (node.outputPostLPF ? g : yPre)) * node.outputGain;
}

// Advances node i's ring and LFO exactly as the audio path does. Nothing here checks i, so it must
// be a valid node index.
float AlgorithmicReverb::processDelaySample (int i, float x) noexcept
{
    return runDelay (nodes[(size_t) i], nodeStates[(size_t) i], x);
}

//==============================================================================
QZFX_HOT_PATH void AlgorithmicReverb::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedParentLock lock (*this);
    const juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    // Only the first two channels are processed; any others are left as they came in.
    const auto numChannels = juce::jmin (2, buffer.getNumChannels());

    if (numChannels == 0 || numSamples == 0)
        return;

    // While muted, the network is not run at all, so the delay lines keep their contents and do
    // not advance.
    if (muted)
    {
        for (int c = 0; c < numChannels; ++c)
            buffer.clear (c, 0, numSamples);
        return;
    }

    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    const auto rootRunsProgram = nodes[0].type == Group && nodes[0].enable && programs[0].valid;

    // For example, 300 samples with a chunkSize of 128 run as chunks of 128, 128 and 44.
    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const auto n = juce::jmin (chunkSize, numSamples - start);
        auto* l = left + start;
        // Mono input is run as a stereo pair, with the left samples copied into monoScratch. The
        // right result is then dropped, so monoScratch must hold at least chunkSize samples.
        auto* r = right != nullptr ? right + start : monoScratch.data();

        if (right == nullptr)
            std::copy (l, l + n, r);

        // A root that has no program (not a Group, or disabled) would never advance smoothed
        // changes; it is run sample by sample while they move instead.
        if (! pendingChanges.empty() && ! rootRunsProgram)
            runSmoothedSamples (l, r, n);
        else if (referenceProcessing || (! pendingChanges.empty() && (feedbackGroups || smoothingResolution < minimumKernelSmoothingResolution)))
            processNodeChunk (0, l, r, n, 0);
        else if (pendingChanges.empty())
            processNodeKernel (0, l, r, n, 0);
        else
            processSmoothedKernels (l, r, n);
    }

    if (autoMuteParam->get())
    {
        const auto threshold = autoMuteThresholdParam->get();
        int first = -1;

        // The scan stops at the first sample over the threshold on either channel.
        for (int s = 0; s < numSamples && first < 0; ++s)
        {
            // Non-finite output counts as above the threshold.
            if (! (std::abs (left[s]) <= threshold) || (right != nullptr && ! (std::abs (right[s]) <= threshold)))
                first = s;
        }

        if (first >= 0)
        {
            // The mute parameter is set, and its listeners notified, only if it is not already on.
            if (! muteParam->get())
            {
                auto* mute = static_cast<juce::AudioProcessorParameter*> (muteParam);
                mute->setValue (1.0f);
                mute->sendValueChangedMessageToListeners (1.0f);
            }

            // Only the output from the first offending sample onward is cleared; earlier samples
            // pass.
            for (int c = 0; c < numChannels; ++c)
                buffer.clear (c, first, numSamples - first);

            // The runaway lives on in the delay lines and feedback paths; clearing them means
            // that turning "mute" off starts from silence instead of the same blow-up.
            reset();
        }
    }

    // Finished changes are removed only once the whole block has run. The walk goes backwards so
    // that each erase leaves the unvisited indices unchanged.
    for (auto i = (int) pendingChanges.size(); --i >= 0;)
        if (pendingChanges[(size_t) i].countdown < 1)
            pendingChanges.erase (pendingChanges.begin() + i);
}

// Runs one node and its subtree on a buffer of at least two channels. The node's depth is counted
// from its parent links so that the maximumDepth limit applies as it would inside the tree walk;
// the count stops once it passes maximumDepth.
void AlgorithmicReverb::processNode (int nodeIndex, juce::AudioBuffer<float>& buffer)
{
    const ScopedParentLock lock (*this);
    const juce::ScopedNoDenormals noDenormals;

    if (! juce::isPositiveAndBelow (nodeIndex, (int) nodes.size()) || buffer.getNumChannels() < 2)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    int depth = 0;
    for (auto p = nodes[(size_t) nodeIndex].parent; p >= 0 && depth <= maximumDepth; p = nodes[(size_t) p].parent)
        ++depth;

    for (int start = 0; start < buffer.getNumSamples(); start += chunkSize)
        processNodeChunk (nodeIndex, left + start, right + start, juce::jmin (chunkSize, buffer.getNumSamples() - start), depth);
}

// One smoothing step, then a one-sample chunk through the tree. This keeps smoothing moving when
// the root has no program to step it.
void AlgorithmicReverb::runSmoothedSamples (float* left, float* right, int numSamples) noexcept
{
    for (int s = 0; s < numSamples; ++s)
    {
        smoothingStep();
        processNodeChunk (0, left + s, right + s, 1, 0);
    }
}

void AlgorithmicReverb::processNodeChunk (int i, float* left, float* right, int n, int depth) noexcept
{
    const auto& node = nodes[(size_t) i];

    // A disabled node outputs silence rather than passing its input on.
    if (! node.enable)
    {
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);
        return;
    }

    switch (node.type)
    {
        case Delay:
        {
            auto& state = nodeStates[(size_t) i];

            switch (node.delayChannel)
            {
                // Left and Right delays read one channel and zero the other. Mid feeds the average
                // of both channels and writes the same output to each. Any other channel value
                // gives silence.
                case Left:
                    for (int s = 0; s < n; ++s)
                    {
                        left[s] = runDelay (node, state, left[s]);
                        right[s] = 0.0f;
                    }
                    break;

                case Mid:
                    for (int s = 0; s < n; ++s)
                        left[s] = right[s] = runDelay (node, state, (left[s] + right[s]) * 0.5f);
                    break;

                case Right:
                    for (int s = 0; s < n; ++s)
                    {
                        right[s] = runDelay (node, state, right[s]);
                        left[s] = 0.0f;
                    }
                    break;

                default:
                    std::fill (left, left + n, 0.0f);
                    std::fill (right, right + n, 0.0f);
                    break;
            }
            break;
        }

        case Filter:
        {
            if (auto* filter = nodeStates[(size_t) i].filter.get())
                for (int s = 0; s < n; ++s)
                    filter->processSample (left[s], right[s]);
            break;
        }

        case Group:
        {
            // The per-sample program runs for a Group with feedback, or for the root while changes
            // are pending. Every other Group runs block by block.
            if (programs[(size_t) i].valid && (node.hasFeedback || (i == 0 && ! pendingChanges.empty())))
                processGroupProgram (i, left, right, n);
            else
                processGroupBlock (i, left, right, n, depth);
            break;
        }

        default:
            break; // a type processing does not know passes its input on
    }
}

// Applies input gain, keeps the feed-forward copy, runs the children, then applies pre-feedback
// gain, optional damping, the feed-forward sum and output gain. feedbackGain is never applied in
// this block path.
void AlgorithmicReverb::processGroupBlock (int i, float* left, float* right, int n, int depth) noexcept
{
    const auto& node = nodes[(size_t) i];
    auto& state = nodeStates[(size_t) i];

    // A group without scratch, or one too deep, returns and leaves the buffer as it came in, with
    // no gains applied.
    if (state.scratchOffset < 0 || depth > maximumDepth)
        return;

    const auto [inputLeft, inputRight, workLeft, workRight, feedforwardLeft, feedforwardRight] = groupScratch (i);

    multiply (left, right, node.inputGain, n);

    const auto hasFeedforward = ! approximatelyEqual (node.feedforwardGain, 0.0f);

    if (hasFeedforward)
    {
        // The feed-forward copy is taken after the input gain, so this path carries
        // feedforwardGain × inputGain × input.
        juce::FloatVectorOperations::multiply (feedforwardLeft, left, node.feedforwardGain, n);
        juce::FloatVectorOperations::multiply (feedforwardRight, right, node.feedforwardGain, n);
    }

    if (node.routing == Series)
    {
        for (auto c = node.firstChild; c >= 0; c = nodes[(size_t) c].nextSibling)
            if (nodes[(size_t) c].enable)
                processNodeChunk (c, left, right, n, depth + 1);
    }
    else
    {
        // In Parallel, each enabled child gets a fresh copy of the input and the results are
        // summed, so no enabled child means silence. In Series, no enabled child passes the scaled
        // input through.
        std::copy (left, left + n, inputLeft);
        std::copy (right, right + n, inputRight);
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);

        for (auto c = node.firstChild; c >= 0; c = nodes[(size_t) c].nextSibling)
        {
            if (! nodes[(size_t) c].enable)
                continue;

            std::copy (inputLeft, inputLeft + n, workLeft);
            std::copy (inputRight, inputRight + n, workRight);
            processNodeChunk (c, workLeft, workRight, n, depth + 1);
            juce::FloatVectorOperations::add (left, workLeft, n);
            juce::FloatVectorOperations::add (right, workRight, n);
        }
    }

    multiply (left, right, node.preFeedbackGain, n);

    if (node.outputPostLPF)
    {
        const auto c = node.dampingCoefficient;

        for (int s = 0; s < n; ++s)
        {
            left[s] = dampingFilter (node.filterType, c, state.damping[0], state.dampingInput[0], left[s]);
            right[s] = dampingFilter (node.filterType, c, state.damping[1], state.dampingInput[1], right[s]);
        }

        // The last damped sample of each channel is kept in feedback, the state that FeedbackIn
        // reads. This relies on n being at least 1.
        state.feedback[0] = left[n - 1];
        state.feedback[1] = right[n - 1];
    }

    if (hasFeedforward)
    {
        juce::FloatVectorOperations::add (left, feedforwardLeft, n);
        juce::FloatVectorOperations::add (right, feedforwardRight, n);
    }

    multiply (left, right, node.outputGain, n);
}

// For the root, one smoothing step runs before each sample. Registers 0 and 1 carry the stereo
// pair into and out of the program.
void AlgorithmicReverb::processGroupProgram (int i, float* left, float* right, int n) noexcept
{
    for (int s = 0; s < n; ++s)
    {
        if (i == 0)
            smoothingStep();

        const auto& range = programs[(size_t) i];

        // An invalid range or a register file smaller than one pair gives silence for that sample.
        if (! range.valid || registers.size() < 2)
        {
            left[s] = right[s] = 0.0f;
            continue;
        }

        registers[0] = left[s];
        registers[1] = right[s];
        runProgram (range);
        left[s] = registers[0];
        right[s] = registers[1];
    }
}

// Runs the ops in order. Each op reads its input pair, or zeros when it has none, and then writes
// or adds its result pair. The input, output and feedforward pointers point into registers and
// were bound when the programs were compiled.
void AlgorithmicReverb::runProgram (const ProgramRange& range) noexcept
{
    const auto* op = programOps.data() + range.start;
    const auto* const end = op + range.count;

    for (; op != end; ++op)
    {
        const auto xl = op->input != nullptr ? op->input[0] : 0.0f;
        const auto xr = op->input != nullptr ? op->input[1] : 0.0f;
        float yl = 0.0f, yr = 0.0f;

        switch (op->kind)
        {
            case ProgramOp::FeedbackIn:
            {
                const auto& node = nodes[(size_t) op->nodeIndex];
                const auto& state = nodeStates[(size_t) op->nodeIndex];
                const auto a = node.feedbackGain * state.feedback[0];
                const auto b = node.feedbackGain * state.feedback[1];
                // The width mixes the feedback around its mid. For example, with a = 0.4 and b =
                // 0.2, mid is 0.3 and side is -0.1. A width of 1 adds 0.4 left and 0.2 right, a
                // width of 0 adds 0.3 to both, and a width of -1 swaps the two.
                const auto mid = (a + b) * 0.5f;
                const auto side = b - mid;
                const auto inL = node.inputGain * xl;
                const auto inR = node.inputGain * xr;
                yl = inL + mid - node.feedbackWidth * side;
                yr = inR + mid + node.feedbackWidth * side;

                // The feed-forward register keeps either the sum with feedback or only the scaled
                // input, for the matching FeedbackOut.
                if (node.feedforwardPostFeedback)
                {
                    op->feedforward[0] = yl;
                    op->feedforward[1] = yr;
                }
                else
                {
                    op->feedforward[0] = inL;
                    op->feedforward[1] = inR;
                }
                break;
            }

            case ProgramOp::FeedbackOut:
            {
                const auto& node = nodes[(size_t) op->nodeIndex];
                auto& state = nodeStates[(size_t) op->nodeIndex];
                const auto pl = node.preFeedbackGain * xl;
                const auto pr = node.preFeedbackGain * xr;
                const auto gl = dampingFilter (node.filterType, node.dampingCoefficient, state.damping[0], state.dampingInput[0], pl);
                const auto gr = dampingFilter (node.filterType, node.dampingCoefficient, state.damping[1], state.dampingInput[1], pr);
                // The damped values stored here are what the next sample's FeedbackIn reads, so
                // the group's loop is one sample longer than its contents.
                state.feedback[0] = gl;
                state.feedback[1] = gr;
                yl = node.outputGain * (node.feedforwardGain * op->feedforward[0] + (node.outputPostLPF ? gl : pl));
                yr = node.outputGain * (node.feedforwardGain * op->feedforward[1] + (node.outputPostLPF ? gr : pr));
                break;
            }

            case ProgramOp::DelayLeaf:
            {
                const auto& node = nodes[(size_t) op->nodeIndex];
                auto& state = nodeStates[(size_t) op->nodeIndex];

                // A disabled delay outputs zeros. The unselected channel of a Left or Right delay
                // is also zero.
                if (! node.enable)
                    break;

                switch (node.delayChannel)
                {
                    case Left:  yl = runDelay (node, state, xl); break;
                    case Mid:   yl = yr = runDelay (node, state, (xl + xr) * 0.5f); break;
                    case Right: yr = runDelay (node, state, xr); break;
                    default:    break;
                }
                break;
            }

            case ProgramOp::FilterLeaf:
            {
                yl = xl;
                yr = xr;

                // A disabled filter node, or one with no filter object, passes its input on.
                if (nodes[(size_t) op->nodeIndex].enable)
                    if (auto* filter = nodeStates[(size_t) op->nodeIndex].filter.get())
                        filter->processSample (yl, yr);
                break;
            }

            case ProgramOp::PassLeaf:
                yl = xl;
                yr = xr;
                break;

            // Zero writes silence into the sum of a Parallel group with no enabled children.
            case ProgramOp::Zero:
            default:
                break;
        }

        // Parallel siblings after the first add into the shared sum instead of overwriting it.
        if (op->accumulate)
        {
            op->output[0] += yl;
            op->output[1] += yr;
        }
        else
        {
            op->output[0] = yl;
            op->output[1] = yr;
        }
    }
}

//==============================================================================
void AlgorithmicReverb::smoothingStep() noexcept
{
    // The counter drops on every call, but the changes move only when it was below 2 before the
    // drop, and it is then reset. For example, a resolution of 4 moves them on every fourth call.
    const auto before = smoothingCounter--;

    if (before >= 2)
        return;

    const auto perSample = smoothingLength > 0 ? 1.0f / (float) smoothingLength : 0.0f;

    for (size_t k = 0; k < pendingChanges.size(); ++k)
    {
        auto& change = pendingChanges[k];

        // Finished changes are skipped here and removed at the end of processBlock.
        if (change.countdown <= 0)
            continue;

        const auto was = change.countdown;
        change.countdown -= smoothingResolution;

        // The field snaps to its target when the countdown hits zero exactly, when less than one
        // step remained, or when there is no smoothing length.
        if (change.countdown == 0 || was < smoothingResolution || smoothingLength <= 0)
        {
            nodes[(size_t) change.nodeIndex].field (change.field) = change.target;
        }
        else
        {
            // Limited so that a smoothing time shortened midway cannot overshoot the start.
            const auto t = juce::jlimit (0.0f, 1.0f, (float) change.countdown * perSample);
            // Example: with a smoothing length of 100 and a countdown of 60 after the step, t is
            // 0.6 and the field becomes 0.6 × start + 0.4 × target.
            nodes[(size_t) change.nodeIndex].field (change.field) = t * change.start + (1.0f - t) * change.target;
        }

        // This runs after every write, whether the value was snapped or blended.
        applyNodeField (change.nodeIndex, change.field);
    }

    smoothingCounter = smoothingResolution;
}

} // namespace qzfx
