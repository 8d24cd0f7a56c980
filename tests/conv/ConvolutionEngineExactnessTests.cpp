// The engine against the direct convolution: the head, the tail's levels and the taps, at any
// block size, rate and first partition.

#include "ConvolutionEngineTestSupport.h"

using namespace convtest;

TEST (ConvolutionEngine, UnitImpulseResponseScalesTheInputByAnEighth)
{
    ImpulseResponse ir (lumidra::test::makeImpulse (2, 1), "unit", 48000.0);
    ConvolutionEngine engine;
    engine.setImpulseResponse (&ir);
    prepareQuietly (engine, 48000.0, 512);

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
    engine.setLateBlockWaitLimit (1.0e6); // results must not depend on the machine's speed
    engine.setImpulseResponse (&ir);
    prepareQuietly (engine, 48000.0, p0);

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
        const auto expected = expectedConvolution (input, response);
        PreparedEngine prepared (response, "late start", rate, 128);

        const auto output = runEngine (prepared.engine, input, { 128 });
        EXPECT_LT (maxError (output, expected), 1e-5);
        EXPECT_TRUE (lumidra::test::allFinite (output));
        EXPECT_EQ (prepared.engine.getNumLevels(), (int) prepared.ir.getTailSets().size() - (quietUntil > 0 ? 2 : 1));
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
        engine.setLateBlockWaitLimit (1.0e6); // results must not depend on the machine's speed
        engine.setImpulseResponse (&ir);
        prepareQuietly (engine, rate, 512);

        const auto output = runEngine (engine, input, blocks);
        EXPECT_LT (maxError (output, expected), 1e-5) << blocks.size();
    }
}

TEST (ConvolutionEngine, ADirectHeadWithZerosAtItsEndsSkipsThemAndStaysExact)
{
    // The time-domain head leaves out the zeros at either end of its partition: a response's
    // quiet first samples (the built-in plate's), and a gap before the first level.
    const double rate = 48000.0;
    const int irLength = 6000;
    struct Case { int quietUntil, gapFrom, gapTo; };

    for (const auto& c : { Case { 25, 0, 0 }, Case { 0, 90, 128 }, Case { 40, 100, 128 }, Case { 100, 0, 0 } })
    {
        SCOPED_TRACE (juce::String (c.quietUntil) + " " + juce::String (c.gapFrom));
        auto response = lumidra::test::makeNoise (2, irLength, 51, 0.5f);

        for (int ch = 0; ch < 2; ++ch)
        {
            response.clear (ch, 0, c.quietUntil);
            response.clear (ch, c.gapFrom, c.gapTo - c.gapFrom);
        }

        const auto input = sparseTestInput (2 * irLength, 1024, 30, 52);
        const auto expected = expectedConvolution (input, response);
        PreparedEngine prepared (response, "quiet ends", rate, 64);
        ASSERT_NE (prepared.ir.getDirectHead (0), nullptr);

        for (int ch = 0; ch < 2; ++ch)
        {
            const int kept = (c.gapTo == 128 ? c.gapFrom : 128) - c.quietUntil;
            EXPECT_EQ (prepared.ir.getDirectHeadLength (ch), kept);
            EXPECT_EQ (prepared.ir.getDirectHeadStart (ch), 128 - c.quietUntil - kept);
        }

        for (const auto& blocks : { std::vector<int> { 64 }, randomSizes (64, 300, 53) })
        {
            const auto output = runEngine (prepared.engine, input, blocks);
            EXPECT_LT (maxError (output, expected), 1e-5) << blocks.size();
            EXPECT_TRUE (lumidra::test::allFinite (output));
            prepared.engine.reset();
        }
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
        engine.setLateBlockWaitLimit (1.0e6); // results must not depend on the machine's speed
        engine.setImpulseResponse (&ir);
        prepareQuietly (engine, rate, prepared);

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
            prepareQuietly (engine, rate, c.prepareSize);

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

TEST (ConvolutionEngine, AQuietInputIsConvolvedAtEveryFirstPartition)
{
    // A reverb's input ends in a quiet tail. Windows of it once counted as silence below
    // -138 dB, and a long window holds a value above that where a short one holds none, so the
    // tail's sound depended on the partitions the host's block size chose.
    const double rate = 48000.0;
    const auto response = lumidra::test::makeNoise (2, 30000, 31, 0.5f);
    auto input = lumidra::test::makeNoise (2, 60000, 32, 1.0f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (c, i, input.getSample (c, i) * 1.0e-7f * std::exp (-(float) i / 6000.0f));

    const auto expected = directConvolution (input, response, normalisationGain (response));

    for (const int blockSize : { 64, 256, 1024 })
    {
        ImpulseResponse ir (response, "noise", rate);
        ConvolutionEngine engine;
        engine.setLateBlockWaitLimit (1.0e6);
        engine.handOffAheadOfRealTimeForTesting (true);
        engine.setImpulseResponse (&ir);
        prepareQuietly (engine, rate, blockSize);
        const auto output = runEngine (engine, input, { blockSize });

        double signal = 0.0, error = 0.0;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                const auto e = expected[(size_t) c][(size_t) i];
                signal += e * e;
                error += (output.getSample (c, i) - e) * (output.getSample (c, i) - e);
            }

        EXPECT_LT (10.0 * std::log10 (error / signal), -100.0) << "block " << blockSize;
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
        prepareQuietly (engine, rate, c.prepareSize);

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
