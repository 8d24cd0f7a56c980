// The phaser, the downsampler and the pitch shifter at every host rate and block size, with
// their settings moving while audio runs: finite output and no allocation after the first block.

#include "delay/nodes/Downsampler.h"
#include "delay/nodes/Phaser.h"
#include "delay/nodes/PitchShifter.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace lumidra::test;

namespace
{
// Pairs a factory for a fresh node with a setting changer keyed by block index, so each rate and
// plan combination starts from a new instance and sees the same sequence of changes.
struct NodeCase
{
    const char* name;
    std::function<std::unique_ptr<qzfx::ProcessorWithBypass>()> make;
    /** Changes a setting before block b (on the test's thread, outside processBlock). */
    std::function<void (qzfx::ProcessorWithBypass&, int b)> poke;
};

void setPlain (juce::RangedAudioParameter& p, float value)
{
    p.setValueNotifyingHost (p.convertTo0to1 (value));
}

std::vector<NodeCase> nodeCases()
{
    return {
        { "phaser",
          [] {
              // The phaser starts at extreme settings: a full 20 to 20000 cutoff sweep and strong
              // negative feedback.
              auto p = std::make_unique<qzfx::Phaser>();
              setPlain (*p->lfoFreq, 10.0f);
              setPlain (*p->minCutoff, 20.0f);
              setPlain (*p->maxCutoff, 20000.0f);
              setPlain (*p->feedback, -0.95f);
              return std::unique_ptr<qzfx::ProcessorWithBypass> (std::move (p));
          },
          [] (qzfx::ProcessorWithBypass& node, int b) {
              auto& p = static_cast<qzfx::Phaser&> (node);
              // b * 7 % 33 steps the stage count through 0..32; for example, b = 5 gives 35 % 33 =
              // 2.
              setPlain (*p.numStages, (float) (b * 7 % 33));
              setPlain (*p.feedback, b % 2 == 0 ? 0.95f : -0.95f);
          } },
        { "downsampler",
          [] { return std::unique_ptr<qzfx::ProcessorWithBypass> (std::make_unique<qzfx::Downsampler>()); },
          [] (qzfx::ProcessorWithBypass& node, int b) {
              auto& d = static_cast<qzfx::Downsampler&> (node);
              // Every third block moves the target to 20 + (b * 977 % 44080), which lies in
              // 20..44099; for example, b = 3 gives 2951.
              if (b % 3 == 0)
                  setPlain (*d.targetSampleRate, 20.0f + (float) (b * 977 % 44080));
              // Every fifth block changes both modes together: down follows b % 3 and up follows
              // (b / 5) % 3, so b = 5 gives down 2 and up 1.
              if (b % 5 == 0)
              {
                  setPlain (*d.downMode, (float) (b % 3));
                  setPlain (*d.upMode, (float) ((b / 5) % 3));
              }
          } },
        { "pitch shifter",
          [] { return std::unique_ptr<qzfx::ProcessorWithBypass> (std::make_unique<qzfx::PitchShifter>()); },
          [] (qzfx::ProcessorWithBypass& node, int b) {
              auto& p = static_cast<qzfx::PitchShifter&> (node);
              // Coarse shift sweeps -12..12, and delay spans 1..100.
              setPlain (*p.shiftCoarse, (float) (b % 25 - 12));
              setPlain (*p.shiftFine, b % 2 == 0 ? 0.5f : -0.5f);
              setPlain (*p.delay, 1.0f + (float) (b * 13 % 100));
              // Grain size cycles through 0, 1/3, 2/3 and 1.
              setPlain (*p.grainSize, (float) (b % 4) / 3.0f);
              setPlain (*p.crossFade, b % 2 == 0 ? 0.1f : 100.0f);
          } },
    };
}
} // namespace

TEST (EffectsChainNodes, FiniteAndAllocationFreeAtEveryRateAndBlockSize)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
    const BlockPlan plans[] = { BlockPlan::fixed (1), BlockPlan::fixed (4096), BlockPlan::random (4096, 64, 11) };

    for (const auto& node : nodeCases())
        for (const auto rate : rates)
            for (const auto& plan : plans)
            {
                auto p = node.make();
                // Preparing with the plan's largest block means no later block exceeds the
                // prepared size.
                const auto maxBlock = plan.maximumBlockSize();
                p->setRateAndBufferSizeDetails (rate, maxBlock);
                p->prepareToPlay (rate, maxBlock);

                // 0.15 s of noise per run, so 6615 samples at 44100 Hz.
                const auto length = (int) (rate * 0.15);
                const auto input = makeNoise (2, length, 7, 0.9f);
                juce::AudioBuffer<float> block (2, maxBlock);
                juce::MidiBuffer midi;
                long long allocations = 0;
                bool finite = true;
                int b = 0;

                for (int pos = 0; pos < length; ++b)
                {
                    // Fixed plans use blockSize and random plans cycle through their sizes; the
                    // last block is cut to what remains.
                    const auto n = juce::jmin (length - pos, plan.sizes.empty() ? plan.blockSize : plan.sizes[(size_t) b % plan.sizes.size()]);
                    // Settings move every block at block size 1 too, but not more than 2000 times.
                    if (b < 2000 || b % 97 == 0)
                        node.poke (*p, b);

                    // Reusing the existing capacity keeps the buffer's memory in place across the
                    // shrinking and growing block sizes.
                    block.setSize (2, n, false, false, true);
                    for (int ch = 0; ch < 2; ++ch)
                        block.copyFrom (ch, 0, input, ch, pos, n);

                    // The counter spans only processBlock; the first block is excluded because it
                    // may set things up.
                    const ScopedAllocationCounter counter;
                    p->processBlock (block, midi);
                    if (b > 0)
                        allocations += counter.getCount();

                    finite = finite && allFinite (block);
                    pos += n;
                }

                EXPECT_TRUE (finite) << node.name << " at " << rate << ", blocks up to " << maxBlock;
                EXPECT_EQ (allocations, 0) << node.name << " at " << rate << ", blocks up to " << maxBlock;
            }
}
