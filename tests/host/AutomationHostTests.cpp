// Automation as hosts deliver it: parameters set from the message thread or from the rendering
// thread between blocks, then saved and restored into a fresh instance, must come back as the
// host saw them, with the same state and the same sound.

#include "HostHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iomanip>
#include <sstream>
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
    auto b = createInstance (plugin, rate, blockSize, 0, true);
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
        // Both offline, as a bounce renders: a test thread descheduled on a busy machine is then
        // no stalled host, whose wet path would fade out in one of them.
        auto a = createInstance (GetParam(), rate, blockSize, 30, true);
        ASSERT_NE (a, nullptr);

        // The LV2 bundle reports every value in its first block after activation, and JUCE's LV2
        // host writes what a plug-in reports over a value its message thread set during that
        // block and has yet to send, then sends the plug-in's old value back to it: no plug-in
        // can tell of a set it was not sent. As a user moves a control on a plug-in that is
        // already running, the host sets nothing before that block.
        process (*a, whiteNoise (blockSize, 4, 0.0f), { blockSize });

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

        // Even at its lowest setting the default mode's loop feeds back 0.3, and what the
        // automation's noise left in it rings on far below hearing for seconds: twelve seconds
        // of silence leave both exactly silent, then both filter the same.
        const auto silence = whiteNoise (12 * (int) rate, 8, 0.0f);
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

namespace
{
/** One seeded run: every parameter the host can automate set to a random value (the ends now and
    then) in a random order, on the message thread, on the rendering thread between its blocks, or
    on each in turn. */
struct RandomRun
{
    enum class Threads { message, rendering, alternating };

    RandomRun (juce::AudioPluginInstance& instance, juce::int64 seed)
    {
        juce::Random random (seed);
        threads = (Threads) (seed % 3);

        std::vector<juce::AudioProcessorParameter*> parameters;
        for (auto* p : instance.getParameters())
            if (p != instance.getBypassParameter() && p->isAutomatable())
                parameters.push_back (p);

        for (size_t i = parameters.size(); i > 1; --i)
            std::swap (parameters[i - 1], parameters[(size_t) random.nextInt ((int) i)]);

        for (auto* p : parameters)
        {
            const auto steps = p->getNumSteps();
            float value;

            if (const auto ends = random.nextInt (5); ends < 2)
                value = (float) ends;
            else if (p->isDiscrete() && steps > 1 && steps < 1000)
                value = (float) random.nextInt (steps) / (float) (steps - 1);
            else
                value = random.nextFloat();

            changes.push_back ({ p, value });
        }
    }

    struct Change { juce::AudioProcessorParameter* parameter; float value; };
    std::vector<Change> changes;
    Threads threads;
};

/** Sets the run's values as it says, rendering meanwhile, then renders the blocks that carry the
    last changes (LV2) and runs the message loop. */
void automateRandomly (juce::AudioPluginInstance& instance, const RandomRun& run)
{
    const auto input = whiteNoise (blockSize, 5, 0.25f);
    std::atomic<size_t> next { 0 };
    std::atomic<bool> done { false };

    const auto onRenderingThread = [&] (size_t i)
    {
        return run.threads == RandomRun::Threads::rendering
            || (run.threads == RandomRun::Threads::alternating && i % 2 == 1);
    };

    std::thread renderer ([&]
    {
        for (int block = 0; ! done.load() || block < 2; ++block)
        {
            // Between blocks, as the wrappers deliver automation.
            for (auto i = next.load(); i < run.changes.size() && onRenderingThread (i); i = next.load())
            {
                run.changes[i].parameter->setValueNotifyingHost (run.changes[i].value);
                next = i + 1;
            }

            process (instance, input, { blockSize });
        }
    });

    while (next.load() < run.changes.size())
    {
        const auto i = next.load();

        if (! onRenderingThread (i))
        {
            run.changes[i].parameter->setValueNotifyingHost (run.changes[i].value);
            next = i + 1;
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    done = true;
    renderer.join();

    process (instance, input, { blockSize, blockSize });
    pumpMessages (10);
}

/** The plug-in's own state document as text: inside a VST3 host's envelope, the component's
    state. */
juce::String textOf (const juce::MemoryBlock& state)
{
    // Both the host's envelope and our state are JUCE's binary XML ("VC2!" and the length first).
    const auto fromBinary = [] (const juce::MemoryBlock& block)
    {
        return block.getSize() > 8 ? juce::String::createStringFromData (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 8)
                                   : juce::String();
    };

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()); xml != nullptr && xml->hasTagName ("VST3PluginState"))
    {
        juce::MemoryBlock component;
        if (auto* element = xml->getChildByName ("IComponent"); element != nullptr && component.fromBase64Encoding (element->getAllSubText()))
            return fromBinary (component);
    }

    return juce::String::createStringFromData (state.getData(), (int) state.getSize());
}

class RandomAutomationHosting : public ::testing::TestWithParam<PluginUnderTest>
{
protected:
    /** Returns an empty string when the run holds, else what differed. */
    static std::string check (const PluginUnderTest& plugin, juce::int64 seed)
    {
        auto a = createInstance (plugin, rate, blockSize, 0);
        if (a == nullptr)
            return "no instance";

        const RandomRun run (*a, seed);
        automateRandomly (*a, run);

        const auto shown = hostValues (*a);
        const auto state = stateOf (*a);

        auto b = createInstance (plugin, rate, blockSize, 0);
        if (b == nullptr)
            return "no fresh instance";
        b->setStateInformation (state.getData(), (int) state.getSize());
        process (*b, whiteNoise (blockSize, 7, 0.0f), { blockSize });
        pumpMessages (10);

        std::ostringstream differences;
        const auto restored = hostValues (*b);
        differences << std::setprecision (9);
        for (size_t i = 0; i < shown.size(); ++i)
            if (std::abs (restored[i] - shown[i]) > 1.0e-6f)
                differences << a->getParameters()[(int) i]->getName (100) << " shows " << shown[i] << ", restored "
                            << restored[i] << "; ";

        if (const auto restoredState = stateOf (*b); ! (restoredState == state))
            differences << "the restored instance saves other state: " << textOf (restoredState) << " for " << textOf (state) << "; ";

        // Prepared again, as a host does before it plays, both start alike; offline, so that
        // every convolution part is waited for.
        for (auto* instance : { a.get(), b.get() })
        {
            instance->releaseResources();
            instance->setNonRealtime (true);
            instance->prepareToPlay (rate, blockSize);
        }

        auto input = whiteNoise (renderLength, 11, 0.3f);
        input.setSample (0, 0, 0.9f);
        const auto outA = process (*a, input, { blockSize });
        const auto outB = process (*b, input, { blockSize });

        const auto tolerance = std::max (1.0e-7f, 1.0e-5f * std::max (outA.getMagnitude (0, renderLength), outA.getMagnitude (1, renderLength)));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < renderLength; ++i)
                if (std::abs (outA.getSample (ch, i) - outB.getSample (ch, i)) > tolerance)
                {
                    differences << "renders differ from sample " << i << " of channel " << ch << " (" << outA.getSample (ch, i)
                                << " against " << outB.getSample (ch, i) << "); ";
                    ch = 2;
                    break;
                }

        if (differences.tellp() > 0)
        {
            differences << "values set:";
            for (const auto& change : run.changes)
                differences << " " << change.parameter->getName (100) << "=" << change.value;
            differences << " (" << (run.threads == RandomRun::Threads::message     ? "message thread"
                                    : run.threads == RandomRun::Threads::rendering ? "rendering thread"
                                                                                   : "alternating") << ")";
        }

        return differences.str();
    }

    static constexpr int renderLength = 8 * blockSize;
};
} // namespace

TEST_P (RandomAutomationHosting, SeededRunsRestoreIntoAFreshInstanceAsTheHostSawThem)
{
    // One instance stays for the whole test, so the bundle stays loaded between the runs.
    const auto keeper = createInstance (GetParam(), rate, blockSize, 0);

    for (juce::int64 seed = 1; seed <= 100; ++seed)
    {
        const auto differences = check (GetParam(), seed);
        EXPECT_TRUE (differences.empty()) << "seed " << seed << ": " << differences;
    }

}

INSTANTIATE_TEST_SUITE_P (Bundles, RandomAutomationHosting, ::testing::ValuesIn (pluginsUnderTest()), testNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (RandomAutomationHosting);

namespace
{
class DelayRandomAutomationHosting : public RandomAutomationHosting {};
} // namespace

TEST_P (DelayRandomAutomationHosting, ReverseModeSetOnTheMessageThreadRestoresWithItsSegments)
{
    // This seed's run ends in "Reverse", set on the message thread while audio runs: the
    // reverser's segments went on from where the automation left them through the next
    // preparation, so the original and the restored instance played other segments.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto differences = check (GetParam(), 57);
        EXPECT_TRUE (differences.empty()) << differences;
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, DelayRandomAutomationHosting, ::testing::ValuesIn (pluginsNamed ("Lumidra Delay")), testNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (DelayRandomAutomationHosting);
