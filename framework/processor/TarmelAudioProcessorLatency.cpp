// TarmelAudioProcessor's latency: the graph's plus the plug-in's extra, announced to the host on
// the message thread once the processor counts as prepared.

#include "framework/processor/TarmelAudioProcessor.h"

#include "fx/processor/PostedCalls.h"

void TarmelAudioProcessor::updateLatency()
{
    graph.updateLatency (true);

    const auto newLatency = reportLatency ? graph.getLatencySamples() + extraLatencySamples : 0;
    const auto current = pendingLatency.has_value() ? *pendingLatency : getLatencySamples();

    if (newLatency == current)
        return;

    pendingLatency = newLatency;

    if (prepared)
        callAsyncSafe (this, [] (TarmelAudioProcessor* p) { p->announcePendingLatency(); });
}

void TarmelAudioProcessor::announcePendingLatency()
{
    if (! pendingLatency.has_value())
        return;

    // Hosts that ignore a change to the value they already know see it through 0 first.
    setLatencySamples (0);
    setLatencySamples (*pendingLatency);
    pendingLatency.reset();
}
