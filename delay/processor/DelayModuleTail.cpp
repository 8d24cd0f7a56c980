// How long the echoes last: what the processor reports to hosts as its tail.

#include "delay/processor/DelayModule.h"

#include "delay/nodes/Delay.h"
#include "delay/nodes/PitchShifter.h"
#include "delay/nodes/Reverser.h"
#include "fx/graph/Graph.h"
#include "fx/nodes/Chorus.h"
#include "fx/nodes/Gain.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double longestTailSeconds = 60.0;

// The echoes of one delay node, until a full-scale input's echoes have fallen to the level at
// which the loop lets them go (exact silence follows).
double echoSeconds (qzfx::Delay* node)
{
    if (node == nullptr || node->bypassParameter->get())
        return 0.0;

    const qzfx::Processor::ScopedParentLock lock (*node);

    auto tempo = node->getTempo();
    const auto seconds = std::clamp (node->time.computeSeconds (tempo) * node->multiplier->get(), 0.0, 25.0);
    const auto feedback = (double) node->feedback->get();

    // The first echo is already scaled by the feedback: without it there is nothing.
    if (feedback <= 0.0)
        return 0.0;

    // Each pass round the loop meets the feedback once; with ping-pong a pass goes there and
    // back.
    const auto passSeconds = node->pingPong->get() ? 2.0 * seconds : seconds;

    if (feedback >= 1.0)
        return longestTailSeconds;

    // The last pass still plays out what the loop held.
    const auto passes = std::ceil (std::log ((double) qzfx::Delay::silenceLevel) / std::log (feedback)) + 1.0;
    return seconds + passes * passSeconds;
}

bool running (qzfx::ProcessorWithBypass* node)
{
    return node != nullptr && ! node->bypassParameter->get();
}

// How much later the stages around the delays let the echoes end: the reverser plays an input
// up to a window after it came, the chorus and the widener's voices read theirs up to their
// longest delay later (a pitch-shifting voice as far as its grain window reaches).
double stagesSeconds (const DelayModule& m)
{
    double seconds = 0.0;

    if (running (m.reverser) && m.reverseGain != nullptr && m.reverseGain->gainParameter->get() > 0.0f && m.delay != nullptr)
    {
        const qzfx::Processor::ScopedParentLock lock (*m.reverser);
        auto tempo = m.delay->getTempo();
        seconds += std::clamp (m.reverser->time.computeSeconds (tempo), 0.0, 25.0);
    }

    if (running (m.delayChorus))
        seconds += (m.delayChorus->delay->get() + m.delayChorus->depth->get()) / 1000.0;

    if (m.widenerGraph != nullptr && ! m.widenerGraph->bypassParameter->get())
    {
        double longest = 0.0;
        for (auto* voice : { m.widenerPitch1, m.widenerPitch2 })
            if (running (voice))
                longest = std::max (longest, voice->delay->get() * (1.0 + voice->grainSize->get()) / 1000.0);
        seconds += longest;
    }

    return seconds;
}
} // namespace

double DelayModule::getEchoTailSeconds() const
{
    const auto echoes = std::max (echoSeconds (delay), echoSeconds (delayR));
    return std::min (longestTailSeconds, echoes > 0.0 || running (reverser) ? echoes + stagesSeconds (*this) : 0.0);
}
