#include "conv/ConvolutionEngine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <thread>

using qzconv::ConvolutionEngine;
using qzconv::ImpulseResponse;

namespace
{
/** Silences the "Preparing IR took" lines while tests prepare engines. */
struct QuietStderr
{
    QuietStderr()  { testing::internal::CaptureStderr(); }
    ~QuietStderr() { testing::internal::GetCapturedStderr(); }
};

/** Runs the engine over the input in host blocks of the given sizes (used in turn). */
juce::AudioBuffer<float> runEngine (ConvolutionEngine& engine, const juce::AudioBuffer<float>& input,
                                    const std::vector<int>& blockSizes)
{
    juce::AudioBuffer<float> output (input);
    const int total = input.getNumSamples();
    size_t which = 0;

    for (int pos = 0; pos < total;)
    {
        const int n = std::min (blockSizes[which++ % blockSizes.size()], total - pos);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), pos, n);
        engine.process (view);
        pos += n;
    }

    return output;
}

std::vector<int> randomSizes (int maxSize, int count, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> dist (1, maxSize);
    std::vector<int> sizes;

    for (int i = 0; i < count; ++i)
        sizes.push_back (dist (rng));

    return sizes;
}

/** The gain the engine's normalisation gives a response, computed the same way. */
float normalisationGain (const juce::AudioBuffer<float>& ir)
{
    float energy = 0.0f;

    for (int c = 0; c < 2; ++c)
    {
        float sum = 0.0f;

        for (int i = 0; i < ir.getNumSamples(); ++i)
            sum += ir.getSample (c, i) * ir.getSample (c, i);

        energy = std::max (energy, sum);
    }

    return energy < 1.0e-8f ? 1.0f : 0.125f / std::sqrt (energy);
}

/** Direct convolution in double precision; skips silent input samples, so sparse input is cheap. */
std::vector<std::vector<double>> directConvolution (const juce::AudioBuffer<float>& input,
                                                    const juce::AudioBuffer<float>& ir, double gain)
{
    const int length = input.getNumSamples();
    std::vector<std::vector<double>> out (2, std::vector<double> ((size_t) length, 0.0));

    for (int c = 0; c < 2; ++c)
    {
        const float* x = input.getReadPointer (c);
        const float* h = ir.getReadPointer (c);
        auto& y = out[(size_t) c];

        for (int i = 0; i < length; ++i)
        {
            if (x[i] == 0.0f)
                continue;

            const double xi = x[i] * gain;
            const int last = std::min (ir.getNumSamples(), length - i);

            for (int k = 0; k < last; ++k)
                y[(size_t) (i + k)] += xi * h[k];
        }
    }

    return out;
}

double maxErrorIn (const juce::AudioBuffer<float>& actual, const std::vector<std::vector<double>>& expected, int start, int length)
{
    double worst = 0.0;

    for (int c = 0; c < 2; ++c)
        for (int i = start; i < start + length; ++i)
            worst = std::max (worst, std::abs (actual.getSample (c, i) - expected[(size_t) c][(size_t) i]));

    return worst;
}

double maxError (const juce::AudioBuffer<float>& actual, const std::vector<std::vector<double>>& expected)
{
    return maxErrorIn (actual, expected, 0, actual.getNumSamples());
}

/** Heap allocations while the engine processes the input in blocks of one size; a block at
    resetAt is followed by a reset, as a bypass that ends does on the audio thread. */
long long allocationsWhileProcessing (ConvolutionEngine& engine, const juce::AudioBuffer<float>& input, int blockSize,
                                      int resetAt = -1)
{
    juce::AudioBuffer<float> block (2, blockSize);
    lumidra::test::ScopedAllocationCounter counter;

    for (int pos = 0; pos + blockSize <= input.getNumSamples(); pos += blockSize)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, pos, blockSize);

        engine.process (block);

        if (pos == resetAt)
            engine.reset();
    }

    return counter.getCount();
}

/** A noise burst at the start and sparse random impulses over the rest of the first half. */
juce::AudioBuffer<float> sparseTestInput (int length, int burst, int impulses, unsigned seed)
{
    juce::AudioBuffer<float> input (2, length);
    input.clear();
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> amp (-1.0f, 1.0f);
    std::uniform_int_distribution<int> where (burst, length / 2);

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < burst; ++i)
            input.setSample (c, i, 0.5f * amp (rng));

        for (int k = 0; k < impulses; ++k)
            input.setSample (c, where (rng), amp (rng));
    }

    return input;
}
} // namespace

TEST (ConvolutionEngine, UnitImpulseResponseScalesTheInputByAnEighth)
{
    ImpulseResponse ir (lumidra::test::makeImpulse (2, 1), "unit", 48000.0);
    ConvolutionEngine engine;
    engine.setImpulseResponse (&ir);
    {
        QuietStderr quiet;
        engine.prepare (48000.0, 512);
    }

    const auto input = lumidra::test::makeNoise (2, 48000, 11);
    const auto output = runEngine (engine, input, randomSizes (512, 200, 12));

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (c, i), input.getSample (c, i) * 0.125f, 1e-6f) << c << " " << i;

    // A single-channel buffer is convolved with the first channel of the response.
    juce::AudioBuffer<float> mono (1, 256);
    mono.copyFrom (0, 0, input, 0, 0, 256);
    engine.process (mono);

    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (mono.getSample (0, i), input.getSample (0, i) * 0.125f, 1e-6f) << i;
}

TEST (ConvolutionEngine, ImpulsesInTheTailComeOutAtTheirExactDelays)
{
    // Channel 0: an impulse just after the head (P0 + 3); channel 1: at the last sample.
    const int p0 = 512, length = 60000;
    juce::AudioBuffer<float> response (2, length);
    response.clear();
    response.setSample (0, p0 + 3, 1.0f);
    response.setSample (1, length - 1, 1.0f);

    ImpulseResponse ir (response, "sparse", 48000.0);
    ConvolutionEngine engine;
    engine.setImpulseResponse (&ir);
    {
        QuietStderr quiet;
        engine.prepare (48000.0, p0);
    }

    const int inputAt = 777;
    auto input = lumidra::test::makeImpulse (2, length + 4096, inputAt);
    const auto output = runEngine (engine, input, { p0 });

    const int expectedAt[2] = { inputAt + p0 + 3, inputAt + length - 1 };

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR (output.getSample (c, expectedAt[c]), 0.125f, 1e-6f) << c;

        float elsewhere = 0.0f;

        for (int i = 0; i < output.getNumSamples(); ++i)
            if (i != expectedAt[c])
                elsewhere = std::max (elsewhere, std::abs (output.getSample (c, i)));

        EXPECT_LT (elsewhere, 1e-6f) << c;
    }
}

TEST (ConvolutionEngine, AQuietStartSkipsItsSilentLevelsAndHeadWindowsAndStaysExact)
{
    // Built-in responses start with a quiet stretch. At blocks of 128 the head covers samples
    // 0-127 and the first level 128-639: a response silent up to sample 700 (in both channels)
    // needs neither, one silent in only one channel still needs the first level.
    const double rate = 48000.0;
    const int irLength = 24000;

    for (const int quietUntil : { 700, 0 })
    {
        SCOPED_TRACE (quietUntil);
        auto response = lumidra::test::makeNoise (2, irLength, 31, 0.5f);
        response.clear (0, 0, 700);
        response.clear (1, 0, quietUntil);

        const auto input = sparseTestInput (2 * irLength, 1024, 30, 32);
        const auto expected = directConvolution (input, response, normalisationGain (response));

        ImpulseResponse ir (response, "late start", rate);
        ConvolutionEngine engine;
        engine.setImpulseResponse (&ir);
        {
            QuietStderr quiet;
            engine.prepare (rate, 128);
        }

        const auto output = runEngine (engine, input, { 128 });
        EXPECT_LT (maxError (output, expected), 1e-5);
        EXPECT_TRUE (lumidra::test::allFinite (output));
        EXPECT_EQ (engine.getNumLevels(), (int) ir.getTailSets().size() - (quietUntil > 0 ? 2 : 1));
    }

    // A head whose first partitions are silent at the smaller partition sizes that uneven host
    // blocks use: the windows of silent partitions are left unmade, and made from the history
    // once a later call moves them under a partition that sounds.
    auto response = lumidra::test::makeNoise (2, irLength, 33, 0.5f);
    response.clear (0, 0, 100);
    response.clear (1, 0, 300);
    const auto input = sparseTestInput (2 * irLength, 1024, 30, 34);
    const auto expected = directConvolution (input, response, normalisationGain (response));

    for (const auto& blocks : { std::vector<int> { 32 }, std::vector<int> { 64, 32, 32 }, randomSizes (512, 300, 35) })
    {
        ImpulseResponse ir (response, "quiet head", rate);
        ConvolutionEngine engine;
        engine.setImpulseResponse (&ir);
        {
            QuietStderr quiet;
            engine.prepare (rate, 512);
        }

        const auto output = runEngine (engine, input, blocks);
        EXPECT_LT (maxError (output, expected), 1e-5) << blocks.size();
    }
}

TEST (ConvolutionEngine, AFirstLevelOfSingleReflectionsRunsAsTapsAndStaysExact)
{
    // The built-in responses' start: silence, a few single-sample reflections, then the dense
    // body. At blocks of 128 the first level (samples 128-639) then holds nothing but taps: it
    // needs no transforms at all, and the taps are added exactly in the time domain. At 512 the
    // head (0-511) holds the first reflections, which become taps in the same way.
    const double rate = 48000.0;
    const int irLength = 20000;
    auto response = lumidra::test::makeNoise (2, irLength, 41, 0.5f);
    response.clear (0, 0, 720);
    response.clear (1, 0, 720);
    const std::pair<int, float> reflections[2][3] { { { 384, 0.9f }, { 455, -0.6f }, { 600, 0.4f } },
                                                    { { 401, -0.8f }, { 530, 0.7f }, { 639, -0.3f } } };

    for (int c = 0; c < 2; ++c)
        for (const auto& [at, gain] : reflections[c])
            response.setSample (c, at, gain);

    const auto input = sparseTestInput (2 * irLength, 1024, 30, 42);
    const auto expected = directConvolution (input, response, normalisationGain (response));

    for (const auto& [prepared, blocks] : { std::pair<int, std::vector<int>> { 128, { 128 } },
                                            std::pair<int, std::vector<int>> { 128, randomSizes (128, 400, 43) },
                                            std::pair<int, std::vector<int>> { 512, { 512 } } })
    {
        SCOPED_TRACE (prepared);
        ImpulseResponse ir (response, "reflections", rate);
        ConvolutionEngine engine;
        engine.setImpulseResponse (&ir);
        {
            QuietStderr quiet;
            engine.prepare (rate, prepared);
        }

        if (prepared == 128)
        {
            EXPECT_EQ (ir.getTaps (0).size(), 3u);
            EXPECT_EQ (ir.getTaps (1).size(), 3u);
            EXPECT_EQ (engine.getNumLevels(), (int) ir.getTailSets().size() - 2);   // level 0 and the taps' level
        }
        else
        {
            // The first level (512-2559) reaches into the body: only the head's reflections.
            EXPECT_EQ (ir.getTaps (0).size(), 2u);
            EXPECT_EQ (ir.getTaps (1).size(), 1u);
            EXPECT_TRUE (ir.getHeadSet (9)->blocks[0]->silent[0]);
        }

        const auto output = runEngine (engine, input, blocks);
        EXPECT_LT (maxError (output, expected), 1e-5) << blocks.size();
        EXPECT_TRUE (lumidra::test::allFinite (output));
    }
}

TEST (ConvolutionEngine, MatchesDoublePrecisionDirectConvolution)
{
    // A long response (its tail on the workers) and a short one (all on the audio thread).
    for (const auto seconds : { 3.0, 1.0 })
    {
        SCOPED_TRACE (seconds);
        const double rate = 48000.0;
        const int irLength = (int) (seconds * 48000);
        const auto response = lumidra::test::makeNoise (2, irLength, 21, 0.5f);
        const auto input = sparseTestInput (2 * irLength, 1024, 40, 22);
        const auto expected = directConvolution (input, response, normalisationGain (response));

        struct Case { const char* name; int prepareSize; std::vector<int> blocks; };
        const Case cases[] = {
            { "32", 32, { 32 } },
            { "64", 64, { 64 } },
            { "441", 441, { 441 } },
            { "512", 512, { 512 } },
            { "4096", 4096, { 4096 } },
            { "random up to 1024", 1024, randomSizes (1024, 500, 23) },
            { "65536", 65536, { 65536 } },
        };

        for (const auto& c : cases)
        {
            ImpulseResponse ir (response, "noise", rate);
            ConvolutionEngine engine;
            engine.setLateBlockWaitLimit (1.0e6); // results must not depend on the machine's speed
            engine.handOffAheadOfRealTimeForTesting (true);
            engine.setImpulseResponse (&ir);
            {
                QuietStderr quiet;
                engine.prepare (rate, c.prepareSize);
            }

            // A short response's levels are all small next to first partitions of 4096 and more;
            // with smaller ones (or a long response) the large levels go to the workers.
            EXPECT_EQ (engine.isTailOnAudioThread(), (seconds < ConvolutionEngine::shortResponseSeconds && c.prepareSize >= 4096)
                                                     || c.prepareSize == 65536);
            const auto output = runEngine (engine, input, c.blocks);
            EXPECT_LT (maxError (output, expected), 1e-5) << c.name;
            EXPECT_TRUE (lumidra::test::allFinite (output)) << c.name;
            if (engine.isTailOnAudioThread())
            {
                EXPECT_EQ (engine.getMissCount(), 0) << c.name; // never waits for anybody
            }
        }
    }
}

TEST (ConvolutionEngine, SmallBlocksKeepThePlanOfTheSmallestFirstPartitionAndStayExact)
{
    // Below the smallest first partition the engine keeps that partition's plan (the head
    // convolves each call in segments of the call's size): no latency, no extra level, and the
    // same samples as the direct convolution from the first call on, whatever the calls' sizes.
    const double rate = 48000.0;
    const auto response = lumidra::test::makeNoise (2, 24000, 24, 0.5f);
    const auto input = sparseTestInput (48000, 1024, 40, 25);
    const auto expected = directConvolution (input, response, normalisationGain (response));
    const int smallest = ConvolutionEngine::minimumPartitionSize;

    int levelsAtSmallest = 0;
    {
        ImpulseResponse ir (response, "noise", rate);
        ConvolutionEngine engine;
        engine.setImpulseResponse (&ir);
        QuietStderr quiet;
        engine.prepare (rate, smallest);
        levelsAtSmallest = engine.getNumLevels();
    }

    struct Case { int prepareSize; std::vector<int> blocks; };
    const Case cases[] = {
        { 16, { 16 } },
        { 32, { 32 } },
        { 64, { 64 } },
        { 100, { 100 } },
        { 64, randomSizes (64, 1500, 26) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.prepareSize);
        ImpulseResponse ir (response, "noise", rate);
        ConvolutionEngine engine;
        engine.setLateBlockWaitLimit (1.0e6); // results must not depend on the machine's speed
        engine.handOffAheadOfRealTimeForTesting (true);
        engine.setImpulseResponse (&ir);
        {
            QuietStderr quiet;
            engine.prepare (rate, c.prepareSize);
        }

        EXPECT_EQ (ir.getPartitionSize(), smallest);
        EXPECT_EQ (engine.getNumLevels(), levelsAtSmallest);
        const auto output = runEngine (engine, input, c.blocks);
        EXPECT_LT (maxError (output, expected), 1e-5);
        EXPECT_EQ (engine.getMissCount(), 0);
    }

    // Unless the larger first partition keeps a larger level on the audio thread: at 96 kHz a
    // 2048-sample level instead of a 1024-sample one at blocks of 64 (where 192 kHz would keep
    // 4096 with the block's own partition, 2048 with the larger one).
    struct RateCase { double rate; int blockSize, partition; };
    for (const auto& c : { RateCase { 44100.0, 64, smallest }, RateCase { 96000.0, 64, 64 }, RateCase { 96000.0, 32, smallest },
                           RateCase { 192000.0, 64, smallest }, RateCase { 192000.0, 256, 256 } })
        EXPECT_EQ (ConvolutionEngine::partitionSizeFor (c.blockSize, c.rate), c.partition) << c.rate << " " << c.blockSize;
}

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
    {
        QuietStderr quiet;
        engine.prepare (48000.0, 128);
    }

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
    const int irLength = 48000;
    ImpulseResponse ir (lumidra::test::makeNoise (2, irLength, 41), "noise", 48000.0);
    ConvolutionEngine engine;
    engine.setImpulseResponse (&ir);
    {
        QuietStderr quiet;
        engine.prepare (48000.0, 256);
    }

    const int burst = 9600;
    juce::AudioBuffer<float> input (2, burst + irLength + 3 * 65536);
    input.clear();
    const auto noise = lumidra::test::makeNoise (2, burst, 42);

    for (int c = 0; c < 2; ++c)
        input.copyFrom (c, 0, noise, c, 0, burst);

    const auto output = runEngine (engine, input, { 256 });
    EXPECT_TRUE (lumidra::test::allFinite (output));
    EXPECT_GT (lumidra::test::peak (output, burst, irLength / 2), 1e-3f);

    // Once the last input segment of every level has passed the whole response: exact zeros.
    const int silentFrom = burst + irLength + 2 * 65536;
    EXPECT_EQ (lumidra::test::peak (output, silentFrom, output.getNumSamples() - silentFrom), 0.0f);

    for (int c = 0; c < 2; ++c)
        for (int i = burst; i < output.getNumSamples(); ++i)
            ASSERT_TRUE (output.getSample (c, i) == 0.0f || std::abs (output.getSample (c, i)) >= 1.17549435e-38f) << i;
}

TEST (ConvolutionEngine, SwitchingResponsesRestartsFromSilence)
{
    ImpulseResponse longIr (lumidra::test::makeNoise (2, 48000, 51), "noise", 48000.0);
    ImpulseResponse unit (lumidra::test::makeImpulse (2, 1), "unit", 48000.0);
    ConvolutionEngine engine;
    engine.setImpulseResponse (&longIr);
    {
        QuietStderr quiet;
        engine.prepare (48000.0, 256);
    }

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
        {
            QuietStderr quiet;
            engine.prepare (48000.0, 128);
        }

        const auto input = lumidra::test::makeNoise (2, 6 * 48000, 62);
        EXPECT_EQ (allocationsWhileProcessing (engine, input, 128), 0) << seconds;
    }
}

TEST (ConvolutionEngine, DestroyingWithAFullQueueIsPrompt)
{
    ImpulseResponse ir (lumidra::test::makeNoise (2, 10 * 48000, 71), "noise", 48000.0);
    auto engine = std::make_unique<ConvolutionEngine>();
    engine->setImpulseResponse (&ir);
    {
        QuietStderr quiet;
        engine->prepare (48000.0, 64);
    }

    runEngine (*engine, lumidra::test::makeNoise (2, 4 * 48000, 72), { 64 });

    const auto start = std::chrono::steady_clock::now();
    engine.reset();
    const auto elapsed = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    EXPECT_LT (elapsed, 100.0);
}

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
        {
            QuietStderr quiet;
            engine.prepare (rate, 256);
        }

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

//==============================================================================
// The hand-off between the audio thread and the workers.

namespace
{
/** Sparse impulses over the whole input (so that every part of a long render is checked). */
juce::AudioBuffer<float> impulsesThroughout (int length, int count, unsigned seed)
{
    juce::AudioBuffer<float> input (2, length);
    input.clear();
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> amp (-1.0f, 1.0f);
    std::uniform_int_distribution<int> where (0, length - 1);

    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < count; ++k)
            input.setSample (c, where (rng), amp (rng));

    return input;
}
} // namespace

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
        {
            QuietStderr quiet;
            engine.prepare (rate, c.blockSize);
        }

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
        {
            QuietStderr quiet;
            engine.prepare (rate, shortBlock);
        }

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
        {
            QuietStderr quiet;
            engine.prepare (rate, blockSize);
        }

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
    {
        QuietStderr quiet;
        engine.prepare (rate, blockSize);
    }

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

TEST (ConvolutionEngineHandOff, CallsAheadOfRealTimeRunTheWorkersLevelsThemselves)
{
    // Back to back (as an offline render calls), the workers' levels run whole in the calls that
    // complete their segments: after the first calls (the first has no predecessor to time) no
    // job is left in flight and no worker is woken, and the result is exact.
    const double rate = 48000.0;
    const auto response = lumidra::test::makeNoise (2, 2 * 48000, 141, 0.5f);
    const auto input = impulsesThroughout (4 * 48000, 30, 142);
    const auto expected = directConvolution (input, response, normalisationGain (response));

    ImpulseResponse ir (response, "2 s", rate);
    ConvolutionEngine engine;
    engine.setImpulseResponse (&ir);
    {
        QuietStderr quiet;
        engine.prepare (rate, 128);
    }

    ASSERT_GT (engine.getNumWorkerLevels(), 0);
    juce::AudioBuffer<float> output (input);
    int callsWithJobsInFlight = 0;

    for (int pos = 0, call = 0; pos < output.getNumSamples(); pos += 128, ++call)
    {
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, pos, 128);
        engine.process (view);

        if (call >= 64)
            callsWithJobsInFlight += engine.getNumQueuedJobsForTesting() > 0 ? 1 : 0;
    }

    EXPECT_EQ (callsWithJobsInFlight, 0);
    EXPECT_LE (engine.getNumWorkerWakes(), 1);
    EXPECT_LT (maxError (output, expected), 1e-5);
    EXPECT_EQ (engine.getMissCount(), 0);
}

TEST (ConvolutionEngineHandOff, AudioThreadLevelsFinishEachJobInTheCallThatMakesIt)
{
    // A built-in-length response at host blocks of 2048 and of uneven sizes: every level stays on
    // the audio thread, and no call leaves a job in flight for a later one (which would bring its
    // spectra back into the caches there).
    const double rate = 48000.0;
    ImpulseResponse ir (lumidra::test::makeNoise (2, 48000, 95), "1 s", rate);

    for (const auto blockSize : { 2048, 1500 })
    {
        SCOPED_TRACE (blockSize);
        ConvolutionEngine engine;
        engine.setImpulseResponse (&ir);
        {
            QuietStderr quiet;
            engine.prepare (rate, blockSize);
        }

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

            engine.process (block);
            start += n;

            const auto stats = engine.getPoolStatistics();
            callsWithJobsInFlight += stats.freeJobs != stats.jobs ? 1 : 0;
        }

        EXPECT_EQ (callsWithJobsInFlight, 0);
        EXPECT_EQ (engine.getNumWorkerWakes(), 0);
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
        {
            QuietStderr quiet;
            engine.prepare (rate, blockSize);
        }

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
    {
        QuietStderr quiet;
        engine.prepare (48000.0, 32);
    }

    ASSERT_GT (engine.getNumWorkerLevels(), 0);
    const auto input = lumidra::test::makeNoise (2, 3 * 48000, 112);
    EXPECT_EQ (allocationsWhileProcessing (engine, input, 32, 48000), 0);
}

TEST (ConvolutionEngineHandOff, EnginesStartedTogetherRunAtPhasesOfTheirOwnAndStayExact)
{
    // Engines made one after another (a host's tracks) count their samples from different
    // phases, so that their large levels complete on different calls; each stays exact, at whole
    // and uneven calls, and again after a reset.
    const double rate = 48000.0;
    const auto response = lumidra::test::makeNoise (2, 24000, 121, 0.5f);
    const auto input = impulsesThroughout (3 * 48000, 30, 122);
    const auto expected = directConvolution (input, response, normalisationGain (response));

    ImpulseResponse ir (response, "noise", rate);
    std::vector<std::unique_ptr<ConvolutionEngine>> engines;
    std::set<juce::int64> phasesInLargestPeriod;

    for (int i = 0; i < 6; ++i)
    {
        auto engine = std::make_unique<ConvolutionEngine>();
        engine->setLateBlockWaitLimit (1.0e6);
        engine->handOffAheadOfRealTimeForTesting (true);
        engine->setImpulseResponse (&ir);
        {
            QuietStderr quiet;
            engine->prepare (rate, 128);
        }

        phasesInLargestPeriod.insert (engine->getPhase() % 8192);
        engines.push_back (std::move (engine));
    }

    EXPECT_EQ (phasesInLargestPeriod.size(), engines.size());

    for (size_t i = 0; i < engines.size(); ++i)
    {
        SCOPED_TRACE (i);
        auto& engine = *engines[i];
        const auto blocks = i % 2 == 0 ? std::vector<int> { 128 } : randomSizes (128, 300, 123 + (unsigned) i);
        EXPECT_LT (maxError (runEngine (engine, input, blocks), expected), 1e-5);
        engine.reset();
        EXPECT_LT (maxError (runEngine (engine, input, blocks), expected), 1e-5);
        EXPECT_EQ (engine.getMissCount(), 0);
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
        {
            QuietStderr quiet;
            ir.prepare (64, rate);
        }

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
            EXPECT_GT (engines[i]->getNumWorkerWakes() + engines[i]->getNumHelpedSteps(), 0) << i;
        }

        // Engines leaving while the others run on.
        engines.erase (engines.begin(), engines.begin() + 4);
        EXPECT_EQ (qzconv::WorkerPool::getNumProcessThreads(), qzconv::WorkerPool::numThreads);
    }

    EXPECT_EQ (qzconv::WorkerPool::getNumProcessThreads(), 0);
}
