// What every plug-in of ours must do in a host, whatever its sound.

#include "HostHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumidra::host;

namespace
{
// Returns false at the first NaN or infinity in any channel; a buffer with no samples counts as
// finite.
bool finite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}

// One instance of each test runs for every plug-in that pluginsUnderTest() lists; with none
// listed, the macro at the end keeps gtest from reporting the suite as uninstantiated.
class PluginHosting : public ::testing::TestWithParam<PluginUnderTest> {};

} // namespace

TEST_P (PluginHosting, LoadsAndProcessesAtEveryRateAndBlockSize)
{
    struct Case { double rate; std::vector<int> blocks; };
    // The last case cycles through uneven sizes, including a one-sample block, at a single rate.
    const Case cases[] = {
        { 44100.0, { 32 } },
        { 48000.0, { 2048 } },
        { 96000.0, { 512 } },
        { 48000.0, { 1, 17, 256, 2048, 64, 333 } },
    };

    for (const auto& c : cases)
    {
        // Each instance is prepared for the largest block its case will send, for example 2048 in
        // the last case.
        int maxBlock = 1;
        for (auto s : c.blocks)
            maxBlock = std::max (maxBlock, s);

        auto instance = createInstance (GetParam(), c.rate, maxBlock);
        ASSERT_NE (instance, nullptr);

        // One second of noise (the rate in samples) with seed 7.
        const auto out = process (*instance, whiteNoise ((int) c.rate, 7, 0.5f), c.blocks);
        EXPECT_TRUE (finite (out)) << c.rate << " Hz";
        instance->releaseResources();
    }
}

TEST_P (PluginHosting, StateRestoresIntoAFreshInstance)
{
    auto a = createInstance (GetParam(), 48000.0, 512);
    ASSERT_NE (a, nullptr);

    // Move every float parameter away from its default.
    for (auto* p : a->getParameters())
        if (p->isAutomatable() && ! p->isDiscrete())
            p->setValueNotifyingHost (0.3f + 0.4f * p->getValue());

    // LV2 carries parameter changes to the plug-in with the next processed block.
    process (*a, whiteNoise (512, 1, 0.5f), { 512 });

    juce::MemoryBlock state;
    a->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto b = createInstance (GetParam(), 48000.0, 512);
    ASSERT_NE (b, nullptr);
    b->setStateInformation (state.getData(), (int) state.getSize());
    process (*b, whiteNoise (512, 1, 0.5f), { 512 });
    // The restored values may reach the parameters through posted calls, so the message loop runs
    // before they are compared.
    pumpMessages (200);

    const auto& pa = a->getParameters();
    const auto& pb = b->getParameters();
    ASSERT_EQ (pa.size(), pb.size());
    // Parameters are paired by index, which assumes both instances list them in the same order;
    // the tolerance applies to normalised values.
    for (int i = 0; i < pa.size(); ++i)
        EXPECT_NEAR (pa[i]->getValue(), pb[i]->getValue(), 1.0e-4f) << pa[i]->getName (100);
}

INSTANTIATE_TEST_SUITE_P (Bundles, PluginHosting, ::testing::ValuesIn (pluginsUnderTest()), testNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (PluginHosting);
