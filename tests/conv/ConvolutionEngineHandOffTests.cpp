// The hand-off between the audio thread and the workers: starved or late workers, wake-ups,
// calls ahead of real time, and engines sharing the process's workers.

#include "ConvolutionEngineTestSupport.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace convtest;

TEST (ConvolutionEngine, OfflineWithStarvedWorkersLosesNothingWhileRealTimeDropsAndCounts)
{
    // The workers take jobs and then stall, as on a machine busy with other tracks. Offline the
    // audio thread waits for them (or does the work itself) and the result is exact; in real
    // time it leaves the late parts out and counts the misses.
    const double rate = 48000.0;
    const int irLength = 48000;
    const auto response = lumidra::test::makeNoise (2, irLength, 31, 0.5f);
    const auto input = sparseTestInput (irLength + irLength / 2, 1024, 20, 32);
    const auto expected = directConvolution (input, response, normalisationGain (response));

    for (const bool offline : { true, false })
    {
        ImpulseResponse ir (response, "noise", rate);
        ConvolutionEngine engine;
        engine.setAudioThreadTailLimit (0.0); // the workers take this tail
        engine.handOffAheadOfRealTimeForTesting (true);
        engine.setImpulseResponse (&ir);
        prepareQuietly (engine, rate, 256);

        engine.setNonRealtime (offline);
        engine.holdWorkersForTesting (true);

        // The starvation must be certain, not left to the scheduler: a machine busy enough that
        // the workers never take a job leaves all the work to this thread, which then misses
        // nothing. So the render pauses at the first block that queues work until a worker has
        // taken a job and is held with it.
        std::atomic<bool> workerHeld { false };

        // Offline the workers come back after a while; in real time only after the render.
        std::thread releaser ([&]
        {
            if (offline)
            {
                while (! workerHeld.load())
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
                engine.holdWorkersForTesting (false);
            }
        });

        // (The workers are woken at the start of the call after the one that queues their job.)
        juce::AudioBuffer<float> output (input);
        bool waited = false, queued = false;
        for (int pos = 0; pos < output.getNumSamples(); pos += 256)
        {
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, pos, std::min (256, output.getNumSamples() - pos));
            engine.process (view);

            if (! waited && queued)
            {
                waited = true;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
                while (engine.getNumHeldWorkersForTesting() == 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                workerHeld = engine.getNumHeldWorkersForTesting() > 0;
            }

            queued = queued || engine.getNumQueuedJobsForTesting() > 0;
        }

        const bool starved = workerHeld.load();
        workerHeld = true;   // the releaser ends in any case
        releaser.join();
        engine.holdWorkersForTesting (false);
        ASSERT_TRUE (starved) << "no worker took a job";

        if (offline)
        {
            EXPECT_LT (maxError (output, expected), 1e-5);
            EXPECT_EQ (engine.getMissCount(), 0);
        }
        else
        {
            EXPECT_GT (engine.getMissCount(), 0);
            EXPECT_GT (maxError (output, expected), 1e-3) << "the late parts were left out";
        }
    }
}

TEST (ConvolutionEngineHandOff, WorkerLevelsStayExactOverManyBlocks)
{
    // Long renders (the input ring and every level's job slots wrap many times), long responses
    // and small blocks, the worker levels' work arriving through the hand-off.
    struct Case { const char* name; double irSeconds; int blockSize; double tailLimit; int inputSeconds; };
    const Case cases[] = {
        { "6 s at 32", 6.0, 32, ConvolutionEngine::shortResponseSeconds, 8 },
        { "2 s at 64", 2.0, 64, ConvolutionEngine::shortResponseSeconds, 8 },
        { "3 s at 128", 3.0, 128, ConvolutionEngine::shortResponseSeconds, 8 },
        { "1 s at 512, workers asked for", 1.0, 512, 0.0, 10 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const double rate = 48000.0;
        const auto response = lumidra::test::makeNoise (2, (int) (c.irSeconds * rate), 81, 0.5f);
        const auto input = impulsesThroughout (c.inputSeconds * (int) rate, 60, 82);
        const auto expected = directConvolution (input, response, normalisationGain (response));

        ImpulseResponse ir (response, "noise", rate);
        ConvolutionEngine engine;
        engine.setLateBlockWaitLimit (1.0e6); // results must not depend on the machine's speed
        engine.setAudioThreadTailLimit (c.tailLimit);
        engine.handOffAheadOfRealTimeForTesting (true);
        engine.setImpulseResponse (&ir);
        prepareQuietly (engine, rate, c.blockSize);

        ASSERT_GT (engine.getNumWorkerLevels(), 0);
        const auto output = runEngine (engine, input, { c.blockSize });
        EXPECT_LT (maxError (output, expected), 1e-5);
        EXPECT_EQ (engine.getMissCount(), 0);
        EXPECT_GT (engine.getNumWorkerWakes(), 0);
    }
}

TEST (ConvolutionEngineHandOff, WorkersAreWokenOnlyWhenTheirLevelsCompleteASegment)
{
    const double rate = 48000.0;
    const int blockSize = 128, numSamples = 4 * 48000;
    const auto input = lumidra::test::makeNoise (2, numSamples, 91);

    // A short response at blocks of 2048 never wakes a worker; at 128 its levels of 2048 and
    // 8192 samples (16 and 64 first partitions: such a job would make its call many times dearer
    // than the others) are theirs, and they are woken at most once per segment of them.
    for (const auto shortBlock : { 2048, 128 })
    {
        SCOPED_TRACE (shortBlock);
        ImpulseResponse ir (lumidra::test::makeNoise (2, 48000, 92), "short", rate);
        ConvolutionEngine engine;
        engine.handOffAheadOfRealTimeForTesting (true);
        engine.setImpulseResponse (&ir);
        prepareQuietly (engine, rate, shortBlock);

        runEngine (engine, input, { shortBlock });
        const auto& sets = ir.getTailSets();

        if (shortBlock == 2048)
        {
            EXPECT_EQ (engine.getNumWorkerLevels(), 0);
            EXPECT_EQ (engine.getNumWorkerWakes(), 0);
        }
        else
        {
            ASSERT_EQ (engine.getNumWorkerLevels(), 2);
            EXPECT_EQ (sets[sets.size() - 2]->order, 11);
            EXPECT_EQ (sets[sets.size() - 1]->order, 13);
            EXPECT_GT (engine.getNumWorkerWakes(), 0);
            EXPECT_LE (engine.getNumWorkerWakes(), numSamples / 2048 + 1 + engine.getNumHelpedSteps());
        }
    }

    // A long one wakes them at most once per segment of their levels, not per block or product.
    {
        ImpulseResponse ir (lumidra::test::makeNoise (2, 5 * 48000, 93), "long", rate);
        ConvolutionEngine engine;
        engine.setLateBlockWaitLimit (1.0e6);
        engine.handOffAheadOfRealTimeForTesting (true);
        engine.setImpulseResponse (&ir);
        prepareQuietly (engine, rate, blockSize);

        runEngine (engine, input, { blockSize });
        ASSERT_GT (engine.getNumWorkerLevels(), 0);

        // The worker levels are the last ones; the smallest of them has partition 2048 at P0 = 128
        // (levels of 128 and 512 stay with the audio thread).
        juce::int64 segments = 0;
        const auto& sets = ir.getTailSets();

        for (int l = sets.size() - engine.getNumWorkerLevels(); l < sets.size(); ++l)
            segments += numSamples / (1 << sets[l]->order);

        EXPECT_EQ (sets[sets.size() - engine.getNumWorkerLevels()]->order, 11);
        EXPECT_GT (engine.getNumWorkerWakes(), 0);
        EXPECT_LE (engine.getNumWorkerWakes(), segments + engine.getNumHelpedSteps());
    }
}

TEST (ConvolutionEngineHandOff, WorkersAreWokenInTheCallAfterTheOneThatCompletesTheirSegment)
{
    // Paced calls of 128 (the workers idle and asleep between them): the call that completes a
    // segment of the 2048-sample level, and runs the audio thread's levels' jobs, posts no wake-up;
    // the next call does. The result stays exact.
    const double rate = 48000.0;
    const int blockSize = 128, period = 2048;
    const auto response = lumidra::test::makeNoise (2, 48000, 97, 0.5f);
    const auto input = impulsesThroughout (24 * period, 20, 98);
    const auto expected = directConvolution (input, response, normalisationGain (response));

    ImpulseResponse ir (response, "1 s", rate);
    ConvolutionEngine engine;
    engine.setLateBlockWaitLimit (1.0e6);
    engine.handOffAheadOfRealTimeForTesting (true);   // (a millisecond between calls is ahead of it)
    engine.setImpulseResponse (&ir);
    prepareQuietly (engine, rate, blockSize);

    ASSERT_EQ (engine.getNumWorkerLevels(), 2);
    juce::AudioBuffer<float> output (input);
    juce::int64 wakesInCompletingCalls = 0, wakesInFollowingCalls = 0;

    for (int pos = 0; pos < output.getNumSamples(); pos += blockSize)
    {
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, pos, blockSize);
        const auto wakesBefore = engine.getNumWorkerWakes();
        engine.process (view);
        const auto wakes = engine.getNumWorkerWakes() - wakesBefore;
        const auto end = engine.getPhase() + pos + blockSize;

        if (end % period == 0)
            wakesInCompletingCalls += wakes;
        else if (end % period == blockSize)
            wakesInFollowingCalls += wakes;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // (A late block's help may wake them in any call; paced, none is late.)
    if (engine.getNumHelpedSteps() == 0)
    {
        EXPECT_EQ (wakesInCompletingCalls, 0);
    }

    EXPECT_GT (wakesInFollowingCalls, 0);
    EXPECT_LT (maxError (output, expected), 1e-5);
    EXPECT_EQ (engine.getMissCount(), 0);
}

namespace
{
/** A 2 s noise response, whose larger levels go to the workers at 128-sample calls, prepared in
    an engine; input impulses throughout and their exact convolution. */
struct TwoSecondResponse
{
    static constexpr double rate = 48000.0;
    static constexpr int block = 128;

    TwoSecondResponse (int inputSeconds, int numImpulses, int seed)
        : response (lumidra::test::makeNoise (2, 2 * 48000, seed, 0.5f)),
          input (impulsesThroughout (inputSeconds * 48000, numImpulses, seed + 1)),
          expected (directConvolution (input, response, normalisationGain (response))),
          ir (response, "2 s", rate)
    {
        engine.setImpulseResponse (&ir);
        prepareQuietly (engine, rate, block);
    }

    juce::AudioBuffer<float> response, input;
    std::vector<std::vector<double>> expected;
    ImpulseResponse ir;
    ConvolutionEngine engine;
};
} // namespace

namespace
{
std::atomic<juce::int64> fakeTicks { 1 };
juce::int64 readFakeTicks() noexcept   { return fakeTicks.load(); }
} // namespace

TEST (ConvolutionEngineHandOff, CallsAheadOfRealTimeRunTheWorkersLevelsThemselves)
{
    // Back to back (as an offline render calls), the workers' levels run whole in the calls that
    // complete their segments: after the first calls (the first has no predecessor to time) no
    // job is left in flight and no worker is woken, and the result is exact. So too when the
    // render is held up now and then (every 16th call comes three calls' time late: a busy
    // machine), which must not make it count as paced.
    for (const int heldUpEvery : { 0, 16 })
    {
        SCOPED_TRACE (heldUpEvery);
        TwoSecondResponse test (4, 30, 141);
        auto& engine = test.engine;
        engine.setCallClockForTesting (&readFakeTicks);
        ASSERT_GT (engine.getNumWorkerLevels(), 0);

        const auto callTicks = (juce::int64) (128 / TwoSecondResponse::rate * (double) juce::Time::getHighResolutionTicksPerSecond());
        juce::AudioBuffer<float> output (test.input);
        int callsWithJobsInFlight = 0;

        for (int pos = 0, call = 0; pos < output.getNumSamples(); pos += 128, ++call)
        {
            fakeTicks += heldUpEvery > 0 && call % heldUpEvery == heldUpEvery - 1 ? 3 * callTicks : 1;
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, pos, 128);
            engine.process (view);

            if (call >= 64)
                callsWithJobsInFlight += engine.getNumQueuedJobsForTesting() > 0 ? 1 : 0;
        }

        EXPECT_EQ (callsWithJobsInFlight, 0);
        EXPECT_LE (engine.getNumWorkerWakes(), 1);
        EXPECT_LT (maxError (output, test.expected), 1e-5);
        EXPECT_EQ (engine.getMissCount(), 0);
    }
}

TEST (ConvolutionEngineHandOff, AHostCatchingUpAfterAStallIsBehindRealTimeNotAheadOfIt)
{
    // Calls paced in real time, then the host's thread held up for 60 ms and its calls back to
    // back until it has caught up: those are late, and the workers' jobs made in them still go
    // to the workers (held through the call, so that a job handed over is still in flight).
    // Once caught up, calls back to back for good (an offline render) are ahead, and run the
    // jobs themselves.
    // Offline waits keep the result exact however long this machine keeps the workers.
    TwoSecondResponse test (6, 40, 151);
    auto& engine = test.engine;
    const auto rate = TwoSecondResponse::rate;
    const int block = TwoSecondResponse::block;
    engine.setNonRealtime (true);
    engine.setCallClockForTesting (&readFakeTicks);
    ASSERT_GT (engine.getNumWorkerLevels(), 0);

    const auto callTicks = (juce::int64) (block / rate * (double) juce::Time::getHighResolutionTicksPerSecond());
    const auto stallTicks = (juce::int64) (0.06 * (double) juce::Time::getHighResolutionTicksPerSecond());
    juce::AudioBuffer<float> output (test.input);
    juce::int64 behind = 0;
    int catchUpCalls = 0, catchUpCallsHandingOver = 0, offlineCallsWithJobsInFlight = 0;

    for (int pos = 0, call = 0; pos < output.getNumSamples(); pos += block, ++call)
    {
        const bool offline = pos >= 3 * 48000;
        const bool catchingUp = ! offline && behind > 0;

        if (offline || catchingUp)
        {
            fakeTicks += 1;   // back to back
            behind -= callTicks;
        }
        else
        {
            const bool stalled = call == 300;
            fakeTicks += callTicks + (stalled ? stallTicks : 0);
            behind = stalled ? stallTicks : 0;
        }

        // Held for the call alone: a job due while they are held would be waited for for ever.
        engine.holdWorkersForTesting (catchingUp);
        const auto queuedBefore = engine.getNumQueuedJobsForTesting();
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, pos, block);
        engine.process (view);

        if (catchingUp)
        {
            ++catchUpCalls;
            catchUpCallsHandingOver += engine.getNumQueuedJobsForTesting() > queuedBefore ? 1 : 0;
        }

        engine.holdWorkersForTesting (false);

        if (offline && pos >= 4 * 48000)
            offlineCallsWithJobsInFlight += engine.getNumQueuedJobsForTesting() > 0 ? 1 : 0;
    }

    EXPECT_GE (catchUpCalls, 16);   // a worker level's segment completes in at least one of them
    EXPECT_GT (catchUpCallsHandingOver, 0);
    EXPECT_EQ (offlineCallsWithJobsInFlight, 0);
    EXPECT_LT (maxError (output, test.expected), 1e-5);
    EXPECT_EQ (engine.getMissCount(), 0);
}

TEST (ConvolutionEngineHandOff, PacedCallsAfterABurstHandTheirJobsOverWithinAFewCalls)
{
    // A second of calls back to back (a pre-roll, a render ahead), then calls paced by the host's
    // clock: the burst runs the workers' jobs itself, and within a few paced calls every segment a
    // worker level completes is handed over (the lead left by the burst kept them on the host's
    // thread for the first 55 calls). The result stays exact throughout.
    TwoSecondResponse test (3, 40, 161);
    auto& engine = test.engine;
    const int block = TwoSecondResponse::block;
    const int burstCalls = 48000 / block;
    engine.setNonRealtime (true);   // exact however long this machine keeps the workers
    engine.setCallClockForTesting (&readFakeTicks);
    ASSERT_GT (engine.getNumWorkerLevels(), 0);

    const auto callTicks = (juce::int64) (block / TwoSecondResponse::rate * (double) juce::Time::getHighResolutionTicksPerSecond());
    juce::AudioBuffer<float> output (test.input);
    int burstCallsHandingOver = 0, pacedCallsHandingOver = 0;

    for (int pos = 0, call = 0; pos < output.getNumSamples(); pos += block, ++call)
    {
        const bool paced = call >= burstCalls;
        fakeTicks += paced ? callTicks : 1;

        const auto queuedBefore = engine.getNumQueuedJobsForTesting();
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, pos, block);
        engine.process (view);
        const bool handedOver = engine.getNumQueuedJobsForTesting() > queuedBefore;

        if (paced && call < burstCalls + 48)   // three segments of 2048 (a job finishing meanwhile may hide one)
            pacedCallsHandingOver += handedOver ? 1 : 0;
        else if (! paced && call >= 64)
            burstCallsHandingOver += handedOver ? 1 : 0;
    }

    EXPECT_EQ (burstCallsHandingOver, 0);
    EXPECT_GE (pacedCallsHandingOver, 2);
    EXPECT_LT (maxError (output, test.expected), 1e-5);
    EXPECT_EQ (engine.getMissCount(), 0);
}

TEST (ConvolutionEngineHandOff, AudioThreadLevelsFinishEachJobInTheCallThatMakesItAheadOfRealTime)
{
    // A built-in-length response at host blocks of 2048 and of uneven sizes, run back to back:
    // every level stays on the audio thread, and no call leaves a job in flight for a later one
    // (which would bring its spectra back into the caches there).
    const double rate = 48000.0;
    ImpulseResponse ir (lumidra::test::makeNoise (2, 48000, 95), "1 s", rate);

    for (const auto blockSize : { 2048, 1500 })
    {
        SCOPED_TRACE (blockSize);
        ConvolutionEngine engine;
        engine.setImpulseResponse (&ir);
        prepareQuietly (engine, rate, blockSize);
        // A clock that barely moves between calls: every call comes ahead of real time, however
        // long a loaded machine keeps this thread waiting between them.
        engine.setCallClockForTesting ([]() noexcept -> juce::int64 { static juce::int64 ticks = 0; return ++ticks; });

        ASSERT_TRUE (engine.isTailOnAudioThread());
        EXPECT_EQ (engine.getNumWorkerLevels(), 0);
        const auto input = lumidra::test::makeNoise (2, 3 * 48000, 96);
        int callsWithJobsInFlight = 0;

        for (int start = 0, call = 0; start < input.getNumSamples(); ++call)
        {
            const auto n = std::min (input.getNumSamples() - start, blockSize - (call % 3) * 37);
            juce::AudioBuffer<float> block (2, n);
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, input, c, start, n);

            // (The first call has no earlier one to tell it is ahead of real time.)
            if (call == 0)
                engine.setNonRealtime (true);

            engine.process (block);
            engine.setNonRealtime (false);
            start += n;

            const auto stats = engine.getPoolStatistics();
            callsWithJobsInFlight += stats.freeJobs != stats.jobs ? 1 : 0;
        }

        EXPECT_EQ (callsWithJobsInFlight, 0);
        EXPECT_EQ (engine.getNumWorkerWakes(), 0);
    }
}

TEST (ConvolutionEngineHandOff, RealTimeSpreadsTheAudioThreadsJobsOverTheCallsBeforeTheirBlocksAreDue)
{
    // At a high rate and small blocks the larger levels' first output blocks fall due several
    // calls after their segments complete. In real time their jobs' steps are shared out over
    // those calls, so no call carries whole jobs of several levels; offline each runs whole in
    // the call that makes it. Either way the output is exact with no miss, also when a larger
    // call comes early and the steps left must catch up.
    const double rate = 192000.0;
    const auto response = lumidra::test::makeNoise (2, 10000, 97, 0.5f);   // every level on the audio thread
    const auto input = lumidra::test::makeNoise (2, 30000, 98);
    const auto expected = directConvolution (input, response, normalisationGain (response));

    // At even calls the most steps in one call at least halve; uneven calls must catch up at times.
    struct Case { int preparedBlockSize; std::vector<int> callSizes; bool evenCalls; };

    for (const auto& test : { Case { 64, { 64 }, true }, Case { 256, { 64, 64, 37, 256, 64, 200, 13, 64 }, false } })
    {
        SCOPED_TRACE (test.preparedBlockSize);
        ImpulseResponse ir (response, "noise", rate);
        int mostSteps[2] {}, callsWithJobsInFlight[2] {};

        for (const bool offline : { true, false })
        {
            SCOPED_TRACE (offline ? "offline" : "real time");
            ConvolutionEngine engine;
            engine.handOffAheadOfRealTimeForTesting (true);   // calls back to back still count as real time
            engine.setNonRealtime (offline);
            engine.setImpulseResponse (&ir);
            prepareQuietly (engine, rate, test.preparedBlockSize);
            ASSERT_EQ (engine.getNumWorkerLevels(), 0);
            ASSERT_GE (engine.getNumLevels(), 3);

            juce::AudioBuffer<float> output (input);

            for (int pos = 0, call = 0; pos < output.getNumSamples(); ++call)
            {
                const auto n = std::min (output.getNumSamples() - pos, test.callSizes[(size_t) call % test.callSizes.size()]);
                juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, pos, n);
                engine.process (view);
                pos += n;

                const auto stats = engine.getPoolStatistics();
                callsWithJobsInFlight[offline ? 0 : 1] += stats.freeJobs != stats.jobs ? 1 : 0;
            }

            mostSteps[offline ? 0 : 1] = engine.getMostAudioThreadStepsInACallForTesting();
            EXPECT_EQ (engine.getMissCount(), 0);
            EXPECT_EQ (engine.getNumWorkerWakes(), 0);
            EXPECT_LT (maxError (output, expected), 1e-5);
        }

        EXPECT_EQ (callsWithJobsInFlight[0], 0);
        EXPECT_GT (callsWithJobsInFlight[1], 0);
        if (test.evenCalls)
            EXPECT_LE (2 * mostSteps[1], mostSteps[0]) << mostSteps[1] << " steps in one call against " << mostSteps[0];
        else
            EXPECT_LT (mostSteps[1], mostSteps[0]);
    }
}

TEST (ConvolutionEngineHandOff, StarvedWorkersCostCountedMissesNeverWrongSamples)
{
    // Workers that stall in real time: the late parts are left out and counted, and every call
    // that counted no miss is exact. Held long enough, the workers' job slots run out too (those
    // segments are dropped and counted when their blocks fall due).
    const double rate = 48000.0;
    const int blockSize = 64;
    const auto response = lumidra::test::makeNoise (2, 48000, 101, 0.5f);
    const auto input = impulsesThroughout (120000, 40, 102); // shorter than the input ring
    const auto expected = directConvolution (input, response, normalisationGain (response));

    for (const int heldCalls : { 200, 1200 })
    {
        SCOPED_TRACE (heldCalls);
        ImpulseResponse ir (response, "noise", rate);
        ConvolutionEngine engine;
        engine.setAudioThreadTailLimit (0.0);
        engine.setLateBlockWaitLimit (0.05);
        engine.handOffAheadOfRealTimeForTesting (true);
        engine.setImpulseResponse (&ir);
        prepareQuietly (engine, rate, blockSize);

        ASSERT_GT (engine.getNumWorkerLevels(), 0);
        engine.holdWorkersForTesting (true);

        juce::AudioBuffer<float> output (input);
        int exactCalls = 0, missedCalls = 0;

        for (int pos = 0, call = 0; pos < output.getNumSamples(); pos += blockSize, ++call)
        {
            if (call == heldCalls)
                engine.holdWorkersForTesting (false);

            const int n = std::min (blockSize, output.getNumSamples() - pos);
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, pos, n);
            const auto missesBefore = engine.getMissCount();
            engine.process (view);

            if (engine.getMissCount() == missesBefore)
            {
                ASSERT_LT (maxErrorIn (output, expected, pos, n), 1e-5) << "call " << call;
                ++exactCalls;
            }
            else
            {
                ++missedCalls;
            }
        }

        engine.holdWorkersForTesting (false);
        EXPECT_TRUE (lumidra::test::allFinite (output));
        EXPECT_GT (missedCalls, 0);
        EXPECT_GT (exactCalls, 0);
    }
}

TEST (ConvolutionEngineHandOff, SmallBlocksWithWorkersAndAResetDoNotAllocate)
{
    ImpulseResponse ir (lumidra::test::makeNoise (2, 6 * 48000, 111), "noise", 48000.0);
    ConvolutionEngine engine;
    engine.handOffAheadOfRealTimeForTesting (true);
    engine.setImpulseResponse (&ir);
    prepareQuietly (engine, 48000.0, 32);

    ASSERT_GT (engine.getNumWorkerLevels(), 0);
    const auto input = lumidra::test::makeNoise (2, 3 * 48000, 112);
    EXPECT_EQ (allocationsWhileProcessing (engine, input, 32, 48000), 0);
}

TEST (ConvolutionEngineHandOff, EnginesStartedTogetherStayExactAndRenderTheSameBits)
{
    // Engines made one after another (a host's tracks) each stay exact, at whole and uneven
    // calls, and again after a reset; given the same input at the same calls they render the same
    // bits, whatever engines the process made before them.
    const double rate = 48000.0;
    const auto response = lumidra::test::makeNoise (2, 24000, 121, 0.5f);
    const auto input = impulsesThroughout (3 * 48000, 30, 122);
    const auto expected = directConvolution (input, response, normalisationGain (response));

    ImpulseResponse ir (response, "noise", rate);
    std::vector<std::unique_ptr<ConvolutionEngine>> engines;

    for (int i = 0; i < 6; ++i)
    {
        auto engine = std::make_unique<ConvolutionEngine>();
        engine->setLateBlockWaitLimit (1.0e6);
        engine->handOffAheadOfRealTimeForTesting (true);
        engine->setImpulseResponse (&ir);
        prepareQuietly (*engine, rate, 128);
        engines.push_back (std::move (engine));
    }

    std::vector<juce::AudioBuffer<float>> outputs;

    for (size_t i = 0; i < engines.size(); ++i)
    {
        SCOPED_TRACE (i);
        auto& engine = *engines[i];
        const auto blocks = i % 2 == 0 ? std::vector<int> { 128 } : randomSizes (128, 300, 123 + (unsigned) i);
        outputs.push_back (runEngine (engine, input, blocks));
        EXPECT_LT (maxError (outputs.back(), expected), 1e-5);
        engine.reset();
        EXPECT_LT (maxError (runEngine (engine, input, blocks), expected), 1e-5);
        EXPECT_EQ (engine.getMissCount(), 0);
    }

    for (size_t i = 2; i < outputs.size(); i += 2)
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < outputs[0].getNumSamples(); ++s)
                ASSERT_EQ (outputs[i].getSample (c, s), outputs[0].getSample (c, s)) << "engine " << i << ", channel " << c << ", sample " << s;
}

TEST (ConvolutionEngineHandOff, EnginesHandingOverInTheSameCallPostOneWakeUpBetweenThem)
{
    // Eight engines run one after another in every paced period, as a host runs its reverb
    // tracks: their 2048-sample segments complete in the same call, and each post is a system
    // call on the audio thread. An engine posts no wake-up while a worker is awake or one is on
    // its way: the first engine's worker is held with its job through the hand-off period (as a
    // worker still busy with it would be), and the others post nothing (before, each engine
    // posted its own). The workers still serve every engine exactly.
    const double rate = 48000.0;
    const int blockSize = 128, period = 2048, numEngines = 8;
    const auto response = lumidra::test::makeNoise (2, 48000, 141, 0.5f);
    const auto input = impulsesThroughout (24 * period, 20, 142);
    const auto expected = directConvolution (input, response, normalisationGain (response));

    ImpulseResponse ir (response, "1 s", rate);
    std::vector<std::unique_ptr<ConvolutionEngine>> engines;
    std::vector<juce::AudioBuffer<float>> outputs;

    for (int i = 0; i < numEngines; ++i)
    {
        engines.push_back (std::make_unique<ConvolutionEngine>());
        engines.back()->setLateBlockWaitLimit (1.0e6);
        engines.back()->handOffAheadOfRealTimeForTesting (true);
        engines.back()->setImpulseResponse (&ir);
        prepareQuietly (*engines.back(), rate, blockSize);
        ASSERT_EQ (engines.back()->getNumWorkerLevels(), 2);
        outputs.push_back (input);
    }

    juce::int64 handOffCalls = 0, wakesInHandOffCalls = 0, wakesElsewhere = 0;

    for (int pos = 0; pos < input.getNumSamples(); pos += blockSize)
    {
        const bool handOff = (engines[0]->getPhase() + pos + blockSize) % period == blockSize;
        handOffCalls += handOff ? 1 : 0;
        engines[0]->holdWorkersForTesting (handOff);

        for (int i = 0; i < numEngines; ++i)
        {
            juce::AudioBuffer<float> view (outputs[(size_t) i].getArrayOfWritePointers(), 2, pos, blockSize);
            const auto before = engines[(size_t) i]->getNumWorkerWakes();
            engines[(size_t) i]->process (view);
            (handOff ? wakesInHandOffCalls : wakesElsewhere) += engines[(size_t) i]->getNumWorkerWakes() - before;
        }

        engines[0]->holdWorkersForTesting (false);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    juce::int64 lateBlocks = 0;

    for (int i = 0; i < numEngines; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_LT (maxError (outputs[(size_t) i], expected), 1e-5);
        EXPECT_EQ (engines[(size_t) i]->getMissCount(), 0);
        lateBlocks += engines[(size_t) i]->getNumLateBlocks();
    }

    // A late block's help hands what is left back with a wake-up of its own, in whichever call it
    // comes (a busy machine makes some late in hand-off calls too): one post per hand-off between
    // all eight engines, plus one per late block.
    EXPECT_GT (wakesInHandOffCalls, 0);
    EXPECT_LE (wakesInHandOffCalls + wakesElsewhere, handOffCalls + lateBlocks)
        << wakesInHandOffCalls << " in hand-off calls, " << wakesElsewhere << " elsewhere, " << lateBlocks << " late blocks";
}

TEST (ConvolutionEngineHandOff, WorkersRunBelowEveryRealTimeAudioThread)
{
    // Where the system grants real-time scheduling the workers take its lowest priority (above
    // every ordinary thread, below a host's audio thread at any real-time priority); elsewhere
    // they are ordinary threads.
    ImpulseResponse ir (lumidra::test::makeNoise (2, 48000, 171, 0.5f), "1 s", 48000.0);
    ConvolutionEngine engine;
    engine.setImpulseResponse (&ir);
    prepareQuietly (engine, 48000.0, 128);
    ASSERT_EQ (qzconv::WorkerPool::getNumProcessThreads(), qzconv::WorkerPool::numThreads);

    // (A thread names itself once it runs.)
    const auto findWorkers = []
    {
        std::vector<pid_t> found;

        for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        {
            std::ifstream commFile (entry.path() / "comm");
            std::string name;
            std::getline (commFile, name);

            if (name == "ConvWorker")
                found.push_back ((pid_t) std::stoi (entry.path().filename().string()));
        }

        return found;
    };

    auto workers = findWorkers();

    for (int waited = 0; (int) workers.size() < qzconv::WorkerPool::numThreads && waited < 10000; waited += 10)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        workers = findWorkers();
    }

    ASSERT_EQ ((int) workers.size(), qzconv::WorkerPool::numThreads);

    for (const auto tid : workers)
    {
        sched_param param {};
        const int policy = sched_getscheduler (tid);
        ASSERT_EQ (sched_getparam (tid, &param), 0);

        if (policy == SCHED_RR || policy == SCHED_FIFO)
            EXPECT_EQ (param.sched_priority, sched_get_priority_min (policy)) << tid;
        else
            EXPECT_EQ (policy, SCHED_OTHER) << tid;
    }
}

TEST (ConvolutionEngineHandOff, EnginesShareTheProcesssFourWorkers)
{
    // Eight engines with worker levels, running at once from their own threads: one pool of four
    // serves them all, every one stays exact, and the pool ends with the last engine.
    ASSERT_EQ (qzconv::WorkerPool::getNumProcessThreads(), 0);
    const double rate = 48000.0;
    const auto response = lumidra::test::makeNoise (2, 2 * 48000, 131, 0.5f);
    const auto input = impulsesThroughout (4 * 48000, 30, 132);
    const auto expected = directConvolution (input, response, normalisationGain (response));

    {
        ImpulseResponse ir (response, "noise", rate);
        prepareQuietly (ir, 64, rate);

        std::vector<std::unique_ptr<ConvolutionEngine>> engines;

        for (int i = 0; i < 8; ++i)
        {
            engines.push_back (std::make_unique<ConvolutionEngine>());
            engines.back()->setLateBlockWaitLimit (1.0e6);
            engines.back()->handOffAheadOfRealTimeForTesting (true);
            engines.back()->setImpulseResponse (&ir);
            engines.back()->prepare (rate, 64);
            ASSERT_GT (engines.back()->getNumWorkerLevels(), 0);
        }

        EXPECT_EQ (qzconv::WorkerPool::getNumProcessThreads(), qzconv::WorkerPool::numThreads);

        std::vector<double> errors (engines.size(), 1.0);
        std::vector<std::thread> threads;

        for (size_t i = 0; i < engines.size(); ++i)
            threads.emplace_back ([&, i] { errors[i] = maxError (runEngine (*engines[i], input, { 64 }), expected); });

        for (auto& t : threads)
            t.join();

        for (size_t i = 0; i < engines.size(); ++i)
        {
            EXPECT_LT (errors[i], 1e-5) << i;
            EXPECT_EQ (engines[i]->getMissCount(), 0) << i;
        }

        // (One wake-up may serve every engine's hand-off: not every engine posts one.)
        juce::int64 wakesAndHelp = 0;
        for (auto& e : engines)
            wakesAndHelp += e->getNumWorkerWakes() + e->getNumHelpedSteps();
        EXPECT_GT (wakesAndHelp, 0);

        // Engines leaving while the others run on.
        engines.erase (engines.begin(), engines.begin() + 4);
        EXPECT_EQ (qzconv::WorkerPool::getNumProcessThreads(), qzconv::WorkerPool::numThreads);
    }

    EXPECT_EQ (qzconv::WorkerPool::getNumProcessThreads(), 0);
}
