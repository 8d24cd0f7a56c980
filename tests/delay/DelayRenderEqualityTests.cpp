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
    // every node of the mode, at blocks of one and two samples too.
    const auto mode = GetParam();
    const auto modes = makeProcessor()->modeManager->getModes();
    ASSERT_EQ (modes.size(), 4) << "every mode has its row";
    const auto name = modes[mode].name;

    const auto make = [mode]
    {
        auto processor = makeProcessor();
        setPlain (*processor, "delayMode", (float) mode);
        return processor;
    };

    lumidra::equality::expectSameSoundAtEveryBlockSize (make, name, 2.0, 2.0);

    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto input = lumidra::equality::testSignal (sampleRate, 2.0);
        const auto reference = lumidra::equality::renderInBlocks (*make(), input, sampleRate, { 1024 });
        EXPECT_LT (lumidra::equality::errorDb (reference, lumidra::equality::renderInBlocks (*make(), input, sampleRate, { 2 })), -100.0)
            << name << " at " << sampleRate << " Hz, blocks 2";
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, DelayBlockSizeEquality, testing::Range (0, 4),
                          [] (const testing::TestParamInfo<int>& mode) { return "Mode" + std::to_string (mode.param); });
