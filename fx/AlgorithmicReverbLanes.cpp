// The reverb's lanes: the modulated delays of a Parallel group (a bank of combs) run side by side,
// four to a vector, sample by sample, each lane with the arithmetic of the per-sample path
// (AlgorithmicReverbProcessing.cpp) operation for operation, so that they render the same samples.
// The modulation's random values are drawn node after node, each node's in sample order, as the
// per-sample path draws them, before the lanes run. Children that take no lane run afterwards,
// and every child's output is added to the group's sum in node order.

#include "fx/AlgorithmicReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qzfx
{

namespace
{
    // Four float lanes fill one 16-byte F4, so lanes run in batches of four, and lanePhases keeps
    // each batch as chunkSize samples of four interleaved floats.
    constexpr int lanesPerVector = 4;

    // GCC's and Clang's vector extensions: each operation works lane by lane with the same
    // single-precision arithmetic as the scalar code.
    typedef float F4 __attribute__ ((vector_size (16)));
    // Comparing two F4 values yields an I4 with -1 in each true lane and 0 in each false one;
    // select, selectInt and anyLane take masks of that form.
    typedef int I4 __attribute__ ((vector_size (16)));

    forcedinline F4 splat (float x) noexcept            { return F4 { x, x, x, x }; }
    forcedinline I4 splatInt (int x) noexcept           { return I4 { x, x, x, x }; }

    /** mask ? a : b, for masks of all ones or all zeros per lane. */
    forcedinline F4 select (I4 mask, F4 a, F4 b) noexcept
    {
        // The casts reinterpret the bits rather than convert the values, so each chosen float, NaN
        // included, passes through unchanged.
        return (F4) ((mask & (I4) a) | (~mask & (I4) b));
    }

    forcedinline I4 selectInt (I4 mask, I4 a, I4 b) noexcept
    {
        return (mask & a) | (~mask & b);
    }

    // Lets the loops take a scalar path only for the samples where at least one lane needs it,
    // such as a phase wrap or a ring read that crosses the end.
    forcedinline bool anyLane (I4 mask) noexcept
    {
        return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
    }

    // Builds a compare-style mask from per-lane flags gathered in scalar code, so that select can
    // apply them.
    forcedinline I4 laneMask (bool a, bool b, bool c, bool d) noexcept
    {
        return I4 { a ? -1 : 0, b ? -1 : 0, c ? -1 : 0, d ? -1 : 0 };
    }

    /** AlgorithmicReverb::sineOfCycle in every lane. */
    forcedinline F4 laneSineOfCycle (F4 x) noexcept
    {
        // The sine of 2π(0.5 − x) equals the sine of 2πx. Folding y into [-0.25, 0.25] keeps z
        // within ±π/2, where the odd Taylor series up to z⁹ is used. For example, x = 0.1 gives y
        // = 0.4, which folds to 0.1, so the result is sin(0.2π) ≈ 0.588.
        auto y = splat (0.5f) - x;
        y = select (y > splat (0.25f), splat (0.5f) - y, select (y < splat (-0.25f), splat (-0.5f) - y, y));

        const auto z = splat (juce::MathConstants<float>::twoPi) * y;
        const auto z2 = z * z;
        return z * (splat (1.0f) + z2 * (splat (-1.0f / 6.0f) + z2 * (splat (1.0f / 120.0f) + z2 * (splat (-1.0f / 5040.0f) + z2 * splat (1.0f / 362880.0f)))));
    }
} // namespace

//==============================================================================
bool AlgorithmicReverb::isLaneDelay (int i) const noexcept
{
    // A lane needs an enabled Delay with a Sine or RandomLinear shape and a delayChannel in [0,
    // 3). Any other child either runs through its kernel afterwards or, if it is the tail of a
    // chain, keeps the chain from taking a lane.
    const auto& node = nodes[(size_t) i];
    return node.type == Delay && node.enable && (node.lfoShape == Sine || node.lfoShape == RandomLinear)
        && juce::isPositiveAndBelow (node.delayChannel, 3);
}

// Tells whether a node, or any enabled node below it, uses the random generator. Disabled nodes
// never do, a Delay does whenever its shape is not LfoOff, and other node types besides groups
// never do.
bool AlgorithmicReverb::drawsRandomValues (int i, int depth) const noexcept
{
    const auto& node = nodes[(size_t) i];

    if (! node.enable)
        return false;

    if (node.type == Delay)
        return node.lfoShape != LfoOff;

    if (node.type != Group)
        return false;

    // Past maximumDepth the answer is true. This bounds the recursion and makes planLanes refuse
    // the group rather than plan it with draws it could not see.
    if (depth > maximumDepth)
        return true;

    for (auto c = node.firstChild; c >= 0; c = nodes[(size_t) c].nextSibling)
        if (drawsRandomValues (c, depth + 1))
            return true;

    return false;
}

void AlgorithmicReverb::planLanes()
{
    // Storage is reserved when the network is read or prepared: planning again while the audio
    // runs (an enable or a feedback gain moved) allocates nothing.
    laneChildren.clear();
    // Both arrays are indexed by node. Counts are zeroed so that every group without a plan reads
    // 0, while a stale start value is only read when its count is nonzero.
    lanePlanStart.resize (nodes.size());
    lanePlanCount.resize (nodes.size());
    std::fill (lanePlanCount.begin(), lanePlanCount.end(), 0);

    for (size_t g = 0; g < nodes.size(); ++g)
    {
        const auto& parallel = nodes[g];

        // Only an enabled group with routing other than Series and without feedback is planned, so
        // its children all take the same input and their outputs are simply summed.
        if (parallel.type != Group || parallel.routing == Series || parallel.hasFeedback || ! parallel.enable)
            continue;

        const auto start = (int) laneChildren.size();
        int lanes = 0;
        bool plannable = true;

        for (auto c = parallel.firstChild; c >= 0 && plannable; c = nodes[(size_t) c].nextSibling)
        {
            const auto& child = nodes[(size_t) c];

            if (! child.enable)
                continue;

            // A delay of -1 marks a child that runs through processNodeKernel after the lanes
            // rather than in one.
            LaneChild entry { c, -1 };

            if (isLaneDelay (c))
            {
                entry.delay = c;
            }
            else if (child.type == Group && child.routing == Series && ! child.hasFeedback)
            {
                // A chain: leaves that draw nothing, then a delay that takes a lane.
                int last = -1;
                // Only the enabled children are considered, and last ends as the final enabled
                // child.
                bool leaves = true;

                for (auto k = child.firstChild; k >= 0; k = nodes[(size_t) k].nextSibling)
                {
                    if (! nodes[(size_t) k].enable)
                        continue;

                    // Each child is tested only once a later enabled child arrives, so every child
                    // but the last must be a non-group that draws nothing. The last one is tested
                    // by isLaneDelay instead.
                    if (last >= 0)
                        leaves = leaves && nodes[(size_t) last].type != Group && ! drawsRandomValues (last, 0);

                    last = k;
                }

                // An empty chain leaves last at -1 and takes no lane, but it is still listed and
                // later runs as an ordinary child.
                if (leaves && last >= 0 && isLaneDelay (last))
                    entry.delay = last;
            }

            if (entry.delay < 0 && drawsRandomValues (c, 0))
                plannable = false;   // its draws would come after the lanes' draws

            lanes += entry.delay >= 0 ? 1 : 0;

            // Entries go only into capacity that was reserved in advance. A group that would need
            // more is dropped, and its entries are cut at 677.
            if (laneChildren.size() < laneChildren.capacity())
                laneChildren.push_back (entry);
            else
                plannable = false;
        }

        // A plan needs at least two lanes. Otherwise the group's entries are removed, so the next
        // group's entries start contiguously at the same place.
        if (plannable && lanes >= 2)
        {
            lanePlanStart[g] = start;
            lanePlanCount[g] = (int) laneChildren.size() - start;
        }
        else
        {
            laneChildren.resize ((size_t) start);
        }
    }
}

bool AlgorithmicReverb::groupLanesReady (int g) const noexcept
{
    // This guards both an out-of-range group index and a group without a plan.
    if ((size_t) g >= lanePlanCount.size() || lanePlanCount[(size_t) g] == 0)
        return false;

    const auto* entry = laneChildren.data() + lanePlanStart[(size_t) g];

    for (int k = 0; k < lanePlanCount[(size_t) g]; ++k)
    {
        const auto d = entry[k].delay;

        if (d < 0)
            continue;

        const auto& state = nodeStates[(size_t) d];

        // A lane needs more than four ring samples allocated to its stated length, so the four-tap
        // read, which wraps each index at most once, stays inside the ring. It also needs a
        // laneOffset slice, and a chain needs its group's scratchOffset.
        if (state.bufferLength <= 4 || (int) state.buffer.size() < state.bufferLength || state.laneOffset < 0
            || (entry[k].child != d && nodeStates[(size_t) entry[k].child].scratchOffset < 0))
            return false;
    }

    return true;
}

//==============================================================================
void AlgorithmicReverb::processGroupLanes (int g, const float* inputLeft, const float* inputRight, float* left, float* right,
                                           float* workLeft, float* workRight, int n, int depth) noexcept
{
    // Reads the plan that planLanes left for g. Its offsets are the ones that groupLanesReady
    // checks.
    const auto* entries = laneChildren.data() + lanePlanStart[(size_t) g];
    const auto count = lanePlanCount[(size_t) g];
    int lanes = 0;

    // First every lane's input: the group's input, or what a chain's leading nodes make of it.
    for (int k = 0; k < count; ++k)
    {
        const auto& entry = entries[k];

        if (entry.delay < 0)
            continue;

        const auto& delay = nodes[(size_t) entry.delay];
        const float* x = nullptr;
        float* y = nullptr;

        // A lone delay reads the group's input directly, Left from left and otherwise from right.
        // For Mid it reads an average in its own lane slice. Input and output may share a buffer
        // because runLanes reads sample s before it writes it.
        if (entry.child == entry.delay)
        {
            auto* out = laneScratch.data() + nodeStates[(size_t) entry.delay].laneOffset;
            x = delay.delayChannel == Left ? inputLeft : inputRight;

            if (delay.delayChannel == Mid)
            {
                // For example, L = 0.2 and R = 0.4 give a Mid input of 0.3.
                for (int s = 0; s < n; ++s)
                    out[s] = (inputLeft[s] + inputRight[s]) * 0.5f;
                x = out;
            }

            y = out;
        }
        else
        {
            // The chain works in its own group's input buffers, which a Series group leaves unused.
            auto* chainLeft = scratch.data() + nodeStates[(size_t) entry.child].scratchOffset;
            // Each scratch slot holds two halves of chunkSize floats, so n must not exceed
            // chunkSize.
            auto* chainRight = chainLeft + chunkSize;
            std::copy (inputLeft, inputLeft + n, chainLeft);
            std::copy (inputRight, inputRight + n, chainRight);

            // The chain's begin kernel and its leading enabled nodes, up to but not including the
            // lane's delay, run now on the chain buffers. The delay itself runs in runLanes, and
            // endGroupKernel closes the chain in the summing loop.
            beginGroupKernel (entry.child, chainLeft, chainRight, n);

            for (auto c = nodes[(size_t) entry.child].firstChild; c != entry.delay; c = nodes[(size_t) c].nextSibling)
                if (nodes[(size_t) c].enable)
                    processNodeKernel (c, chainLeft, chainRight, n, depth + 2);

            switch (delay.delayChannel)
            {
                // A one-channel delay clears the other half, and the lane reads and writes its own
                // half in place. Mid folds both halves into the left one, which the sum copies
                // back to the right at 805.
                case Left:  std::fill (chainRight, chainRight + n, 0.0f); y = chainLeft; x = chainLeft; break;
                case Right: std::fill (chainLeft, chainLeft + n, 0.0f); y = chainRight; x = chainRight; break;
                default:
                    for (int s = 0; s < n; ++s)
                        chainLeft[s] = (chainLeft[s] + chainRight[s]) * 0.5f;
                    x = y = chainLeft;
                    break;
            }
        }

        // Lanes are filled in entry order, which is node order. The draw loop relies on this so
        // that random values go node after node.
        laneNodes[(size_t) lanes] = entry.delay;
        laneInputs[(size_t) lanes] = x;
        laneOutputs[(size_t) lanes] = y;
        ++lanes;
    }

    // All of the group's lanes run together, and every draw of the lanes comes before any draw a
    // later non-lane child could make. This is why planLanes refuses such children.
    runLanes (lanes, n);

    // Then the sum, in node order.
    for (int k = 0; k < count; ++k)
    {
        const auto& entry = entries[k];

        if (entry.delay < 0)
        {
            // Each non-lane child works on its own fresh copy of the group's input and is summed
            // straight away, so the sum keeps node order.
            std::copy (inputLeft, inputLeft + n, workLeft);
            std::copy (inputRight, inputRight + n, workRight);
            processNodeKernel (entry.child, workLeft, workRight, n, depth + 1);
            juce::FloatVectorOperations::add (left, workLeft, n);
            juce::FloatVectorOperations::add (right, workRight, n);
            continue;
        }

        const auto channel = nodes[(size_t) entry.delay].delayChannel;

        if (entry.child == entry.delay)
        {
            const auto* out = laneScratch.data() + nodeStates[(size_t) entry.delay].laneOffset;

            // Left adds only to left, Right only to right, and Mid adds the same output to both
            // channels.
            if (channel != Right)
                juce::FloatVectorOperations::add (left, out, n);
            if (channel != Left)
                juce::FloatVectorOperations::add (right, out, n);
            continue;
        }

        auto* chainLeft = scratch.data() + nodeStates[(size_t) entry.child].scratchOffset;
        auto* chainRight = chainLeft + chunkSize;

        // Mid carried its result in the left half only, so the right half gets a copy before the
        // chain ends.
        if (channel == Mid)
            std::copy (chainLeft, chainLeft + n, chainRight);

        const auto& chain = nodes[(size_t) entry.child];
        // The flag is true unless |feedforwardGain| is at most the smallest normal float. Because
        // the test is a negated ≤, a NaN gain also gives true.
        endGroupKernel (entry.child, chainLeft, chainRight, n, ! (std::abs (chain.feedforwardGain) <= std::numeric_limits<float>::min()));
        juce::FloatVectorOperations::add (left, chainLeft, n);
        juce::FloatVectorOperations::add (right, chainRight, n);
    }
}

//==============================================================================
void AlgorithmicReverb::runLanes (int numLanes, int n) noexcept
{
    // This is a ceiling division: for example, 5 lanes make 2 batches, and the second batch uses
    // one lane.
    const auto batches = (numLanes + lanesPerVector - 1) / lanesPerVector;

    // The phases, batch by batch; a lane whose phase wraps notes where.
    laneDraws.clear();

    for (int b = 0; b < batches; ++b)
    {
        // Unused lanes keep a phase and an increment of 0, so they never wrap and never record a
        // draw.
        float phase[lanesPerVector] {}, increment[lanesPerVector] {};

        for (int j = 0; j < lanesPerVector; ++j)
        {
            const auto lane = b * lanesPerVector + j;

            if (lane >= numLanes)
                continue;

            const auto& node = nodes[(size_t) laneNodes[(size_t) lane]];
            const auto& state = nodeStates[(size_t) laneNodes[(size_t) lane]];
            phase[j] = state.lfoPhase;
            // An unmodulated lane, meaning one with depth or increment not above 0 (NaN included),
            // keeps a fixed phase and never draws.
            increment[j] = node.lfoDepthMS > 0 && state.lfoIncrement > 0 ? state.lfoIncrement : 0.0f;
        }

        F4 p, inc;
        std::memcpy (&p, phase, sizeof (p));
        std::memcpy (&inc, increment, sizeof (inc));
        auto* out = lanePhases.data() + (size_t) b * lanesPerVector * chunkSize;

        for (int s = 0; s < n; ++s)
        {
            // The phase advances before it is stored, and it wraps only when strictly above 1. For
            // example, 0.95 + 0.1 gives 1.05, which becomes 0.05, with a draw recorded at that
            // sample.
            p += inc;
            const auto wrapped = p > splat (1.0f);

            if (anyLane (wrapped))
            {
                for (int j = 0; j < lanesPerVector; ++j)
                {
                    if (wrapped[j] == 0)
                        continue;

                    auto q = p[j] - 1.0f;
                    if (q > 1.0f) // a period shorter than a sample
                        q -= std::floor (q);
                    p[j] = q;
                    // The draw's value is filled in after every batch's phases are known. The list
                    // is ordered by batch, then by sample, then by lane.
                    laneDraws.push_back ({ b * lanesPerVector + j, s, 0.0f });
                }
            }

            std::memcpy (out + s * lanesPerVector, &p, sizeof (p));
        }

        // Only used lanes write their final phase back.
        for (int j = 0; j < lanesPerVector; ++j)
            if (b * lanesPerVector + j < numLanes)
                nodeStates[(size_t) laneNodes[(size_t) (b * lanesPerVector + j)]].lfoPhase = p[j];
    }

    // The draws: node after node (lanes are in node order), each node's in sample order.
    for (int lane = 0; lane < numLanes; ++lane)
        for (auto& draw : laneDraws)
            if (draw.lane == lane)
                draw.value = 2.0f * random.nextFloat() - 1.0f;

    // The delays, sample by sample, four lanes at a time.
    size_t nextDraw = 0;

    // nextDraw walks the draw list once across all batches, since the list is in batch order.
    for (int b = 0; b < batches; ++b)
    {
        const int used = juce::jmin (lanesPerVector, numLanes - b * lanesPerVector);
        const Node* node[lanesPerVector];
        NodeState* state[lanesPerVector];
        const float* x[lanesPerVector];
        float* y[lanesPerVector];
        float* ring[lanesPerVector];

        float values[16][lanesPerVector] {};
        int lengths[lanesPerVector] {}, writes[lanesPerVector] {};
        bool sine[lanesPerVector] {}, randomLinear[lanesPerVector] {}, lpf[lanesPerVector] {}, hpf[lanesPerVector] {},
             postFeedback[lanesPerVector] {}, postLPF[lanesPerVector] {};

        for (int j = 0; j < lanesPerVector; ++j)
        {
            // Lanes past the last repeat the batch's first lane's reads but write nothing back.
            const auto lane = b * lanesPerVector + (j < used ? j : 0);
            const auto index = laneNodes[(size_t) lane];
            node[j] = &nodes[(size_t) index];
            state[j] = &nodeStates[(size_t) index];
            x[j] = laneInputs[(size_t) lane];
            // An unused lane gets a null output. The store and output loops stop at used, so that
            // null is never dereferenced.
            y[j] = j < used ? laneOutputs[(size_t) lane] : nullptr;
            ring[j] = state[j]->buffer.data();

            const auto& nd = *node[j];
            const auto& st = *state[j];
            // This is the same test as at 837, so an unmodulated lane gets a depth of zero and its
            // delay stays at its length.
            const auto modulated = nd.lfoDepthMS > 0 && st.lfoIncrement > 0;

            values[0][j] = nd.inputGain;
            values[1][j] = nd.feedbackGain;
            values[2][j] = nd.preFeedbackGain;
            values[3][j] = nd.feedforwardGain;
            values[4][j] = nd.outputGain;
            values[5][j] = nd.dampingCoefficient;
            values[6][j] = nd.delayLengthSamples;
            values[7][j] = modulated ? nd.lfoDepthMS : 0.0f;
            // The longest delay is one short of the ring length: for example, a length of 100
            // clamps delays to 99.
            values[8][j] = (float) (st.bufferLength - 1);
            values[9][j] = st.lfoStart;
            values[10][j] = st.lfoEnd;
            // Only the first element of each of the feedback and damping states is used by the
            // lanes.
            values[11][j] = st.feedback[0];
            values[12][j] = st.damping[0];
            lengths[j] = st.bufferLength;
            writes[j] = st.writeIndex;
            sine[j] = modulated && nd.lfoShape == Sine;
            randomLinear[j] = modulated && nd.lfoShape == RandomLinear;
            lpf[j] = nd.filterType == DampingLPF;
            hpf[j] = nd.filterType == DampingHPF;
            postFeedback[j] = nd.feedforwardPostFeedback;
            postLPF[j] = nd.outputPostLPF;
        }

        // memcpy loads one row of the table as an F4 without type punning through pointers.
        const auto load = [&values] (int k) { F4 v; std::memcpy (&v, values[k], sizeof (v)); return v; };
        const auto inGain = load (0), fbGain = load (1), preGain = load (2), ffGain = load (3), outGain = load (4);
        const auto c = load (5), oneMinusC = splat (1.0f) - c;
        const auto length = load (6), depth = load (7), maxDelay = load (8);
        auto lfoStart = load (9), lfoEnd = load (10), feedback = load (11), damping = load (12);
        const auto isSine = laneMask (sine[0], sine[1], sine[2], sine[3]);
        const auto isRandom = laneMask (randomLinear[0], randomLinear[1], randomLinear[2], randomLinear[3]);
        const auto isLPF = laneMask (lpf[0], lpf[1], lpf[2], lpf[3]);
        const auto isHPF = laneMask (hpf[0], hpf[1], hpf[2], hpf[3]);
        const auto isDamped = isLPF | isHPF;
        const auto isPostFeedback = laneMask (postFeedback[0], postFeedback[1], postFeedback[2], postFeedback[3]);
        const auto isPostLPF = laneMask (postLPF[0], postLPF[1], postLPF[2], postLPF[3]);
        I4 ringLength, write;
        std::memcpy (&ringLength, lengths, sizeof (ringLength));
        std::memcpy (&write, writes, sizeof (write));

        const auto* phases = lanePhases.data() + (size_t) b * lanesPerVector * chunkSize;
        const auto batchEnd = (b + 1) * lanesPerVector;

        // This batch's draws are next in the list (the list is in batch order, then sample order).
        while (nextDraw < laneDraws.size() && laneDraws[nextDraw].lane < b * lanesPerVector)
            ++nextDraw;

        for (int s = 0; s < n; ++s)
        {
            // The draws due at sample s shift lfoEnd into lfoStart and take the new value as
            // lfoEnd. For example, with lfoEnd at 0.3 and a draw of -0.5, phase 0.25 later gives
            // 0.3·0.75 − 0.5·0.25 = 0.1.
            while (nextDraw < laneDraws.size() && laneDraws[nextDraw].lane < batchEnd && laneDraws[nextDraw].sample == s)
            {
                const auto j = laneDraws[nextDraw].lane - b * lanesPerVector;
                lfoStart[j] = lfoEnd[j];
                lfoEnd[j] = laneDraws[nextDraw].value;
                ++nextDraw;
            }

            F4 phase;
            std::memcpy (&phase, phases + s * lanesPerVector, sizeof (phase));

            // The linear ramp is computed in every lane but kept only where isRandom is set.
            const auto linear = lfoStart * (splat (1.0f) - phase) + lfoEnd * phase;
            const auto m = select (isSine, laneSineOfCycle (phase), select (isRandom, linear, splat (0.0f)));

            // For example, a length of 100, m = 0.5 and a depth of 10 give d = 105. The depth is
            // added as it stands.
            auto d = length + m * depth;
            d = select (d >= splat (3.0f), select (d <= maxDelay, d, maxDelay), splat (3.0f)); // also turns NaN into 3

            // Because d is at least 3, truncating and then adding 1 when the truncated value is
            // short rounds up. For example, d = 105.3 gives whole = 106 and f = 0.7, while d = 105
            // gives f = 0.
            const auto truncated = __builtin_convertvector (d, I4);
            const auto whole = selectInt (__builtin_convertvector (truncated, F4) < d, truncated + 1, truncated);
            const auto f = __builtin_convertvector (whole, F4) - d;

            // Since whole is at most ringLength − 1, base is at least −ringLength, so one addition
            // wraps it. For example, write 10, whole 106 and a length of 200 give −97, which
            // becomes 103.
            auto base = write - 1 - whole;
            base += (base < 0) & ringLength;

            F4 s1, s2, s3, s4;

            // With whole at least 3, the newest tap is at most write − 1, so no tap reads the slot
            // written this sample. The fast path is taken when no lane's taps cross the end of the
            // ring.
            if (! anyLane (base + 3 >= ringLength))
            {
                for (int j = 0; j < lanesPerVector; ++j)
                {
                    const auto* r = ring[j] + base[j];
                    s1[j] = r[0];
                    s2[j] = r[1];
                    s3[j] = r[2];
                    s4[j] = r[3];
                }
            }
            else
            {
                for (int j = 0; j < lanesPerVector; ++j)
                {
                    const auto len = ringLength[j];
                    auto i2 = base[j] + 1; if (i2 >= len) i2 -= len;
                    auto i3 = base[j] + 2; if (i3 >= len) i3 -= len;
                    auto i4 = base[j] + 3; if (i4 >= len) i4 -= len;
                    s1[j] = ring[j][base[j]];
                    s2[j] = ring[j][i2];
                    s3[j] = ring[j][i3];
                    s4[j] = ring[j][i4];
                }
            }

            // Third-order Lagrange interpolation, or the sample itself at a whole delay.
            const auto d1 = f - splat (1.0f);
            // The taps sit at offsets 0 to 3 from s1 toward newer samples, and f is the read point
            // between them. c1 is the weight of s1, and f·c2, f·c3 and f·c4 are the weights of the
            // other taps.
            const auto d2 = f - splat (2.0f);
            const auto d3 = f - splat (3.0f);
            const auto c1 = -d1 * d2 * d3 * splat (1.0f / 6.0f);
            const auto c2 = d2 * d3 * splat (0.5f);
            const auto c3 = -d1 * d3 * splat (0.5f);
            const auto c4 = d1 * d2 * splat (1.0f / 6.0f);
            const auto interpolated = s1 * c1 + f * (s2 * c2 + s3 * c3 + s4 * c4);
            // Where f is zero, s1 is taken exactly rather than through the interpolation weights.
            const auto read = select (f <= splat (std::numeric_limits<float>::min()), s1, interpolated);

            // Unused lanes repeat lane 0's input pointer, so the gather always reads valid memory.
            const F4 input { x[0][s], x[1][s], x[2][s], x[3][s] };
            const auto xIn = input * inGain;
            // Because feedback still holds the previous sample's filtered value g, this is the
            // value written into the ring.
            const auto w = xIn + fbGain * feedback;
            const auto yPre = read * preGain;
            // A one-pole filter: for example, c = 0.5, yPre = 1 and a previous value of 0 give
            // 0.5, so the LPF output is 0.5 and the HPF output is 1 − 0.5 = 0.5. Undamped lanes
            // keep their damping state unchanged.
            const auto smoothed = oneMinusC * yPre + c * damping;
            damping = select (isDamped, smoothed, damping);
            const auto g = select (isLPF, smoothed, select (isHPF, yPre - smoothed, yPre));
            feedback = g;

            // Unused lanes share lane 0's ring, so only used lanes store.
            for (int j = 0; j < used; ++j)
                ring[j][write[j]] = w[j];

            write += 1;
            // The write index wraps to 0 when it reaches ringLength.
            write = selectInt (write < ringLength, write, splatInt (0));

            // The output is ffGain times either w (post-feedback) or xIn, plus either g (post-LPF)
            // or yPre, all multiplied by outGain.
            const auto out = (ffGain * select (isPostFeedback, w, xIn) + select (isPostLPF, g, yPre)) * outGain;

            for (int j = 0; j < used; ++j)
                y[j][s] = out[j];
        }

        for (int j = 0; j < used; ++j)
        {
            // Unused lanes point at the state of the batch's first lane, so only used lanes write
            // back, which keeps that state from being written twice.
            state[j]->writeIndex = write[j];
            state[j]->feedback[0] = feedback[j];
            state[j]->damping[0] = damping[j];
            state[j]->lfoStart = lfoStart[j];
            state[j]->lfoEnd = lfoEnd[j];
        }
    }
}

} // namespace qzfx
