// Automation as hosts deliver it: parameters set from the message thread or from the rendering
// thread between blocks, then saved and restored into a fresh instance, must come back as the
// host saw them, with the same state and the same sound.

#include "HostHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace lumidra::host;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;

std::vector<float> hostValues (juce::AudioPluginInstance& instance)
{
    std::vector<float> values;
    for (auto* p : instance.getParameters())
        values.push_back (p->getValue());
    return values;
}

juce::MemoryBlock stateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return state;
}

/** A fresh instance that took the state and one block, with the message loop run after. */
std::unique_ptr<juce::AudioPluginInstance> restoredFrom (const PluginUnderTest& plugin, const juce::MemoryBlock& state)
{
    auto b = createInstance (plugin, rate, blockSize, 0);
    if (b != nullptr)
    {
        b->setStateInformation (state.getData(), (int) state.getSize());
        process (*b, whiteNoise (blockSize, 7, 0.0f), { blockSize });
        pumpMessages (30);
    }
    return b;
}

/** Runs setter on the rendering thread between its blocks (onRenderingThread) or on this, the
    message thread, while another thread renders; the message loop runs meanwhile either way. */
void automate (juce::AudioPluginInstance& instance, bool onRenderingThread, const std::vector<std::function<void()>>& setters)
{
    std::atomic<bool> done { false };
    std::atomic<size_t> next { 0 };

    std::thread renderer ([&]
    {
        const auto input = whiteNoise (blockSize, 5, 0.25f);

        for (int block = 0; ! done.load() || block < 4; ++block)
        {
            if (onRenderingThread)
            {
                const auto i = next.fetch_add (1);
                if (i < setters.size())
                    setters[i]();
                else
                    done = true;
            }

            process (instance, input, { blockSize });

            if (! onRenderingThread && done.load())
                break;
        }
    });

    if (! onRenderingThread)
    {
        for (const auto& setter : setters)
        {
            setter();
            pumpMessages (1);
        }

        done = true;
    }

    while (! done.load())
        pumpMessages (5);

    renderer.join();

    // What hosts do next anyway: more blocks (LV2 carries changes with them), and the message
    // thread runs.
    process (instance, whiteNoise (2 * blockSize, 6, 0.25f), { blockSize });
    pumpMessages (30);
}

class DelayCutoffHosting : public ::testing::TestWithParam<PluginUnderTest> {};
} // namespace

TEST_P (DelayCutoffHosting, OffThreadCutoffSequencesEndAsAFreshInstanceRestoredFromTheState)
{
    struct Step { const char* name; const char* text; };
    struct Sequence { const char* name; std::vector<Step> start, elsewhere; };
    const Sequence sequences[] = {
        { "low-pass crossed then uncrossed", { { "Delay HPF Cutoff", "800" }, { "Delay LPF Cutoff", "5000" } },
          { { "Delay LPF Cutoff", "500" }, { "Delay LPF Cutoff", "2000" } } },
        { "high-pass crossed then uncrossed", { { "Delay LPF Cutoff", "3000" }, { "Delay HPF Cutoff", "200" } },
          { { "Delay HPF Cutoff", "8000" }, { "Delay HPF Cutoff", "1000" } } },
        { "low-pass crossed and left", { { "Delay HPF Cutoff", "800" }, { "Delay LPF Cutoff", "5000" } },
          { { "Delay LPF Cutoff", "500" } } },
        { "high-pass crossed and left", { { "Delay LPF Cutoff", "3000" }, { "Delay HPF Cutoff", "200" } },
          { { "Delay HPF Cutoff", "8000" } } },
    };

    for (const auto& sequence : sequences)
    {
        auto a = createInstance (GetParam(), rate, blockSize, 30);
        ASSERT_NE (a, nullptr);

        const auto setter = [&a] (const Step& step) -> std::function<void()>
        {
            auto* p = findParameter (*a, step.name);
            if (p == nullptr)
                return {};
            const auto value = p->getValueForText (step.text);
            return [p, value] { p->setValueNotifyingHost (value); };
        };

        std::vector<std::function<void()>> start { setter ({ "Delay Feedback", "0" }) }, elsewhere;
        for (const auto& step : sequence.start)
            start.push_back (setter (step));
        for (const auto& step : sequence.elsewhere)
            elsewhere.push_back (setter (step));
        for (const auto& s : start)
            ASSERT_TRUE (s) << sequence.name;
        for (const auto& s : elsewhere)
            ASSERT_TRUE (s) << sequence.name;

        automate (*a, false, start);
        automate (*a, true, elsewhere);

        // The host shows the values it set last: nothing moved the other cutoff.
        for (const auto* name : { "Delay LPF Cutoff", "Delay HPF Cutoff" })
        {
            float lastSet = -1.0f;
            for (const auto* steps : { &sequence.start, &sequence.elsewhere })
                for (const auto& step : *steps)
                    if (juce::String (step.name) == name)
                        lastSet = findParameter (*a, name)->getValueForText (step.text);
            EXPECT_EQ (findParameter (*a, name)->getValue(), lastSet) << sequence.name << ": " << name;
        }

        const auto shown = hostValues (*a);
        const auto state = stateOf (*a);
        auto b = restoredFrom (GetParam(), state);
        ASSERT_NE (b, nullptr);
        const auto restored = hostValues (*b);
        ASSERT_EQ (restored.size(), shown.size());
        for (size_t i = 0; i < shown.size(); ++i)   // the state holds plain values: a float's rounding
            EXPECT_NEAR (restored[i], shown[i], 1.0e-6f) << sequence.name << ": " << a->getParameters()[(int) i]->getName (100);
        EXPECT_TRUE (stateOf (*b) == state) << sequence.name;

        // Without feedback, a second of silence empties the echoes; then both filter the same.
        const auto silence = whiteNoise ((int) rate, 8, 0.0f);
        process (*a, silence, { blockSize });
        process (*b, silence, { blockSize });
        const auto input = whiteNoise ((int) rate / 2, 21, 0.3f);
        const auto outA = process (*a, input, { blockSize });
        const auto outB = process (*b, input, { blockSize });

        float peak = 0.0f, difference = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < outA.getNumSamples(); ++i)
            {
                peak = std::max (peak, std::abs (outA.getSample (ch, i)));
                difference = std::max (difference, std::abs (outA.getSample (ch, i) - outB.getSample (ch, i)));
            }

        ASSERT_GT (peak, 1.0e-3f) << sequence.name;
        EXPECT_LT (difference, peak * 1.0e-5f) << sequence.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, DelayCutoffHosting, ::testing::ValuesIn (pluginsNamed ("Lumidra Delay")), testNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (DelayCutoffHosting);
