// Lumidra Verb sounds the same whatever the host does around it: at every block size (a live
// take at 64 samples and its bounce at 1024), and in every instance, however many run at once
// and however loaded the machine is.

#include "BlockSizeEquality.h"
#include "RenderEquality.h"
#include "support/BusyThreads.h"
#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace soundtest;
namespace eq = lumidra::equality;

namespace
{
/** The plug-in as a host makes it (its own seed), in a mode. */
std::unique_ptr<Plugin> makePlugin (int mode)
{
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
    auto processor = std::make_unique<Plugin>();
    setPlain (*processor, "reverbMode", (float) mode);
    return processor;
}

juce::AudioBuffer<float> renderMode (int mode, double sampleRate, const std::vector<int>& blocks, double seconds)
{
    auto processor = makePlugin (mode);
    return eq::renderInBlocks (*processor, eq::testSignal (sampleRate, seconds), sampleRate, blocks);
}

} // namespace

class VerbRenderEquality : public testing::TestWithParam<ModeName>
{
};

class VerbBlockSizeEquality : public testing::TestWithParam<ModeName>
{
};

TEST_P (VerbBlockSizeEquality, EveryBlockSizeRendersTheSameSoundAtEveryRate)
{
    // Long enough for every network's modulation to pass several of its turning points (the
    // slowest move every 0.9 to 1.2 s), where block boundaries once changed the sound.
    const auto mode = GetParam();

    // Every mode agrees to about -132 dB; -120 leaves room for rounding and still catches the
    // convolution skipping quiet windows (-98 dB, Hall at 96 kHz).
    const auto limit = [] (double) { return -120.0; };
    eq::expectSameSoundAtEveryBlockSize ([&mode] { return makePlugin (mode.index); }, mode.name, 2.5, 1.5, limit);
}

TEST_P (VerbRenderEquality, InstancesOnSeveralThreadsRenderTheSameBitsWithAndWithoutLoad)
{
    constexpr int instances = 4;
    const auto mode = GetParam();
    const auto input = eq::testSignal (48000.0, 1.5);

    // Made one after another and rendered at once, each on a thread of its own.
    const auto renderTogether = [&]
    {
        std::vector<std::unique_ptr<Plugin>> processors;
        for (int k = 0; k < instances; ++k)
            processors.push_back (makePlugin (mode.index));

        std::vector<juce::AudioBuffer<float>> outputs ((size_t) instances);
        std::vector<std::thread> threads;

        for (int k = 0; k < instances; ++k)
            threads.emplace_back ([&, k] { outputs[(size_t) k] = eq::renderInBlocks (*processors[(size_t) k], input, 48000.0, { 128 }); });

        for (auto& t : threads)
            t.join();

        return outputs;
    };

    const auto reference = renderMode (mode.index, 48000.0, { 128 }, 1.5);
    ASSERT_GT (reference.getMagnitude (0, reference.getNumSamples()), 1.0e-3f);

    const auto expectSameBits = [&] (const std::vector<juce::AudioBuffer<float>>& outputs, const char* what)
    {
        for (size_t k = 0; k < outputs.size(); ++k)
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ (std::memcmp (outputs[k].getReadPointer (c), reference.getReadPointer (c),
                                        sizeof (float) * (size_t) reference.getNumSamples()), 0)
                    << mode.name << ", " << what << ": instance " << k << ", channel " << c
                    << " (" << eq::errorDb (reference, outputs[k]) << " dB)";
    };

    expectSameBits (renderTogether(), "quiet");

    {
        const lumidra::test::BusyThreads load (4);
        expectSameBits (renderTogether(), "under load");
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, VerbRenderEquality, testing::ValuesIn (modes),
                          [] (const testing::TestParamInfo<ModeName>& mode) { return std::string (mode.param.name); });

INSTANTIATE_TEST_SUITE_P (Modes, VerbBlockSizeEquality, testing::ValuesIn (modes),
                          [] (const testing::TestParamInfo<ModeName>& mode) { return std::string (mode.param.name); });
