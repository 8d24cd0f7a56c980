#pragma once

#include "framework/embedded/EmbeddedResources.h"
#include "support/GraphChecks.h"
#include "support/ProcessorTestSupport.h"
#include "verb/processor/CorvanePluginProcessor.h"

#include <VerbTestData.h>

#include <memory>

namespace verbtest
{

/** A reverb processor over the tests' own mode list (Hall, Plate, Room, Bloom, with first-release
    positions 2, 0, 3 and none). */
inline std::unique_ptr<CorvanePluginProcessor> makeProcessor()
{
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbTestData));
    auto processor = std::make_unique<CorvanePluginProcessor>();
    // A test thread descheduled on a busy machine is no stalled host: only the message thread's
    // timer ticks count here (tests of the stall set a clock of their own).
    processor->setWatchdogClock ([] { return juce::int64 (0); });
    return processor;
}

using lumidra::test::findNode;
using lumidra::test::getPlain;
using lumidra::test::parameter;
using lumidra::test::setPlain;
using lumidra::test::TestPlayHead;

/** Counts the change messages delivered to it. */
struct ChangeCounter : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override   { ++count; }
};

} // namespace verbtest
