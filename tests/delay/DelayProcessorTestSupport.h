#pragma once

#include "delay/processor/CorvanePluginProcessor.h"
#include "framework/embedded/EmbeddedResources.h"
#include "support/GraphChecks.h"
#include "support/ProcessorTestSupport.h"
#include "support/TestSupport.h"

#include <DelayBinaryData.h>

#include <gtest/gtest.h>

#include <memory>

namespace delaytest
{

/** A delay processor over the plug-in's own embedded documents. */
inline std::unique_ptr<CorvanePluginProcessor> makeProcessor()
{
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData));
    auto processor = std::make_unique<CorvanePluginProcessor>();
    // A test thread descheduled on a busy machine is no stalled host: only the message thread's
    // timer ticks count here (tests of the stall set a clock of their own).
    processor->setWatchdogClock ([] { return juce::int64 (0); });
    return processor;
}

using lumidra::test::findNode;
using lumidra::test::nodePlain;
using lumidra::test::parameter;
using lumidra::test::ParameterCounter;
using lumidra::test::setPlain;
using lumidra::test::TestPlayHead;

// The processor with a host at this tempo; renders at 48 kHz, the first one preparing.
struct Prepared
{
    static constexpr double sampleRate = 48000.0;

    explicit Prepared (double bpm = 120.0, int blockSize = 512) : block (blockSize)
    {
        playHead.setTempo (bpm, true);
    }

    lumidra::test::RenderResult run (const juce::AudioBuffer<float>& input, bool countAllocations = false)
    {
        lumidra::test::RenderOptions options;
        options.sampleRate = sampleRate;
        options.blocks = lumidra::test::BlockPlan::fixed (block);
        options.prepare = ! prepared;
        options.countAllocations = countAllocations;
        options.playHead = &playHead;
        prepared = true;
        return lumidra::test::render (*processor, input, options);
    }

    int block;
    bool prepared = false;
    TestPlayHead playHead;
    std::unique_ptr<CorvanePluginProcessor> processor = makeProcessor();
};

} // namespace delaytest
