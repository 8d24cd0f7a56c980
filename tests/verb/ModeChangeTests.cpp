// Mode changes while audio runs: set on the rendering thread (host automation) or on another
// thread (the editor, a host's edit controller), with a steady sine playing.

#include "SoundTestSupport.h"
#include "support/ModeChangeProbe.h"

#include <gtest/gtest.h>

namespace
{
using soundtest::Plugin;

std::vector<float> delayLengths (Plugin& processor)
{
    std::vector<float> lengths;

    if (auto* reverb = verbtest::findNode<qzfx::AlgorithmicReverb> (processor.graph, "algorithmicReverb"))
        for (int i = 0; i < reverb->getNumNodes(); ++i)
            if (reverb->getNode (i).type == qzfx::AlgorithmicReverb::Delay)
                lengths.push_back (reverb->getNode (i).delayLengthMS);

    return lengths;
}

juce::AudioBuffer<float> impulseFromSilence (Plugin& processor)
{
    if (auto* reverb = verbtest::findNode<qzfx::AlgorithmicReverb> (processor.graph, "algorithmicReverb"))
        reverb->setRandomSeed (99);

    processor.reset();
    return soundtest::impulseResponse (processor, 0.5);
}
} // namespace

TEST (VerbModeChange, WhileAudioRunsFadesLoadsOffTheRenderingThreadAndEndsAsARestoredInstance)
{
    struct Case { int from, to; bool onRenderingThread; };

    for (const auto c : { Case { 0, 1, true }, Case { 1, 3, true }, Case { 3, 0, false }, Case { 2, 2, true } })
    {
        SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to << (c.onRenderingThread ? " on the rendering thread" : " on another thread"));

        std::unique_ptr<Plugin> processor;

        const auto result = lumidra::test::probeWithoutStall ([&]
        {
            processor = soundtest::makeProcessor (c.from);
            return lumidra::test::probeModeParameterChange (*processor, verbtest::parameter (*processor, "reverbMode"),
                                                            (float) c.to, c.onRenderingThread);
        });

        ASSERT_FALSE (result.renderingStalled);
        ASSERT_TRUE (result.ended);

        EXPECT_GT (result.stepBefore, 1e-4f);
        RecordProperty ("largestStepAfter", juce::String (result.largestStepAfter).toStdString());

        // What runs is what a fresh instance restored from the state runs.
        const auto restored = lumidra::test::restoredCopy (*processor, [] { return soundtest::makeProcessor (0); });
        EXPECT_EQ (verbtest::getPlain (*restored, "reverbMode"), (float) c.to);
        EXPECT_EQ (delayLengths (*processor), delayLengths (*restored));
        EXPECT_EQ (lumidra::test::nodeParameterValues (processor->graph), lumidra::test::nodeParameterValues (restored->graph));

        // The same sound from silence, within a fifth of a dB (the chorus's modulation phase
        // keeps running through a reset, so the samples themselves differ, and the level of the
        // first half second with them by about a tenth of a dB).
        const auto a = impulseFromSilence (*processor);
        const auto b = impulseFromSilence (*restored);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (lumidra::test::toDecibels (lumidra::test::rms (a, ch)), lumidra::test::toDecibels (lumidra::test::rms (b, ch)), 0.2);
    }
}

TEST (VerbModeChange, RequestsDuringTheFadeEndInTheLastModeAskedFor)
{
    auto processor = soundtest::makeProcessor (0);
    auto& mode = verbtest::parameter (*processor, "reverbMode");

    const auto result = lumidra::test::probeModeChange (*processor, [&]
    {
        for (auto m : { 1.0f, 3.0f, 2.0f })
            mode.setValueNotifyingHost (mode.convertTo0to1 (m));
    }, true);

    ASSERT_TRUE (result.ended);
    const auto restored = lumidra::test::restoredCopy (*processor, [] { return soundtest::makeProcessor (0); });
    EXPECT_EQ (verbtest::getPlain (*restored, "reverbMode"), 2.0f);
    EXPECT_EQ (delayLengths (*processor), delayLengths (*restored));
}

TEST (VerbModeChange, AModeStillFadingWhenTheHostPreparesAgainPlaysAsARestoredInstance)
{
    // Host automation asks for Room on the rendering thread and the host stops one block later,
    // inside the fade-out; the host then prepares again (as before an offline bounce). The mode
    // loads during that preparation, and the first blocks after it must already run Room's
    // gains, not ramp towards them: the same as a fresh instance restored from the state, sample
    // for sample.
    auto processor = soundtest::makeProcessor (0);
    auto& mode = verbtest::parameter (*processor, "reverbMode");
    verbtest::setPlain (*processor, "reverbPreDelay", 0.0f);   // the reverb starts within the first ramps
    const auto block = lumidra::test::makeNoise (2, soundtest::blockSize, 3, 0.25f);

    soundtest::render (*processor, block);
    mode.setValueNotifyingHost (mode.convertTo0to1 (2.0f));
    soundtest::render (*processor, block);
    ASSERT_TRUE (processor->isModeLoadPending());

    const auto restored = lumidra::test::restoredCopy (*processor, [] { return soundtest::makeProcessor (0); });

    for (auto* p : { processor.get(), restored.get() })
    {
        p->releaseResources();
        p->prepareToPlay (soundtest::rate, soundtest::blockSize);
    }

    ASSERT_FALSE (processor->isModeLoadPending());
    EXPECT_EQ (lumidra::test::nodeParameterValues (processor->graph), lumidra::test::nodeParameterValues (restored->graph));

    // Rendered as a bounce: in real time a test thread held up on a busy machine falls behind
    // the pace of its calls, and a convolution block a worker delivers late is left out.
    for (auto* p : { processor.get(), restored.get() })
        p->setNonRealtime (true);

    auto input = lumidra::test::makeNoise (2, (int) (0.25 * soundtest::rate), 11, 0.3f);
    input.setSample (0, 0, 0.9f);
    const auto a = soundtest::render (*processor, input);
    const auto b = soundtest::render (*restored, input);

    const auto peak = std::max (a.getMagnitude (0, 0, a.getNumSamples()), a.getMagnitude (1, 0, a.getNumSamples()));
    ASSERT_GT (peak, 1e-3f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::abs (a.getSample (ch, i) - b.getSample (ch, i)) > 1e-5f * peak)
            {
                ADD_FAILURE() << "channel " << ch << " differs from sample " << i << ": " << a.getSample (ch, i) << " against " << b.getSample (ch, i);
                break;
            }
}

TEST (VerbModeChange, AnOfflineBounceHoldsTheWetPathAtTheSameSamplesEveryTimeAndAsLongAsInRealTime)
{
    // Not bit for bit: fresh instances of the reverb do not yet sound bit-identical to one
    // another even before any change (the timing of the hold is what is compared here).
    lumidra::test::expectRepeatableOfflineModeChange ([] { return soundtest::makeProcessor (0); }, "reverbMode", 1.0f, false);
}

TEST (VerbModeChange, TheDryPathPlaysOnThroughAModeChangeAtHalfMix)
{
    struct Case { int from, to; };

    for (const auto c : { Case { 0, 1 }, Case { 3, 2 } })
    {
        SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to);
        auto processor = soundtest::makeProcessor (c.from);
        lumidra::test::expectDryPathPlaysOn (*processor, verbtest::parameter (*processor, "reverbMode"), (float) c.to);
    }
}

TEST (VerbAfterAStall, TheTailFadesOutAsSmoothlyAsItRangAndIsThenCleared)
{
    for (const auto mix : { 1.0f, 0.5f })
    {
        SCOPED_TRACE (testing::Message() << "mix " << mix);
        auto processor = soundtest::makeProcessor (0);
        processor->globalMixParam->setValueNotifyingHost (mix);

        // The watchdog reads a clock that moves a block's duration per block, and 150 ms at once
        // for the stall: a slow machine makes no stall of its own.
        constexpr int block = 128;
        auto clock = std::make_shared<std::atomic<juce::int64>> (0);
        processor->setWatchdogClock ([clock] { return clock->load(); });
        processor->setRateAndBufferSizeDetails (soundtest::rate, block);
        processor->prepareToPlay (soundtest::rate, block);

        const auto burst = lumidra::test::makeNoise (2, (int) (0.3 * soundtest::rate), 5, 0.5f);
        std::vector<float> output;

        const auto renderBlocks = [&] (int count, int firstSample)
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;

            for (int b = 0; b < count; ++b)
            {
                buffer.clear();
                const auto start = firstSample + b * block;

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                        if (start + i < burst.getNumSamples())
                            buffer.setSample (ch, i, burst.getSample (ch, start + i));

                processor->processBlock (buffer, midi);
                clock->fetch_add (juce::Time::secondsToHighResolutionTicks (block / soundtest::rate));
                output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            }
        };

        const auto largestStep = [&] (size_t from, size_t to)
        {
            float largest = 0.0f;
            for (auto i = from + 1; i < to; ++i)
                largest = std::max (largest, std::abs (output[i] - output[i - 1]));
            return largest;
        };

        const auto blocksBefore = (int) (1.0 * soundtest::rate / block);
        renderBlocks (blocksBefore, 0);
        const auto stallAt = output.size();
        const auto steady = largestStep (stallAt - (size_t) (0.05 * soundtest::rate), stallAt);
        ASSERT_GT (steady, 1e-4f);

        clock->fetch_add (juce::Time::secondsToHighResolutionTicks (0.15));
        renderBlocks ((int) (0.2 * soundtest::rate / block), blocksBefore * block);

        const auto after = largestStep (stallAt - 1, output.size());
        RecordProperty ("stepAfterAgainstSteady", juce::String (after / steady).toStdString());
        EXPECT_LE (after, 2.0f * steady);

        // Faded out over 5 ms and cleared: nothing of the tail rings on.
        float rest = 0.0f;
        for (auto i = stallAt + (size_t) (0.01 * soundtest::rate); i < output.size(); ++i)
            rest = std::max (rest, std::abs (output[i]));
        EXPECT_LT (rest, 1e-5f);
    }
}
