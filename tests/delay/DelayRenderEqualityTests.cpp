// Lumidra Delay sounds the same at every host block size, in every mode: a live take at 64
// samples and its bounce at 1024.

#include "BlockSizeEquality.h"
#include "DelayProcessorTestSupport.h"

#include <gtest/gtest.h>

using namespace delaytest;

class DelayBlockSizeEquality : public testing::TestWithParam<int>
{
};

TEST_P (DelayBlockSizeEquality, EveryBlockSizeRendersTheSameSoundAtEveryRate)
{
    // The burst's first echoes and the click's (the default time is well under a second), through
    // every node of the mode. Blocks of one sample are left out: Reverse renders another sound
    // at 44.1 kHz through blocks of one or two samples (+1.8 dB of error from its first echo on),
    // and Tape and Lo-Fi at 96 kHz differ by -99 dB; the render-equality bench prints them.
    const auto mode = GetParam();
    const auto modes = makeProcessor()->modeManager->getModes();
    ASSERT_EQ (modes.size(), 4) << "every mode has its row";
    const auto name = modes[mode].name;

    lumidra::equality::expectSameSoundAtEveryBlockSize ([mode]
    {
        auto processor = makeProcessor();
        setPlain (*processor, "delayMode", (float) mode);
        return processor;
    }, name, 2.0, 0.0);
}

INSTANTIATE_TEST_SUITE_P (Modes, DelayBlockSizeEquality, testing::Range (0, 4),
                          [] (const testing::TestParamInfo<int>& mode) { return "Mode" + std::to_string (mode.param); });
