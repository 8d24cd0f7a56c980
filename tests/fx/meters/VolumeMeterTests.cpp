#include "fx/meters/VolumeMeter.h"
#include "fx/meters/VolumeMeterWatcher.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace lumidra::test;
using qzfx::VolumeMeter;

namespace
{
constexpr double rate = 48000.0;

void feed (VolumeMeter& m, const juce::AudioBuffer<float>& signal, int blockSize = 256)
{
    auto copy = signal;
    juce::MidiBuffer midi;
    for (int pos = 0; pos < copy.getNumSamples(); pos += blockSize)
    {
        juce::AudioBuffer<float> view (copy.getArrayOfWritePointers(), copy.getNumChannels(), pos,
                                       std::min (blockSize, copy.getNumSamples() - pos));
        m.processBlock (view, midi);
    }
}

} // namespace

TEST (VolumeMeterScale, LevelsMapThroughTheDisplayRange)
{
    VolumeMeter audio (0);
    VolumeMeter reduction (1);
    audio.prepareToPlay (rate, 256);
    reduction.prepareToPlay (rate, 256);

    const std::pair<float, float> audioCases[] = { { 1.0f, 1.0f }, { 0.0031622776f, 0.0f }, { 0.1f, 0.6f }, { 4.0f, 1.0f }, { 0.0f, 0.0f }, { 0.001f, 0.0f } };
    for (auto [level, proportion] : audioCases)
        EXPECT_NEAR (audio.levelToProportion (level), proportion, 1.0e-5f) << level;

    const std::pair<float, float> reductionCases[] = { { 1.0f, 0.0f }, { 251.18871f, 1.0f }, { 15.848932f, 0.5f } };
    for (auto [level, proportion] : reductionCases)
        EXPECT_NEAR (reduction.levelToProportion (level), proportion, 1.0e-5f) << level;

    // Skew and linear scale.
    *audio.skew = 2.0f;
    EXPECT_NEAR (audio.levelToProportion (0.1f), 0.36f, 1.0e-5f);
    *audio.skew = 1.0f;
    *audio.scaleMode = 0; // Linear, 0.0031622776 .. 1
    EXPECT_NEAR (audio.levelToProportion (0.5f), (0.5f - 0.0031622776f) / (1.0f - 0.0031622776f), 1.0e-5f);

    // An empty range is flagged, and reads 0 rather than dividing by nothing.
    *audio.min = 2.0f;
    EXPECT_TRUE (audio.isRangeInvalid());
    EXPECT_EQ (audio.levelToProportion (0.5f), 0.0f);
}

TEST (VolumeMeterBallistics, HoldThenReleaseWithHalfLife)
{
    VolumeMeter m (0);
    *m.attack = 0.0f;
    *m.hold = 1.0f;     // 48 samples
    *m.release = 1.0f;  // half-life of 48 samples
    m.prepareToPlay (rate, 1);
    ASSERT_EQ (m.getHoldSamples(), 48);

    feed (m, makeConstant (2, 1, 0.8f), 1);
    EXPECT_EQ (m.getRawLevel (0), 0.8f); // attack 0: at once

    // Falling input: the level holds for 47 samples and releases from the 48th on.
    for (int i = 1; i <= 47; ++i)
    {
        feed (m, makeConstant (2, 1, 0.0f), 1);
        ASSERT_EQ (m.getRawLevel (0), 0.8f) << i;
    }
    feed (m, makeConstant (2, 1, 0.0f), 1);
    EXPECT_LT (m.getRawLevel (0), 0.8f);
    feed (m, makeConstant (2, 47, 0.0f), 1);
    EXPECT_NEAR (m.getRawLevel (1), 0.4f, 1.0e-4f); // one half-life after release began

    // A rise restarts the hold; hold 0 releases from the first falling sample.
    *m.hold = 0.0f;
    feed (m, makeConstant (2, 1, 0.8f), 1);
    feed (m, makeConstant (2, 1, 0.0f), 1);
    EXPECT_LT (m.getRawLevel (0), 0.8f);

    // Release 0: straight down to the measured value once the hold is over.
    *m.release = 0.0f;
    feed (m, makeConstant (2, 1, 0.8f), 1);
    feed (m, makeConstant (2, 1, 0.25f), 1);
    EXPECT_EQ (m.getRawLevel (0), 0.25f);
}

TEST (VolumeMeterBallistics, BlocksThatLeaveTheLevelAloneGiveTheSampleBySampleLevels)
{
    // A sample-by-sample model of the peak ballistics against the meter fed in blocks: bursts,
    // holds that run out inside a block and in between, silence, a steady level (the ducker's
    // gain-reduction channel reads 1.0 for long stretches) and a non-finite sample.
    const auto halfLife = [] (float ms) { return (float) std::exp (-(double) 0.6931471824645996f / ((double) (ms / 1000.0f) * rate)); };
    const float releaseMs = 20.0f;

    juce::AudioBuffer<float> signal (2, 48000);
    juce::Random random (11);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < signal.getNumSamples(); ++i)
        {
            const auto section = (i / 3000 + ch) % 4;
            const auto x = section == 0 ? random.nextFloat() - 0.5f
                         : section == 1 ? ((i % 700) == 0 ? 0.9f : 0.01f * random.nextFloat())
                         : section == 2 ? 1.0f : 0.0f;
            signal.setSample (ch, i, x);
        }
    signal.setSample (1, 30000, std::numeric_limits<float>::quiet_NaN());

    // An instant attack (the meters' default) lets a rising block settle from its peak alone.
    for (const auto attackMs : { 0.5f, 0.0f })
    for (const auto blockSize : { 1, 7, 64, 512, 2048 })
    {
        VolumeMeter m (0);
        *m.attack = attackMs;
        *m.hold = 5.0f;
        *m.release = releaseMs;
        m.prepareToPlay (rate, blockSize);

        float levels[2] {};
        int holds[2] {};
        auto copy = signal;
        juce::MidiBuffer midi;

        for (int pos = 0; pos < copy.getNumSamples(); pos += blockSize)
        {
            const auto n = std::min (blockSize, copy.getNumSamples() - pos);
            juce::AudioBuffer<float> view (copy.getArrayOfWritePointers(), 2, pos, n);
            m.processBlock (view, midi);

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = pos; i < pos + n; ++i)
                {
                    const auto x = std::abs (signal.getSample (ch, i));
                    if (x > levels[ch])
                    {
                        levels[ch] = x + (levels[ch] - x) * halfLife (attackMs);
                        holds[ch] = 0;
                    }
                    else if (++holds[ch] >= m.getHoldSamples())
                    {
                        levels[ch] = x + (levels[ch] - x) * halfLife (releaseMs);
                    }
                }

                const auto same = m.getRawLevel (ch) == levels[ch] || (std::isnan (m.getRawLevel (ch)) && std::isnan (levels[ch]));
                ASSERT_TRUE (same) << "attack " << attackMs << " block " << blockSize << " channel " << ch << " at " << pos << ": "
                                   << m.getRawLevel (ch) << " vs " << levels[ch];
            }
        }
    }
}

TEST (VolumeMeterBallistics, AttackIsAHalfLife)
{
    VolumeMeter m (0);
    *m.attack = 10.0f; // 480 samples
    m.prepareToPlay (rate, 480);
    feed (m, makeConstant (2, 480, 1.0f), 480);
    EXPECT_NEAR (m.getRawLevel (0), 0.5f, 1.0e-4f);
}

TEST (VolumeMeterBallistics, RmsModeMeasuresTheWindowAndIgnoresNonFiniteSamples)
{
    VolumeMeter m (0);
    *m.calcMode = 1;
    *m.rmsWindow = 10.0f;
    *m.attack = 0.0f;
    m.prepareToPlay (rate, 256);
    EXPECT_EQ (m.getRmsWindowSamples(), 480);

    feed (m, makeSine (2, 4800, 1000.0, rate, 0.5f));
    EXPECT_NEAR (m.getRawLevel (0), 0.5f / std::sqrt (2.0f), 1.0e-3f);

    // A changed window clears the levels; the same length in samples changes nothing.
    *m.rmsWindow = 10.001f; // still 480 samples
    EXPECT_GT (m.getRawLevel (0), 0.3f);
    *m.rmsWindow = 20.0f;
    EXPECT_EQ (m.getRawLevel (0), 0.0f);
    EXPECT_EQ (m.getRmsWindowSamples(), 960);

    auto poisoned = makeConstant (2, 960, 0.5f);
    poisoned.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    poisoned.setSample (1, 200, std::numeric_limits<float>::infinity());
    feed (m, poisoned);
    EXPECT_TRUE (std::isfinite (m.getRawLevel (0)));
    EXPECT_NEAR (m.getRawLevel (0), 0.5f * std::sqrt (959.0f / 960.0f), 1.0e-3f);
    feed (m, makeConstant (2, 960, 0.5f));
    EXPECT_NEAR (m.getRawLevel (1), 0.5f, 1.0e-4f); // the bad sample has left the window
}

TEST (VolumeMeterBallistics, RmsRunningSumIsRefreshedEveryMillionSamples)
{
    VolumeMeter::RmsWindow window;
    window.resize (480);
    juce::Random r (99);

    auto exactSum = [&]
    {
        double sum = 0.0;
        for (auto v : window.squares)
            sum += v;
        return sum;
    };

    for (int i = 0; i < 1000001; ++i)
        window.push (r.nextFloat() * 2.0f - 1.0f);
    EXPECT_EQ (window.pushCount, 0); // just refreshed
    EXPECT_EQ (window.sum, exactSum());

    window.push (0.5f);
    EXPECT_EQ (window.pushCount, 1);
    EXPECT_NEAR (window.getRms(), std::sqrt (exactSum() / 480.0), 1.0e-6);

    // Tiny and out-of-range samples.
    window.clear();
    window.push (1.0e-9f);
    EXPECT_EQ (window.sum, 0.0);
    window.push (5000.0f);
    EXPECT_EQ (window.sum, 1.0e6);

    VolumeMeter::RmsWindow empty;
    empty.push (1.0f);
    EXPECT_EQ (empty.getRms(), 0.0f);
}

TEST (VolumeMeterBallistics, AudioPassesUnchangedWithoutAllocation)
{
    VolumeMeter m (0);
    *m.calcMode = 1;
    m.prepareToPlay (rate, 512);
    const auto input = makeNoise (2, 512, 3);
    auto block = input;
    juce::MidiBuffer midi;
    m.processBlock (block, midi);

    ScopedAllocationCounter counter;
    for (int i = 0; i < 20; ++i)
        m.processBlock (block, midi);
    EXPECT_EQ (counter.getCount(), 0);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (block.getSample (ch, i), input.getSample (ch, i));
}

namespace
{
std::atomic<juce::uint32> steppedNow { 5000 };
juce::uint32 steppedClock() noexcept { return steppedNow.load(); }
} // namespace

TEST (VolumeMeterIdle, LevelFallsFromHundredMillisecondsAfterTheLastBlock)
{
    steppedNow = 5000;
    VolumeMeter m (0);
    m.setClock (&steppedClock);
    *m.attack = 0.0f;
    *m.release = 100.0f;
    *m.scaleMode = 0; // Linear 0.0031622776 .. 1, so the proportion follows the level closely
    m.prepareToPlay (rate, 256);

    feed (m, makeConstant (2, 256, 1.0f));
    steppedNow += 100;
    EXPECT_NEAR (m.getLevel (0), 1.0f, 1.0e-6f); // no decay inside the first 100 ms

    // From 100 ms on the level falls at the release rate: 100 ms half-life.
    struct Step { juce::uint32 sinceBlock; double expected; };
    for (const auto& step : { Step { 200, 0.5 }, Step { 300, 0.25 }, Step { 500, 0.0625 } })
    {
        steppedNow = 5000 + step.sinceBlock;
        EXPECT_NEAR (m.getLevel (0), m.levelToProportion ((float) step.expected), 1.0e-4) << step.sinceBlock;
    }

    // A new block stops the decay where it was.
    feed (m, makeConstant (2, 256, 1.0f));
    steppedNow += 50;
    EXPECT_NEAR (m.getLevel (0), 1.0f, 1.0e-6f);

    // A short release reaches exactly 0.
    *m.release = 1.0f;
    steppedNow += 120;
    EXPECT_EQ (m.getLevel (1), 0.0f);
    EXPECT_EQ (m.getRawLevel (1), 0.0f);
}

TEST (VolumeMeterWatching, AWatchedOnlyMeterMeasuresWhileWatchedAndRestartsFromRest)
{
    for (const int calcMode : { 0, 1 })
    {
        VolumeMeter m (0);
        m.setMeasuresOnlyWhileWatched (true);
        *m.attack = 0.0f;
        *m.calcMode = calcMode; // Peak, RMS (10 ms window)
        *m.scaleMode = 0;
        m.prepareToPlay (rate, 256);
        const auto name = calcMode == 0 ? "peak" : "RMS";

        // Unwatched: loud blocks pass as they are and leave no level.
        const auto loud = makeNoise (2, 1024, 3, 0.8f);
        auto passed = loud;
        juce::MidiBuffer midi;
        m.processBlock (passed, midi);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (m.getRawLevel (ch), 0.0f) << name;
            for (int i = 0; i < loud.getNumSamples(); ++i)
                ASSERT_EQ (passed.getSample (ch, i), loud.getSample (ch, i)) << name;
        }

        {
            qzfx::VolumeMeterWatcher watch (&m);
            EXPECT_EQ (m.getNumWatchers(), 1);
            feed (m, makeConstant (2, 1024, 0.3f));
            EXPECT_NEAR (m.getRawLevel (0), 0.3f, 1.0e-5f) << name;
        }

        // Unwatched again: the level stays where watching left it.
        EXPECT_EQ (m.getNumWatchers(), 0);
        feed (m, makeConstant (2, 1024, 0.9f));
        EXPECT_NEAR (m.getRawLevel (0), 0.3f, 1.0e-5f) << name;

        // Watched again: nothing from before is shown, and the next block starts from rest: 2 ms
        // of silence inside the 100 ms hold read 0 (the held level, or a window still holding
        // 0.3, would not).
        qzfx::VolumeMeterWatcher watch (&m);
        EXPECT_EQ (m.getLevel (0), 0.0f) << name;
        feed (m, makeConstant (2, 96, 0.0f));
        EXPECT_EQ (m.getRawLevel (0), 0.0f) << name;
        EXPECT_EQ (m.getRawLevel (1), 0.0f) << name;
        feed (m, makeConstant (2, 1024, 0.1f));
        EXPECT_NEAR (m.getRawLevel (1), 0.1f, 1.0e-5f) << name;
    }
}

TEST (VolumeMeterWatching, WatchersFollowTheirMeterAndOutliveIt)
{
    VolumeMeter a (0), b (1);
    auto gone = std::make_unique<VolumeMeter> (0);
    {
        qzfx::VolumeMeterWatcher first (&a), second (&a), third;
        EXPECT_EQ (a.getNumWatchers(), 2);

        second = &b;
        third = &b;
        third = &b; // the same meter again counts once
        EXPECT_EQ (a.getNumWatchers(), 1);
        EXPECT_EQ (b.getNumWatchers(), 2);
        EXPECT_EQ (second.get(), &b);

        third = nullptr;
        EXPECT_EQ (b.getNumWatchers(), 1);

        first = gone.get();
        gone.reset();
        EXPECT_EQ (first.get(), nullptr);
        first = &a; // nothing to take back from the deleted meter
        EXPECT_EQ (a.getNumWatchers(), 1);
    }
    EXPECT_EQ (a.getNumWatchers(), 0);
    EXPECT_EQ (b.getNumWatchers(), 0);
}
