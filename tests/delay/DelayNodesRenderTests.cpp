/*
 * Renders four delay-graph nodes (a ping-pong delay, a reverser, a stereo gain matrix and a
 * waveshaper), each built by its own factory at a demanding setting. Every node is rendered at
 * four sample rates under three block plans. Each combination makes a fresh node, so no state
 * carries from one render into the next. Every render must give finite, non-silent noise output
 * with no allocations after the first block, and the whole test is skipped where the runtime
 * cannot count allocations.
 */
#include "delay/nodes/Delay.h"
#include "delay/nodes/Reverser.h"
#include "delay/nodes/StereoGain.h"
#include "delay/nodes/Waveshaper.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace lumidra::test;

namespace
{
struct NodeCase
{
    // The name is used only in failure messages; `make` returns a freshly configured node on each
    // call.
    const char* name;
    std::function<std::unique_ptr<juce::AudioProcessor>()> make;
};

/** Each node set to work hard: short times, so that taps fade in and out all the time. */
std::vector<NodeCase> nodeCases()
{
    return {
        { "delay, ping-pong, 1 ms", []
          {
              auto d = std::make_unique<qzfx::Delay>();
              d->time.mode->setValueNotifyingHost (1.0f);
              *d->time.ms = 1.0f;
              *d->pingPong = true;
              *d->feedback = 0.9f;
              return std::unique_ptr<juce::AudioProcessor> (std::move (d));
          } },
        { "reverser, 5 ms", []
          {
              auto r = std::make_unique<qzfx::Reverser>();
              r->time.mode->setValueNotifyingHost (1.0f);
              *r->time.ms = 5.0f;
              return std::unique_ptr<juce::AudioProcessor> (std::move (r));
          } },
        { "stereo gain, full matrix", []
          {
              auto g = std::make_unique<qzfx::StereoGain>();
              *g->gain0x1 = 15.848933f;
              *g->gain1x0 = 0.5f;
              *g->invertInput1 = true;
              return std::unique_ptr<juce::AudioProcessor> (std::move (g));
          } },
        { "waveshaper, tanh", []
          {
              auto w = std::make_unique<qzfx::Waveshaper>();
              w->type->setValueNotifyingHost (1.0f);
              *w->pregain = 15.848933f;
              *w->wetMix = 0.5f;
              return std::unique_ptr<juce::AudioProcessor> (std::move (w));
          } },
    };
}
} // namespace

TEST (DelayNodes, EveryRateAndBlockSizeGivesFiniteOutputWithoutAllocating)
{
    if (! allocationsAreCounted())
        GTEST_SKIP() << "this runtime does not count allocations";

    // The plans are single-sample blocks, fixed 4096-sample blocks and a random plan whose largest
    // block is named in the failure label.
    const BlockPlan plans[] = { BlockPlan::fixed (1), BlockPlan::fixed (4096), BlockPlan::random (4096, 64, 11) };

    for (const auto& node : nodeCases())
        for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const auto& plan : plans)
            {
                auto processor = node.make();
                RenderOptions options;
                options.sampleRate = rate;
                options.blocks = plan;
                options.countAllocations = true;

                const auto result = render (*processor, makeNoise (2, 16384, 3, 1.0f), options);
                const auto where = std::string (node.name) + " at " + std::to_string ((int) rate)
                                 + ", blocks up to " + std::to_string (plan.maximumBlockSize());
                EXPECT_TRUE (allFinite (result.output)) << where;
                EXPECT_GT (peak (result.output), 0.0f) << where;
                // Allocation is counted only after the first block, so the first block may still
                // allocate.
                EXPECT_EQ (result.allocationsAfterFirstBlock, 0) << where;
            }
}
