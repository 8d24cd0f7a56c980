#include "delay/nodes/Downsampler.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;
using qzfx::Downsampler;
using qzfx::ResamplerState;

namespace
{
void setTarget (Downsampler& d, float hz)
{
    d.targetSampleRate->setValueNotifyingHost (d.targetSampleRate->convertTo0to1 (hz));
}

void setModes (Downsampler& d, int down, int up)
{
    *d.downMode = down;
    *d.upMode = up;
}

juce::AudioBuffer<float> ramp (int length, float slope)
{
    juce::AudioBuffer<float> b (2, length);
    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, slope * (float) i);
    return b;
}

const ResamplerState& newest (const Downsampler& d)
{
    return d.getStates().getItem (0);
}

void prepare (Downsampler& d, double rate, int blockSize)
{
    d.setRateAndBufferSizeDetails (rate, blockSize);
    d.prepareToPlay (rate, blockSize);
}
} // namespace

TEST (Downsampler, ParametersAndTheirDefaults)
{
    Downsampler d;
    const auto& ps = d.getParameters();
    ASSERT_EQ (ps.size(), 4);
    EXPECT_EQ (static_cast<juce::RangedAudioParameter*> (ps[1])->getParameterID(), "targetSampleRate");
    EXPECT_EQ (static_cast<juce::RangedAudioParameter*> (ps[2])->getParameterID(), "downMode");
    EXPECT_EQ (static_cast<juce::RangedAudioParameter*> (ps[3])->getParameterID(), "upMode");
    EXPECT_NEAR (d.targetSampleRate->get(), 1000.0f, 0.01f);
    EXPECT_NEAR (d.targetSampleRate->getNormalisableRange().end, 44100.0f, 0.01f);
    EXPECT_EQ (d.targetSampleRate->getCurrentValueAsText(), "1.0k");
    EXPECT_EQ (d.downMode->choices.joinIntoString (","), "Nearest,Linear,Lagrange");
    EXPECT_EQ (d.upMode->getCurrentChoiceName(), "Nearest");
}

TEST (Downsampler, NearestAtOneKilohertzIsAStaircaseOf48SampleSteps)
{
    // A ramp of one per sample: each step shows the input sample from two samples before the
    // low-rate sample was made, made two low-rate periods earlier.
    Downsampler d;
    const auto out = render (d, ramp (4800, 1.0f), { 48000.0, BlockPlan::random (300, 60, 5) }).output;
    EXPECT_NEAR (newest (d).ratio, 1.0 / 48.0, 1.0e-8);

    std::vector<int> changes;
    for (int i = 1; i < 4800; ++i)
        if (out.getSample (0, i) != out.getSample (0, i - 1))
            changes.push_back (i);

    ASSERT_GT (changes.size(), 90u);

    for (size_t k = 1; k < changes.size(); ++k)
    {
        EXPECT_EQ (changes[k] - changes[k - 1], 48) << k;
        EXPECT_FLOAT_EQ (out.getSample (0, changes[k]), (float) (changes[k] - 2 - 2 * 48)) << k;
        EXPECT_EQ (out.getSample (1, changes[k]), out.getSample (0, changes[k]));
    }
}

TEST (Downsampler, TargetAtTheHostRateWithNearestIsFourSamplesLate)
{
    Downsampler d;
    setTarget (d, 44100.0f);
    const auto input = makeNoise (2, 4096, 3);
    const auto out = render (d, input, { 44100.0, BlockPlan::fixed (100) }).output;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (out.getSample (ch, i), i >= 4 ? input.getSample (ch, i - 4) : 0.0f) << ch << ":" << i;
}

TEST (Downsampler, TheRatioNeverExceedsOne)
{
    // A host below 44.1 kHz lets the target lie above its rate: the state runs at ratio 1, and
    // no interpolation extrapolates.
    for (int up = 0; up < 3; ++up)
    {
        Downsampler d;
        setTarget (d, 44100.0f);
        setModes (d, 0, up);
        const auto input = makeNoise (2, 32000, 8);
        const auto out = render (d, input, { 32000.0, BlockPlan::fixed (256) }).output;

        EXPECT_EQ (newest (d).ratio, 1.0) << up;
        ASSERT_TRUE (allFinite (out));
        EXPECT_LE (peak (out), peak (input)) << up;

        const auto lag = up == ResamplerState::lagrange ? 5 : 4; // Lagrange up reads L0 at g = 0
        for (int i = lag; i < 32000; ++i)
            ASSERT_EQ (out.getSample (0, i), input.getSample (0, i - lag)) << up << ":" << i;
    }
}

TEST (Downsampler, LinearUpsamplingIsContinuousOnARamp)
{
    // 1 kHz at 48 kHz: low-rate samples 48 samples apart. Interpolated from L1 towards L2 the
    // output climbs by about the input's slope each sample; from L2 towards L1 it would fall back
    // by two low-rate periods at every new low-rate sample (a sawtooth).
    constexpr float slope = 1.0e-3f;
    for (int down = 0; down < 3; ++down)
    {
        Downsampler d;
        setModes (d, down, ResamplerState::linear);
        const auto out = render (d, ramp (9600, slope), { 48000.0, BlockPlan::fixed (512) }).output;

        float largest = 0.0f, smallest = 1.0f;
        for (int i = 400; i < 9600; ++i)
        {
            const auto step = out.getSample (0, i) - out.getSample (0, i - 1);
            largest = juce::jmax (largest, step);
            smallest = juce::jmin (smallest, step);
        }

        EXPECT_LT (largest, 1.01f * slope) << down;
        EXPECT_GT (smallest, 0.99f * slope) << down;
    }
}

TEST (Downsampler, SettingsChangesFadeAndBurstsGiveOneNewState)
{
    Downsampler d;
    prepare (d, 48000.0, 128);
    EXPECT_EQ (d.getStates().getNumItems(), 1);

    juce::AudioBuffer<float> block (2, 128);
    juce::MidiBuffer midi;
    auto run = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            block.clear();
            d.processBlock (block, midi);
        }
    };

    run (2);
    setTarget (d, 4000.0f);
    setModes (d, ResamplerState::lagrange, ResamplerState::linear); // three changes before a block
    ASSERT_EQ (d.getStates().getNumItems(), 2);
    EXPECT_NEAR (newest (d).ratio, 4000.0 / 48000.0, 1.0e-6);
    EXPECT_EQ (newest (d).downMode, ResamplerState::lagrange);
    EXPECT_EQ (newest (d).upMode, ResamplerState::linear);

    run (3); // 384 samples: still fading
    EXPECT_EQ (d.getStates().getNumItems(), 2);
    run (1); // past 480 samples: the old state is gone
    EXPECT_EQ (d.getStates().getNumItems(), 1);

    // Two changes in separate blocks within one fade stack up, and end with one state.
    setTarget (d, 8000.0f);
    run (1);
    setTarget (d, 2000.0f);
    run (1);
    EXPECT_EQ (d.getStates().getNumItems(), 3);
    run (8);
    EXPECT_EQ (d.getStates().getNumItems(), 1);
    EXPECT_NEAR (newest (d).ratio, 2000.0 / 48000.0, 1.0e-6);
}

TEST (Downsampler, ANewStateStartsEmptyAndFadesInOver10Milliseconds)
{
    // Constant input at 48 kHz, target at the host rate: the old state passes 1 after its
    // history filled; a new state starts from silence, so the output dips and comes back.
    Downsampler d;
    setTarget (d, 44100.0f);
    prepare (d, 44100.0, 441);

    juce::MidiBuffer midi;
    auto block = makeConstant (2, 441, 1.0f);
    d.processBlock (block, midi);
    EXPECT_EQ (block.getSample (0, 440), 1.0f);

    setTarget (d, 22050.0f);
    block = makeConstant (2, 441, 1.0f);
    d.processBlock (block, midi);

    // After the new state's first few samples (its histories filling), the mix is 1 again;
    // before, the new state's zeros pull it below 1 by about its gain.
    EXPECT_LT (block.getSample (0, 2), 1.0f);
    EXPECT_GT (block.getSample (0, 2), 0.99f);
    for (int i = 12; i < 441; ++i)
        ASSERT_FLOAT_EQ (block.getSample (0, i), 1.0f) << i;
}

TEST (Downsampler, ResetKeepsTheSettingsAndClearsTheHistory)
{
    Downsampler d;
    prepare (d, 48000.0, 256);
    setTarget (d, 3000.0f);
    setModes (d, ResamplerState::linear, ResamplerState::lagrange);

    auto block = makeNoise (2, 256, 1);
    juce::MidiBuffer midi;
    d.processBlock (block, midi);
    d.reset();

    ASSERT_EQ (d.getStates().getNumItems(), 1);
    const auto& s = newest (d);
    EXPECT_NEAR (s.ratio, 3000.0 / 48000.0, 1.0e-6);
    EXPECT_EQ (s.downMode, ResamplerState::linear);
    EXPECT_EQ (s.upMode, ResamplerState::lagrange);
    EXPECT_EQ (s.phaseDown, 0.0);
    EXPECT_EQ (s.phaseUp, 0.0);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE (s.inputLeft[k] == 0.0f && s.inputRight[k] == 0.0f && s.lowLeft[k] == 0.0f && s.lowRight[k] == 0.0f);

    // The next change replaces the kept state without a fade.
    setTarget (d, 6000.0f);
    EXPECT_EQ (d.getStates().getNumItems(), 1);
}

TEST (Downsampler, BeforePreparationItIsSilent)
{
    Downsampler d;
    setTarget (d, 5000.0f); // no rate yet: no state
    EXPECT_EQ (d.getStates().getNumItems(), 0);

    auto block = makeNoise (2, 64, 2);
    juce::MidiBuffer midi;
    d.processBlockUnbypassed (block, midi);
    EXPECT_EQ (peak (block), 0.0f);
}

TEST (ResamplerState, DownInterpolationsAtTheirSamplingInstants)
{
    // At ratio 1 every input sample makes a low-rate sample with f = 0: "Nearest" takes X1,
    // "Linear" X2 and "Lagrange" X0 (its instant lies one sample before the others'; kept).
    struct Case { int down; int lag; };
    const Case cases[] = { { ResamplerState::nearest, 4 }, { ResamplerState::linear, 3 }, { ResamplerState::lagrange, 5 } };

    for (const auto& c : cases)
    {
        auto s = ResamplerState::create (48000.0, 48000.0, c.down, ResamplerState::nearest);
        auto buffer = makeNoise (2, 64, 4);
        const auto input = buffer;
        juce::dsp::AudioBlock<float> block (buffer);
        s.process (block, block);

        for (int i = c.lag; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (1, i), input.getSample (1, i - c.lag)) << c.down << ":" << i;
    }

    // The Lagrange weights are exact on a cubic: with history t^3 at t = 0..3 and f = 0.5 the
    // low-rate sample is 0.125, between X0 and X1.
    ResamplerState s;
    s.ratio = 0.5;
    s.downMode = ResamplerState::lagrange;
    const float h[] = { 0.0f, 0.0f, 1.0f, 8.0f }; // shifted by one as the next sample (27) arrives
    std::copy (h, h + 4, s.inputLeft);
    s.phaseDown = 1.0; // + 0.5 wraps to f = 0.5
    juce::AudioBuffer<float> one (1, 1);
    one.setSample (0, 0, 27.0f);
    juce::dsp::AudioBlock<float> block (one);
    s.process (block, block);
    EXPECT_FLOAT_EQ (s.lowLeft[3], 0.125f);
}

TEST (ResamplerState, StereoGivesEachChannelWhatItGivesAlone)
{
    // Every pair of interpolations, a ratio that is not a simple fraction, blocks longer and
    // shorter than any internal run: each channel of a stereo run equals a one-channel run of it.
    const auto input = makeNoise (2, 5000, 9);
    const int blockSizes[] = { 1, 3, 64, 65, 200, 517 };

    for (int down = 0; down < 3; ++down)
    {
        for (int up = 0; up < 3; ++up)
        {
            auto stereo = ResamplerState::create (7351.0, 48000.0, down, up);
            ResamplerState alone[] = { stereo, stereo };
            auto both = input;
            juce::AudioBuffer<float> single[] = { juce::AudioBuffer<float> (1, 5000), juce::AudioBuffer<float> (1, 5000) };

            for (int ch = 0; ch < 2; ++ch)
                single[ch].copyFrom (0, 0, input, ch, 0, 5000);

            for (int start = 0, b = 0; start < 5000; ++b)
            {
                const auto n = std::min (blockSizes[b % 6], 5000 - start);
                juce::dsp::AudioBlock<float> block (both.getArrayOfWritePointers(), 2, (size_t) start, (size_t) n);
                stereo.process (block, block);

                for (int ch = 0; ch < 2; ++ch)
                {
                    juce::dsp::AudioBlock<float> one (single[ch].getArrayOfWritePointers(), 1, (size_t) start, (size_t) n);
                    alone[ch].process (one, one);
                }

                start += n;
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 5000; ++i)
                    ASSERT_EQ (both.getSample (ch, i), single[ch].getSample (0, i)) << down << " " << up << " " << ch << ":" << i;
        }
    }
}
