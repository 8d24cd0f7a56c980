#include "delay/nodes/Phaser.h"

#include "SpectrumSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>

using namespace lumidra::test;
using qzfx::Phaser;

namespace
{
constexpr double rate = 48000.0;

struct Settings
{
    float lfoFreq = 0.5f, minCutoff = 400.0f, maxCutoff = 400.0f, stereoPhase = 45.0f;
    int numStages = 16;
    float feedback = 0.0f;
};

void apply (Phaser& p, const Settings& s)
{
    *p.lfoFreq = s.lfoFreq;
    *p.minCutoff = s.minCutoff;
    *p.maxCutoff = s.maxCutoff;
    *p.stereoPhase = s.stereoPhase;
    *p.numStages = s.numStages;
    *p.feedback = s.feedback;
}

/** The phaser built from JUCE's first-order TPT all-pass filters, each stage given its cutoff on
    every sample, from the phaser's own parameter values (after their range round trip). */
juce::AudioBuffer<float> referencePhaser (const Phaser& p, const juce::AudioBuffer<float>& input, double sampleRate)
{
    const auto stages = p.numStages->get();
    const auto lnMin = (double) std::log (p.minCutoff->get());
    const auto lnMax = (double) std::log (p.maxCutoff->get());
    const auto offset = (double) p.stereoPhase->get() * juce::MathConstants<double>::pi / 180.0;
    const auto increment = (double) p.lfoFreq->get() * juce::MathConstants<double>::twoPi / sampleRate;
    const auto fb = p.feedback->get();

    std::vector<juce::dsp::FirstOrderTPTFilter<float>> filters ((size_t) stages * 2);
    for (auto& f : filters)
    {
        f.setType (juce::dsp::FirstOrderTPTFilterType::allpass);
        f.prepare ({ sampleRate, 1, 1 });
    }

    auto out = input;
    float last[2] {};
    double phase = 0.0;

    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto cutoff = (float) std::exp (lnMin + (std::sin (phase + c * offset) + 1.0) * (lnMax - lnMin) * 0.5);
            auto x = input.getSample (c, i) + fb * last[c];

            for (int k = 0; k < stages; ++k)
            {
                auto& f = filters[(size_t) (k * 2 + c)];
                f.setCutoffFrequency (cutoff);
                x = f.processSample (0, x);
            }

            out.setSample (c, i, x);
            last[c] = x;
        }

        phase = std::fmod (phase + increment, juce::MathConstants<double>::twoPi);
    }

    return out;
}

juce::AudioBuffer<float> impulseResponse (const Settings& s, int length, double sampleRate = rate)
{
    Phaser p;
    apply (p, s);
    return render (p, makeImpulse (2, length), { sampleRate, BlockPlan::fixed (512) }).output;
}

/** Impulse response of one JUCE all-pass stage at a fixed cutoff. */
std::vector<float> singleStageResponse (float cutoff, int length)
{
    juce::dsp::FirstOrderTPTFilter<float> f;
    f.setType (juce::dsp::FirstOrderTPTFilterType::allpass);
    f.prepare ({ rate, 1, 1 });
    f.setCutoffFrequency (cutoff);

    std::vector<float> ir ((size_t) length);
    for (int i = 0; i < length; ++i)
        ir[(size_t) i] = f.processSample (0, i == 0 ? 1.0f : 0.0f);
    return ir;
}
/** How far the phaser's output on one channel lies from the stage-by-stage cascade in double
    (every memory kept, the count at each sample from stagesAt), in dB of the cascade's energy. */
double nullAgainstCascadeInDouble (const Phaser& p, const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& out,
                                   int ch, const std::function<int (int)>& stagesAt)
{
    const auto lnMin = (double) std::log (p.minCutoff->get());
    const auto lnMax = (double) std::log (p.maxCutoff->get());
    const auto offset = (double) p.stereoPhase->get() * juce::MathConstants<double>::pi / 180.0;
    const auto increment = (double) p.lfoFreq->get() * juce::MathConstants<double>::twoPi / rate;
    const auto fb = (double) p.feedback->get();

    double memories[Phaser::maxStages] {};
    double phase = 0.0, last = 0.0, signal = 0.0, difference = 0.0;

    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const auto stages = stagesAt (i);
        const auto cutoff = std::exp (lnMin + (std::sin (phase + ch * offset) + 1.0) * (lnMax - lnMin) * 0.5);
        const auto t = std::tan (juce::MathConstants<double>::pi * std::min (cutoff, 0.49 * rate) / rate);
        const auto g = t / (1.0 + t);
        auto x = (double) input.getSample (ch, i) + fb * last;

        for (int k = 0; k < stages; ++k)
        {
            const auto v = g * (x - memories[k]), y = v + memories[k];
            memories[k] = y + v;
            x = 2.0 * y - x;
        }

        last = x;
        signal += x * x;
        difference += (x - out.getSample (ch, i)) * (x - out.getSample (ch, i));
        phase = std::fmod (phase + increment, juce::MathConstants<double>::twoPi);
    }

    return 10.0 * std::log10 (difference / signal);
}

} // namespace

TEST (Phaser, MatchesAChainOfAllPassFiltersEachSetOnEverySample)
{
    // One tangent per channel and sample gives what setting every stage's cutoff gives.
    struct Case { Settings settings; BlockPlan blocks; };
    const Case cases[] = {
        { { 3.0f, 280.0f, 1700.0f, 90.0f, 20, 0.156f }, BlockPlan::fixed (512) },
        { { 7.5f, 3000.0f, 60.0f, -30.0f, 32, -0.8f }, BlockPlan::random (700, 40, 8) },
        { { 0.2f, 20.0f, 20000.0f, 180.0f, 1, 0.95f }, BlockPlan::fixed (1) },
        { { 0.4f, 300.0f, 2500.0f, 90.0f, 8, 0.5f }, BlockPlan::random (600, 30, 4) },
        { { 5.0f, 100.0f, 8000.0f, 45.0f, 4, -0.6f }, BlockPlan::fixed (100) },
        { { 1.0f, 200.0f, 4000.0f, -90.0f, 6, 0.3f }, BlockPlan::fixed (37) },
    };

    for (const auto& c : cases)
    {
        Phaser p;
        apply (p, c.settings);
        const auto input = makeNoise (2, 24000, 5);
        const auto out = render (p, input, { rate, c.blocks }).output;
        const auto reference = referencePhaser (p, input, rate);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_NEAR (out.getSample (ch, i), reference.getSample (ch, i), 2.0e-4f)
                    << c.settings.numStages << " stages, channel " << ch << ", sample " << i;
    }
}

TEST (Phaser, NullsAgainstAStageByStageCascadeInDouble)
{
    // The stages run eight at a time in closed form; rounded differently from the all-passes
    // one by one, but the same sound: against the cascade in double, with the exact
    // coefficient on every sample, the difference stays far below the signal. Stage counts
    // around the groups of eight, feedback up to its limits, the LFO moving. Thirty-two stages
    // in a loop fed back at -0.95 gather the most rounding (the stages run one by one in float
    // reached -88 dB there).
    struct Case { Settings settings; BlockPlan blocks; double limitDb = -100.0; };
    const Case cases[] = {
        { { 0.4f, 300.0f, 2500.0f, 90.0f, 8, 0.5f }, BlockPlan::fixed (512) },
        { { 0.4f, 300.0f, 2500.0f, 90.0f, 8, 0.95f }, BlockPlan::random (700, 40, 2) },
        { { 3.0f, 60.0f, 12000.0f, -45.0f, 8, -0.95f }, BlockPlan::fixed (128) },
        { { 7.5f, 3000.0f, 60.0f, 30.0f, 7, 0.95f }, BlockPlan::fixed (37) },
        { { 1.0f, 200.0f, 4000.0f, 180.0f, 9, -0.8f }, BlockPlan::random (600, 30, 3) },
        { { 2.0f, 100.0f, 8000.0f, 90.0f, 15, 0.9f }, BlockPlan::fixed (256) },
        { { 0.23f, 280.0f, 1700.0f, 90.0f, 16, 0.95f }, BlockPlan::fixed (512) },
        { { 5.0f, 20.0f, 20000.0f, 0.0f, 21, 0.7f }, BlockPlan::fixed (100) },
        { { 0.5f, 400.0f, 400.0f, 45.0f, 32, -0.95f }, BlockPlan::fixed (512), -90.0 },
        { { 10.0f, 30.0f, 15000.0f, 120.0f, 3, 0.95f }, BlockPlan::fixed (1) },
    };

    for (const auto& c : cases)
    {
        Phaser p;
        apply (p, c.settings);
        const auto input = makeNoise (2, 96000, 11);
        const auto out = render (p, input, { rate, c.blocks }).output;
        ASSERT_TRUE (allFinite (out));

        const auto stages = p.numStages->get();
        const auto fb = p.feedback->get();

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto nullDb = nullAgainstCascadeInDouble (p, input, out, ch, [stages] (int) { return stages; });
            EXPECT_LT (nullDb, c.limitDb) << stages << " stages, feedback " << fb << ", channel " << ch;
        }
    }
}

TEST (Phaser, StageCountChangesBetweenBlocksKeepEveryStagesMemory)
{
    // Counts across the groups of eight, up and down between blocks: each block runs its stages
    // from the memories the last block left (stages beyond the count keep theirs), as the
    // cascade in double with all 32 memories does.
    Phaser p;
    apply (p, { 1.5f, 150.0f, 6000.0f, 60.0f, 8, 0.9f });
    constexpr int blockSize = 300;
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);

    const int counts[] = { 8, 9, 16, 7, 8, 24, 3, 0, 8, 32, 17, 8 };
    constexpr int blocks = 60;
    const auto input = makeNoise (2, blockSize * blocks, 13);
    auto out = input;
    juce::MidiBuffer midi;

    for (int b = 0; b < blocks; ++b)
    {
        *p.numStages = counts[b % 12];
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, b * blockSize, blockSize);
        p.processBlock (block, midi);
    }

    ASSERT_TRUE (allFinite (out));

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto nullDb = nullAgainstCascadeInDouble (p, input, out, ch, [&] (int i) { return counts[(i / blockSize) % 12]; });
        EXPECT_LT (nullDb, -100.0) << "channel " << ch;
    }
}

TEST (Phaser, DefaultsAreFlatInMagnitudeButNotInPhase)
{
    const auto ir = impulseResponse ({}, 16384);
    const auto spectrum = magnitudeSpectrum (ir.getReadPointer (0), 14, false);

    for (size_t k = 1; k < spectrum.size(); ++k)
        ASSERT_NEAR (toDecibels (spectrum[k]), 0.0, 0.01) << "bin " << k;

    // 16 stages at 400 Hz delay low frequencies: the response is not the input.
    EXPECT_LT (ir.getSample (0, 0), 0.9f);
    EXPECT_GT (rms (ir, 0, 1, 4000), 0.001f);
}

TEST (Phaser, StillLfoSitsAtTheGeometricMeanAndTheRightChannelIsOffset)
{
    struct Case { float stereoPhase; float leftCutoff; float rightCutoff; };
    // 200 to 3200 Hz: the mean is 800 Hz; sin(+-90 degrees) puts the right at an end.
    const Case cases[] = { { 90.0f, 800.0f, 3200.0f }, { -90.0f, 800.0f, 200.0f }, { 0.0f, 800.0f, 800.0f } };

    for (const auto& c : cases)
    {
        Settings s;
        s.lfoFreq = 0.0f;
        s.minCutoff = 200.0f;
        s.maxCutoff = 3200.0f;
        s.stereoPhase = c.stereoPhase;
        s.numStages = 1;
        const auto ir = impulseResponse (s, 2048);

        const auto left = singleStageResponse (c.leftCutoff, 2048);
        const auto right = singleStageResponse (c.rightCutoff, 2048);

        for (int i = 0; i < 2048; ++i)
        {
            ASSERT_NEAR (ir.getSample (0, i), left[(size_t) i], 1.0e-4f) << c.stereoPhase << " left " << i;
            ASSERT_NEAR (ir.getSample (1, i), right[(size_t) i], 1.0e-4f) << c.stereoPhase << " right " << i;
        }
    }
}

TEST (Phaser, HalfTurnOfStereoPhaseSweepsTheChannelsInOppositeDirections)
{
    // One stage, 100 Hz to 10 kHz, probed with a 1 kHz sine (the sweep's geometric mean): the
    // output is in phase with the probe while the cutoff lies above 1 kHz and in opposite phase
    // while it lies below. Measured over windows of ten probe periods.
    auto inPhaseParts = [] (float stereoPhase)
    {
        Phaser p;
        apply (p, { 1.0f, 100.0f, 10000.0f, stereoPhase, 1, 0.0f });
        const auto input = makeSine (2, 48000, 1000.0, rate, 0.5f);
        const auto out = render (p, input).output;

        std::vector<std::pair<double, double>> parts;
        for (int w = 0; w + 480 <= 48000; w += 480)
        {
            double l = 0.0, r = 0.0;
            for (int i = w; i < w + 480; ++i)
            {
                l += (double) input.getSample (0, i) * out.getSample (0, i);
                r += (double) input.getSample (1, i) * out.getSample (1, i);
            }
            parts.emplace_back (l / 480.0, r / 480.0);
        }
        return parts;
    };

    const auto opposite = inPhaseParts (180.0f);
    int positiveLeft = 0, negativeLeft = 0;

    for (size_t w = 0; w < opposite.size(); ++w)
    {
        const auto [l, r] = opposite[w];
        if (std::abs (l) < 0.02)
            continue; // near a crossing

        (l > 0 ? positiveLeft : negativeLeft)++;
        EXPECT_LT (l * r, 0.0) << "window " << w;
    }

    // The left sweeps through both halves: above the probe while the sine rises (first half
    // second), below it in the second half, where the right lies above.
    EXPECT_GT (positiveLeft, 20);
    EXPECT_GT (negativeLeft, 20);
    EXPECT_GT (opposite[20].first, 0.05);   // 0.2 s: LFO near its crest
    EXPECT_LT (opposite[75].first, -0.05);  // 0.75 s: at its trough, the left cutoff at 100 Hz
    EXPECT_GT (opposite[75].second, 0.05);  //           and the right at 10 kHz

    const auto same = inPhaseParts (0.0f);
    for (const auto& [l, r] : same)
        ASSERT_DOUBLE_EQ (l, r);
}

TEST (Phaser, NoStagesLeavesTheFeedbackLoop)
{
    for (const auto fb : { 0.5f, -0.5f })
    {
        Settings s;
        s.numStages = 0;
        s.feedback = fb;
        const auto ir = impulseResponse (s, 64);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 20; ++i)
                ASSERT_NEAR (ir.getSample (ch, i), std::pow (fb, (float) i), 1.0e-6f) << fb << " " << ch << " " << i;
    }
}

TEST (Phaser, TopCutoffsAtLowSampleRatesStayBounded)
{
    // At 32 kHz a 20 kHz cutoff lies above Nyquist; held below 0.49 x the rate the chain stays an
    // all-pass that keeps the signal's energy.
    struct Case { float minCutoff; float maxCutoff; double sampleRate; };
    const Case cases[] = { { 20000.0f, 20000.0f, 32000.0 }, { 20.0f, 20000.0f, 32000.0 }, { 20000.0f, 20000.0f, 22050.0 } };

    for (const auto& c : cases)
    {
        Phaser p;
        apply (p, { 2.0f, c.minCutoff, c.maxCutoff, 45.0f, 32, 0.0f });
        const auto input = makeNoise (2, 64000, 9);
        const auto out = render (p, input, { c.sampleRate, BlockPlan::fixed (256) }).output;

        ASSERT_TRUE (allFinite (out)) << c.minCutoff << " at " << c.sampleRate;
        EXPECT_LT (peak (out), 4.0f);

        if (c.minCutoff == c.maxCutoff)
        {
            EXPECT_NEAR (toDecibels (rms (out, 0) / rms (input, 0)), 0.0, 0.2) << c.sampleRate;
        }
    }
}

TEST (Phaser, TailsEndInExactZerosWithoutDenormals)
{
    Phaser p;
    apply (p, { 1.0f, 100.0f, 5000.0f, 90.0f, 32, 0.9f });

    auto input = makeNoise (2, 96000, 3);
    for (int ch = 0; ch < 2; ++ch)
        input.clear (ch, 4800, 96000 - 4800);

    const auto out = render (p, input).output;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < 96000; ++i)
        {
            const auto x = std::abs (out.getSample (ch, i));
            ASSERT_TRUE (x == 0.0f || x >= FLT_MIN) << ch << ":" << i;
        }

        for (int i = 90000; i < 96000; ++i)
            ASSERT_EQ (out.getSample (ch, i), 0.0f) << ch << ":" << i;
    }
}
