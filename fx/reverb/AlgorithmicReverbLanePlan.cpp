// Which children of a Parallel group run side by side as lanes: planned whenever the programs are
// compiled, and checked ready before a group runs through them (AlgorithmicReverbLanes.cpp).

#include "fx/core/HotPath.h"
#include "fx/reverb/AlgorithmicReverb.h"

#include <algorithm>

namespace qzfx
{

// Decides which enabled children of each enabled, feedback-free Parallel group run side by side as
// lanes. A lane is an enabled delay with a Sine or RandomLinear LFO on channel 0 to 2, either
// directly or as the last enabled child of a feedback-free Series chain whose earlier enabled
// children are not groups. planLanes records every enabled child of a planned group in
// laneChildren and marks each lane delay's laneGroup, and groupLanesReady checks each lane's
// buffers before the group runs the plan.
bool AlgorithmicReverb::isLaneDelay (int i) const noexcept
{
    const auto& node = nodes[(size_t) i];
    return node.type == Delay && node.enable && (node.lfoShape == Sine || node.lfoShape == RandomLinear)
        && juce::isPositiveAndBelow (node.delayChannel, 3);
}

void AlgorithmicReverb::planLanes()
{
    // Storage is reserved when the network is read or prepared: planning again while the audio
    // runs (an enable or a feedback gain moved) allocates nothing.
    laneChildren.clear();

    for (auto& state : nodeStates)
        state.laneGroup = -1;

    // Start and count are indexed by node; a count of zero marks a group with no plan, which
    // groupLanesReady rejects.
    lanePlanStart.resize (nodes.size());
    lanePlanCount.resize (nodes.size());
    std::fill (lanePlanCount.begin(), lanePlanCount.end(), 0);

    for (size_t g = 0; g < nodes.size(); ++g)
    {
        const auto& parallel = nodes[g];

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

            // Every enabled child gets an entry, so the plan keeps the group's order; children
            // that are not lanes keep delay and laneOffset at -1.
            LaneChild entry { c, -1, -1 };

            if (isLaneDelay (c))
            {
                entry.delay = c;
            }
            else if (child.type == Group && child.routing == Series && ! child.hasFeedback)
            {
                // A chain: leaves, then a delay that takes a lane.
                int last = -1;
                bool leaves = true;

                for (auto k = child.firstChild; k >= 0; k = nodes[(size_t) k].nextSibling)
                {
                    if (! nodes[(size_t) k].enable)
                        continue;

                    // leaves stays true only if every enabled child before the last one is not a
                    // group; the last one is checked by isLaneDelay.
                    if (last >= 0)
                        leaves = leaves && nodes[(size_t) last].type != Group;

                    last = k;
                }

                if (leaves && last >= 0 && isLaneDelay (last))
                    entry.delay = last;
            }

            if (entry.delay >= 0)
            {
                entry.laneOffset = nodeStates[(size_t) entry.delay].laneOffset;
                ++lanes;
            }

            // Growing past the reserved capacity would allocate, so a group whose entries do not
            // fit is left unplanned.
            if (laneChildren.size() < laneChildren.capacity())
                laneChildren.push_back (entry);
            else
                plannable = false;
        }

        // A plan needs at least two lanes; otherwise its entries are dropped and its count stays
        // zero.
        if (plannable && lanes >= 2)
        {
            lanePlanStart[g] = start;
            lanePlanCount[g] = (int) laneChildren.size() - start;

            for (auto k = (size_t) start; k < laneChildren.size(); ++k)
                if (laneChildren[k].delay >= 0)
                    nodeStates[(size_t) laneChildren[k].delay].laneGroup = (int) g;
        }
        else
        {
            laneChildren.resize ((size_t) start);
        }
    }
}

QZFX_HOT_PATH bool AlgorithmicReverb::groupLanesReady (int g) const noexcept
{
    if ((size_t) g >= lanePlanCount.size() || lanePlanCount[(size_t) g] == 0)
        return false;

    const auto* entry = laneChildren.data() + lanePlanStart[(size_t) g];

    for (int k = 0; k < lanePlanCount[(size_t) g]; ++k)
    {
        const auto d = entry[k].delay;

        if (d < 0)
            continue;

        const auto& state = nodeStates[(size_t) d];

        // A lane fails with a ring of four samples or fewer, no ring, or no lane offset, or, for a
        // chain, when the chain's group has no scratch.
        if (state.bufferLength <= 4 || state.ring == nullptr || entry[k].laneOffset < 0
            || (entry[k].child != d && nodeStates[(size_t) entry[k].child].scratchOffset < 0))
            return false;
    }

    return true;
}

} // namespace qzfx
