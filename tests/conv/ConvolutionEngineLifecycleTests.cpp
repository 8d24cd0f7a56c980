// The engine's life: silence without a response, reset and switching responses, the tail's end,
// no allocation once running, and prompt destruction.

#include "ConvolutionEngineTestSupport.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace convtest;

TEST (ConvolutionEngine, EmptyListGivesSilenceMarkedClear)
{
    ConvolutionEngine engine;
    engine.prepare (48000.0, 256);

    auto buffer = lumidra::test::makeNoise (2, 256, 3);
    engine.process (buffer);
    EXPECT_TRUE (buffer.hasBeenCleared());
    EXPECT_EQ (lumidra::test::peak (buffer), 0.0f);

    // Never prepared: silence as well.
    ImpulseResponse ir (lumidra::test::makeImpulse (2, 1), "unit", 48000.0);
    ConvolutionEngine unprepared;
    unprepared.setImpulseResponse (&ir);
    auto other = lumidra::test::makeNoise (2, 256, 4);
    unprepared.process (other);
    EXPECT_EQ (lumidra::test::peak (other), 0.0f);
}

TEST (ConvolutionEngine, ResetCutsTheTailAndReturnsEverythingToThePools)
{
    ImpulseResponse ir (lumidra::test::makeNoise (2, 8 * 48000, 31), "noise", 48000.0);
    ConvolutionEngine engine;
    engine.setImpulseResponse (&ir);
    prepareQuietly (engine, 48000.0, 128);

    // Jobs are usually still queued or running here; whatever is in flight goes back to the pools.
    runEngine (engine, lumidra::test::makeNoise (2, 48000, 32), { 128 });
    engine.reset();
    const auto afterReset = engine.getPoolStatistics();
    EXPECT_EQ (afterReset.freeJobs, afterReset.jobs);
    EXPECT_EQ (afterReset.outputBlocksInUse, afterReset.activeBlocks);

    // Silence after the reset is exact silence, whether or not the buffer is marked clear.
    juce::AudioBuffer<float> silence (2, 3 * 48000);
    silence.clear();
    silence.setSample (0, 0, 0.0f); // unmark it
    const auto output = runEngine (engine, silence, { 128 });
    EXPECT_EQ (lumidra::test::peak (output), 0.0f);

    juce::AudioBuffer<float> marked (2, 128);
    marked.clear();
    engine.process (marked);
    EXPECT_EQ (lumidra::test::peak (marked), 0.0f);
}

TEST (ConvolutionEngine, TailEndsInExactZerosWithoutDenormals)
{
    // At 64 the head is convolved in the time domain, at 256 by transforms.
    for (const int blockSize : { 256, 64 })
    {
        SCOPED_TRACE (blockSize);
        const int irLength = 48000;
        ImpulseResponse ir (lumidra::test::makeNoise (2, irLength, 41), "noise", 48000.0);
        ConvolutionEngine engine;
        engine.setImpulseResponse (&ir);
        prepareQuietly (engine, 48000.0, blockSize);

        const int burst = 9600;
        juce::AudioBuffer<float> input (2, burst + irLength + 3 * 65536);
        input.clear();
        const auto noise = lumidra::test::makeNoise (2, burst, 42);

        for (int c = 0; c < 2; ++c)
            input.copyFrom (c, 0, noise, c, 0, burst);

        const auto output = runEngine (engine, input, { blockSize });
        EXPECT_TRUE (lumidra::test::allFinite (output));
        EXPECT_GT (lumidra::test::peak (output, burst, irLength / 2), 1e-3f);

        // Once the last input segment of every level has passed the whole response: exact zeros.
        const int silentFrom = burst + irLength + 2 * 65536;
        EXPECT_EQ (lumidra::test::peak (output, silentFrom, output.getNumSamples() - silentFrom), 0.0f);

        for (int c = 0; c < 2; ++c)
            for (int i = burst; i < output.getNumSamples(); ++i)
                ASSERT_TRUE (output.getSample (c, i) == 0.0f || std::abs (output.getSample (c, i)) >= 1.17549435e-38f) << i;
    }
}

TEST (ConvolutionEngine, CallsMarkedClearGiveWhatZerosWould)
{
    // A call whose input is marked clear skips what it can (the time-domain head once its whole
    // reach is clear); its output must still be what the same zeros, unmarked, give (up to
    // rounding).
    for (const auto& blocks : { std::vector<int> { 64 }, std::vector<int> { 48, 16, 64 } })
    {
        SCOPED_TRACE (blocks.size());
        ImpulseResponse irA (lumidra::test::makeNoise (2, 6000, 43), "noise", 48000.0);
        ImpulseResponse irB (lumidra::test::makeNoise (2, 6000, 43), "noise", 48000.0);
        ConvolutionEngine marked, unmarked;
        // A block a worker has not finished is waited for: on a machine too busy to keep up, a
        // part of the tail left out of one engine and not the other is no difference of theirs.
        marked.setLateBlockWaitLimit (1.0e6);
        unmarked.setLateBlockWaitLimit (1.0e6);
        marked.setImpulseResponse (&irA);
        unmarked.setImpulseResponse (&irB);
        prepareQuietly (marked, 48000.0, 64);
        prepareQuietly (unmarked, 48000.0, 64);

        const auto noise = lumidra::test::makeNoise (2, 64, 44);
        size_t which = 0;

        // Sound, then silence, twice: the head's reach goes clear and starts again.
        for (int call = 0; call < 400; ++call)
        {
            const int n = blocks[which++ % blocks.size()];
            const bool sounding = call < 20 || (call >= 200 && call < 203);
            juce::AudioBuffer<float> a (2, n), b (2, n);

            if (sounding)
            {
                for (int c = 0; c < 2; ++c)
                {
                    a.copyFrom (c, 0, noise, c, 0, n);
                    b.copyFrom (c, 0, noise, c, 0, n);
                }
            }
            else
            {
                a.clear();                          // marked clear
                for (int c = 0; c < 2; ++c)
                    juce::FloatVectorOperations::clear (b.getWritePointer (c), n);   // zeros, unmarked
            }

            marked.process (a);
            unmarked.process (b);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    ASSERT_NEAR (a.getSample (c, i), b.getSample (c, i), 1.0e-6f) << call << " " << c << " " << i;
        }
    }
}

TEST (ConvolutionEngine, SwitchingResponsesRestartsFromSilence)
{
    ImpulseResponse longIr (lumidra::test::makeNoise (2, 48000, 51), "noise", 48000.0);
    ImpulseResponse unit (lumidra::test::makeImpulse (2, 1), "unit", 48000.0);
    ConvolutionEngine engine;
    engine.setImpulseResponse (&longIr);
    prepareQuietly (engine, 48000.0, 256);

    runEngine (engine, lumidra::test::makeNoise (2, 24000, 52), { 256 });

    {
        QuietStderr quiet;
        engine.setImpulseResponse (&unit); // prepared on the way in
    }

    EXPECT_EQ (engine.getImpulseResponse(), &unit);
    EXPECT_EQ (unit.getPartitionSize(), 256);

    const auto input = lumidra::test::makeNoise (2, 4800, 53);
    const auto output = runEngine (engine, input, { 256 });

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (c, i), input.getSample (c, i) * 0.125f, 1e-6f) << i;
}

TEST (ConvolutionEngine, SteadyStateProcessingDoesNotAllocate)
{
    for (const auto seconds : { 5, 1 })
    {
        ImpulseResponse ir (lumidra::test::makeNoise (2, seconds * 48000, 61), "noise", 48000.0);
        ConvolutionEngine engine;
        engine.setImpulseResponse (&ir);
        prepareQuietly (engine, 48000.0, 128);

        const auto input = lumidra::test::makeNoise (2, 6 * 48000, 62);
        EXPECT_EQ (allocationsWhileProcessing (engine, input, 128), 0) << seconds;
    }
}

TEST (ConvolutionEngine, DestroyingWithAFullQueueIsPrompt)
{
    // Destruction drops the queued jobs: it neither runs them nor waits for the workers to. The
    // workers are held with the jobs they took, so the jobs are all still there when the engine
    // goes: a destructor that waited for them would not return (the guard below lets the workers
    // go after a long while), and one that ran them (or let the workers finish them) would add
    // steps.
    ConvolutionEngine::countJobStepsForTesting();
    ImpulseResponse ir (lumidra::test::makeNoise (2, 10 * 48000, 71), "noise", 48000.0);
    auto engine = std::make_unique<ConvolutionEngine>();
    engine->setAudioThreadTailLimit (0.0);   // the workers take the whole tail
    engine->handOffAheadOfRealTimeForTesting (true);
    engine->setImpulseResponse (&ir);
    prepareQuietly (*engine, 48000.0, 64);
    engine->holdWorkersForTesting (true);

    runEngine (*engine, lumidra::test::makeNoise (2, 48000, 72), { 64 });

    const auto becomes = [] (const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return condition();
    };

    ASSERT_TRUE (becomes ([&] { return engine->getNumHeldWorkersForTesting() > 0; })) << "no worker took a job";
    ASSERT_GT (engine->getNumQueuedJobsForTesting(), 0);

    const auto stepsBefore = ConvolutionEngine::getGlobalJobStepsForTesting();
    auto* doomed = engine.get();
    std::atomic<bool> destroyed { false };
    std::thread destroyer ([&] { engine.reset(); destroyed = true; });

    const bool returned = becomes ([&] { return destroyed.load(); });
    if (! returned)
        doomed->holdWorkersForTesting (false);   // a destructor waiting for the jobs can end now
    destroyer.join();

    EXPECT_TRUE (returned) << "destruction waited for the queued jobs";
    EXPECT_EQ (ConvolutionEngine::getGlobalJobStepsForTesting(), stepsBefore) << "queued jobs ran during destruction";
}
