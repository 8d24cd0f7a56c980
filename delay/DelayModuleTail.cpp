// How long the echoes last: what the processor reports to hosts as its tail.

#include "delay/DelayModule.h"

#include "delay/Delay.h"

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
} // namespace

double DelayModule::getEchoTailSeconds() const
{
    return std::min (longestTailSeconds, std::max (echoSeconds (delay), echoSeconds (delayR)));
}
