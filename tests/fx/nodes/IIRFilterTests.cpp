/*
 * Tests a stereo IIR filter node built from a list of filter types, together with the design
 * functions it shares. The design tests check the section orders a type and slope give,
 * Butterworth Qs, a cutoff limited below Nyquist, and measured responses against
 * getMagnitudeForFrequency. Other tests check setting changes, which fade from the running cascade
 * to a newly designed one, and the 50 ms bypass ramp. They also check per-sample against block
 * processing, state flushing after NaN and denormals, allocation-free rendering, parameter
 * enabling and broadcasts, and text conversions. The series helpers must give the same bits as
 * running each filter in turn.
 */
#include "fx/nodes/IIRFilter.h"
#include "fx/nodes/IIRFilterDesign.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <thread>
#include <vector>

using namespace lumidra::test;
using qzfx::IIRFilter;

namespace
{
constexpr double rate = 48000.0;

// The position in this list is the type choice index for filters built from allTypes(). setType
// and the series test depend on this order.
juce::Array<int> allTypes()
{
    return { IIRFilter::Peak, IIRFilter::LowPass, IIRFilter::HighPass, IIRFilter::LowPassButterworth,
             IIRFilter::HighPassButterworth, IIRFilter::LowShelf, IIRFilter::HighShelf };
}

void setType (IIRFilter& f, int type)
{
    // typeParam holds an index into the filter's own type list, not the enum value. The ASSERT
    // only returns from this helper, so the test runs on after a failure.
    const auto index = allTypes().indexOf (type);
    ASSERT_GE (index, 0);
    *f.typeParam = index;
}

// An end of -1 means the whole buffer. The last block is shorter when the range is not a multiple
// of blockSize.
void processInBlocks (IIRFilter& f, juce::AudioBuffer<float>& buffer, int blockSize, int start = 0, int end = -1)
{
    if (end < 0)
        end = buffer.getNumSamples();

    juce::MidiBuffer midi;

    for (int pos = start; pos < end; pos += blockSize)
    {
        const auto n = std::min (blockSize, end - pos);
        // The view aliases the buffer's first two channels at pos, so the filter works in place on
        // that slice.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, n);
        f.processBlock (view, midi);
    }
}

/** Magnitude of a (finite) impulse response at one frequency, by direct Fourier sum. */
double magnitudeAt (const juce::AudioBuffer<float>& ir, int channel, double frequency)
{
    std::complex<double> sum;
    // w is the frequency in radians per sample, so 1000 Hz at 48 kHz gives about 0.1309. The sum
    // is only a fair measure once the response has decayed within the buffer's length.
    const auto w = juce::MathConstants<double>::twoPi * frequency / rate;
    const auto* h = ir.getReadPointer (channel);

    for (int n = 0; n < ir.getNumSamples(); ++n)
        sum += (double) h[n] * std::polar (1.0, -w * n);

    return std::abs (sum);
}

float largestStep (const juce::AudioBuffer<float>& b, int channel, int start, int end)
{
    float m = 0.0f;
    // The loop starts at index 1 or later so that i - 1 stays inside the buffer.
    for (int i = std::max (1, start); i < end; ++i)
        m = std::max (m, std::abs (b.getSample (channel, i) - b.getSample (channel, i - 1)));
    return m;
}
} // namespace

//==============================================================================
TEST (IIRFilterDesign, SectionOrdersFollowTypeAndSlope)
{
    struct Case { int type; float slope; std::vector<int> orders; };
    // Slope is in dB per octave, 6 per order. 18 gives order 3, a first-order section followed by
    // a second-order one. 60 gives order 10, five second-order sections. Peak and the shelves give
    // one second-order section whatever the slope.
    const Case cases[] = {
        { IIRFilter::LowPass, 6.0f, { 1 } },
        { IIRFilter::LowPass, 12.0f, { 2 } },
        { IIRFilter::LowPass, 18.0f, { 1, 2 } },
        { IIRFilter::HighPass, 30.0f, { 1, 2, 2 } },
        { IIRFilter::LowPass, 60.0f, { 2, 2, 2, 2, 2 } },
        { IIRFilter::LowPassButterworth, 60.0f, { 2, 2, 2, 2, 2 } },
        { IIRFilter::HighPassButterworth, 18.0f, { 1, 2 } },
        { IIRFilter::Peak, 60.0f, { 2 } },
        { IIRFilter::LowShelf, 60.0f, { 2 } },
        { IIRFilter::HighShelf, 6.0f, { 2 } },
    };

    // One filter serves every case. getCurrentSections already shows a new design after a
    // parameter is set, with no block processed.
    IIRFilter f (allTypes());
    f.prepareToPlay (rate, 256);

    for (const auto& c : cases)
    {
        setType (f, c.type);
        *f.slopeParam = c.slope;

        std::vector<int> orders;
        for (auto& s : f.getCurrentSections())
            orders.push_back ((int) s->getFilterOrder());

        EXPECT_EQ (orders, c.orders) << IIRFilter::getTypeName (c.type) << " slope " << c.slope;
    }
}

TEST (IIRFilterDesign, ButterworthUsesItsOwnQsAndPlainLowPassRepeatsOneSection)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    IIRFilter f (allTypes());
    f.prepareToPlay (rate, 256);
    *f.cutoffParam = 2000.0f;
    *f.slopeParam = 24.0f;
    *f.qParam = 1.0f;

    auto sameAs = [] (const Coefficients::Ptr& a, const Coefficients::Ptr& b)
    {
        if (a->coefficients.size() != b->coefficients.size())
            return false;
        for (int i = 0; i < a->coefficients.size(); ++i)
            if (std::abs (a->coefficients[i] - b->coefficients[i]) > 1.0e-4f)
                return false;
        return true;
    };

    setType (f, IIRFilter::LowPassButterworth);
    auto sections = f.getCurrentSections();
    ASSERT_EQ (sections.size(), 2);
    // 0.5412 and 1.3066 are the two Qs of a fourth-order Butterworth cascade, 1/(2cos(3π/8)) and
    // 1/(2cos(π/8)). The user's Q of 1 is not used.
    EXPECT_TRUE (sameAs (sections[0], Coefficients::makeLowPass (rate, 2000.0f, 0.5412f)));
    EXPECT_TRUE (sameAs (sections[1], Coefficients::makeLowPass (rate, 2000.0f, 1.3066f)));
    EXPECT_FALSE (sameAs (sections[0], Coefficients::makeLowPass (rate, 2000.0f, 1.0f)));

    setType (f, IIRFilter::LowPass);
    sections = f.getCurrentSections();
    ASSERT_EQ (sections.size(), 2);
    // The plain low pass repeats one section designed with the user's Q, and both entries point to
    // one coefficient object.
    EXPECT_EQ (sections[0].get(), sections[1].get()); // one shared coefficient object
    EXPECT_TRUE (sameAs (sections[0], Coefficients::makeLowPass (rate, 2000.0f, 1.0f)));
}

TEST (IIRFilterDesign, PlainDesignIsWhatTheNodeRunsAndKeepsCutoffsBelowNyquist)
{
    namespace d = qzfx::iirdesign;
    IIRFilter f (allTypes());
    f.prepareToPlay (rate, 256);
    *f.cutoffParam = 3000.0f;
    *f.slopeParam = 30.0f;
    *f.qParam = 2.0f;
    *f.gainParam = -4.0f;

    for (auto type : allTypes())
    {
        setType (f, type);
        // design takes type, rate, cutoff, slope, Q and gain. The coefficient arrays are compared
        // exactly, so the node must run this same design.
        const auto designed = d::design ({ type, rate, f.cutoffParam->get(), f.slopeParam->get(), f.qParam->get(), f.gainParam->get() });
        const auto running = f.getCurrentSections();
        ASSERT_EQ (designed.size(), running.size()) << IIRFilter::getTypeName (type);

        for (int i = 0; i < designed.size(); ++i)
            EXPECT_EQ (designed[i]->coefficients, running[i]->coefficients) << IIRFilter::getTypeName (type) << " section " << i;
    }

    // A cutoff past the limit designs the same cascade as the limit itself.
    EXPECT_FLOAT_EQ (d::limitCutoff (30000.0f, rate), (float) (rate * d::maximumCutoffRatio));
    const auto above = d::design ({ IIRFilter::LowPassButterworth, rate, 30000.0f, 24.0f });
    const auto atLimit = d::design ({ IIRFilter::LowPassButterworth, rate, (float) (rate * d::maximumCutoffRatio), 24.0f });
    ASSERT_EQ (above.size(), atLimit.size());
    for (int i = 0; i < above.size(); ++i)
        EXPECT_EQ (above[i]->coefficients, atLimit[i]->coefficients);
    // A slope of 0 still gives order 1; 60 gives order 10.
    EXPECT_EQ (d::orderForSlope (0.0f), 1);
    EXPECT_EQ (d::orderForSlope (60.0f), 10);
}

TEST (IIRFilterDesign, MeasuredResponseMatchesDesignForEveryType)
{
    const double frequencies[] = { 50.0, 200.0, 700.0, 1000.0, 1500.0, 4000.0, 12000.0 };

    for (auto type : allTypes())
    {
        IIRFilter f (allTypes());
        f.prepareToPlay (rate, 512);
        setType (f, type);
        *f.cutoffParam = 1000.0f;
        *f.slopeParam = 36.0f;
        *f.qParam = 2.0f;
        *f.gainParam = 9.0f;
        // The parameters were set after prepareToPlay, which would start a fade. reset leaves only
        // the last design, so the impulse response is that cascade's alone.
        f.reset(); // no crossfade from the earlier settings

        // The buffer is 16384 samples long so the impulse response has time to decay before the
        // Fourier sum is cut off.
        auto ir = makeImpulse (2, 16384);
        processInBlocks (f, ir, 512);
        ASSERT_TRUE (allFinite (ir));

        for (auto freq : frequencies)
        {
            const auto expected = f.getMagnitudeForFrequency (freq);
            // Frequencies whose designed response is below -80 dB are skipped, since their
            // measurement is only float rounding.
            if (toDecibels (expected) < -80.0)
                continue; // deep stop band: float rounding dominates

            for (int ch = 0; ch < 2; ++ch)
                EXPECT_NEAR (toDecibels (magnitudeAt (ir, ch, freq)), toDecibels (expected), 0.1)
                    << IIRFilter::getTypeName (type) << " at " << freq << " Hz, channel " << ch;
        }
    }
}

TEST (IIRFilterDesign, CutoffIsKeptBelowNyquistAtLowRates)
{
    for (double sr : { 22050.0, 32000.0, 44100.0 })
    {
        // A 20 kHz cutoff lies above Nyquist at 22.05 and 32 kHz. With slope 60 and Q 10 the
        // design is as steep and resonant as these parameters allow.
        for (int type : { (int) IIRFilter::LowPassButterworth, (int) IIRFilter::HighPass, (int) IIRFilter::HighShelf })
        {
            IIRFilter f (allTypes());
            setType (f, type);
            *f.cutoffParam = 20000.0f;
            *f.slopeParam = 60.0f;
            *f.qParam = 10.0f;
            // Preparing after the settings designs at this rate, which is where the cutoff clamp
            // takes effect.
            f.prepareToPlay (sr, 256);

            for (auto& s : f.getCurrentSections())
                for (auto c : s->coefficients)
                    ASSERT_TRUE (std::isfinite (c));

            // Noise, then silence: a stable cascade rings down however resonant it is.
            auto signal = makeNoise (2, 16384, 7);
            for (int ch = 0; ch < 2; ++ch)
                signal.clear (ch, 4096, 12288);
            processInBlocks (f, signal, 256);
            EXPECT_TRUE (allFinite (signal)) << sr;
            // The last 1024 samples must peak below 1e-4 times the noise's peak. A cascade that
            // does not decay fails this.
            EXPECT_LT (peak (signal, 16384 - 1024), peak (signal, 0, 4096) * 1.0e-4f)
                << "unstable at " << sr << " Hz, " << IIRFilter::getTypeName (type);
        }
    }
}

//==============================================================================
TEST (IIRFilterCrossfade, ChangesBeforeTheNextBlockMakeOneCrossfadeToTheLastSetting)
{
    // crossFadeTimeParam is in seconds, so 0.01 at 48 kHz is 480 samples.
    IIRFilter f (juce::Array<int> { IIRFilter::LowPass });
    *f.crossFadeTimeParam = 0.01f; // 480 samples
    f.prepareToPlay (rate, 128);

    auto input = makeNoise (2, 4096, 3);
    auto output = input;
    processInBlocks (f, output, 128, 0, 1024);

    *f.cutoffParam = 300.0f;
    *f.cutoffParam = 5000.0f;
    // Two settings before one block give one pending cascade, not two. The count is the running
    // cascade plus the 5000 Hz one, since the 300 Hz design was replaced.
    EXPECT_EQ (f.getNumActiveCascades(), 2);

    processInBlocks (f, output, 128, 1024, 1024 + 384);
    // Only 384 of the 480 fade samples have run, so both cascades are still active.
    EXPECT_EQ (f.getNumActiveCascades(), 2); // 384 of 480 samples faded
    processInBlocks (f, output, 128, 1024 + 384, 4096);
    EXPECT_EQ (f.getNumActiveCascades(), 1);

    // Once faded in, the output is the new cascade started from silence at the change.
    IIRFilter reference (juce::Array<int> { IIRFilter::LowPass });
    *reference.cutoffParam = 5000.0f;
    reference.prepareToPlay (rate, 128);
    juce::AudioBuffer<float> tail (2, 4096 - 1024);
    for (int ch = 0; ch < 2; ++ch)
        tail.copyFrom (ch, 0, input, ch, 1024, tail.getNumSamples());
    processInBlocks (reference, tail, 128);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 1024 + 480; i < 4096; ++i)
            ASSERT_NEAR (output.getSample (ch, i), tail.getSample (ch, i - 1024), 1.0e-6f) << i;
}

TEST (IIRFilterCrossfade, SweepHasNoStepsButAHardSwitchWould)
{
    // A 200 Hz tone through a low pass whose cutoff is swept down every block.
    auto sweep = [] (float crossFadeSeconds)
    {
        IIRFilter f (juce::Array<int> { IIRFilter::LowPass });
        *f.crossFadeTimeParam = crossFadeSeconds;
        *f.cutoffParam = 5000.0f;
        f.prepareToPlay (rate, 64);

        auto b = makeSine (2, 24000, 200.0, rate, 0.5f);
        juce::MidiBuffer midi;
        float cutoff = 5000.0f;

        for (int pos = 0; pos < b.getNumSamples(); pos += 64)
        {
            if (pos >= 4800 && cutoff > 250.0f)
                *f.cutoffParam = (cutoff *= 0.97f);

            juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, pos, 64);
            f.processBlock (view, midi);
        }

        return largestStep (b, 0, 4800, b.getNumSamples());
    };

    // A 200 Hz sine of amplitude 0.5 moves at most 2π × 200 / 48000 × 0.5 ≈ 0.0131 per sample.
    // Much larger steps are clicks.
    const auto toneStep = (float) (juce::MathConstants<double>::twoPi * 200.0 / rate * 0.5);
    const auto smooth = sweep (0.05f);
    // 2.2675737e-05 s is 1/44100, one sample at 44.1 kHz and barely more at 48 kHz. It is close to
    // a hard switch.
    const auto hard = sweep (2.2675737e-05f);

    EXPECT_LT (smooth, toneStep * 1.5f);
    EXPECT_GT (hard, toneStep * 5.0f); // the measure does see clicks
}

TEST (IIRFilterCrossfade, ShortestCrossfadeSwitchesOnTheFirstSample)
{
    IIRFilter f (juce::Array<int> { IIRFilter::LowPass });
    *f.crossFadeTimeParam = 2.2675737e-05f;
    // At 44.1 kHz the shortest fade is one sample. The new cascade, starting from zero state, must
    // give b0 as the impulse's first output, so the first output comes from the new design alone.
    f.prepareToPlay (44100.0, 64);

    auto warm = makeNoise (2, 64, 1);
    juce::MidiBuffer midi;
    f.processBlock (warm, midi);

    *f.cutoffParam = 100.0f;
    auto impulse = makeImpulse (2, 64);
    f.processBlock (impulse, midi);
    EXPECT_EQ (f.getNumActiveCascades(), 1);

    const auto b0 = f.getCurrentSections()[0]->coefficients[0];
    EXPECT_FLOAT_EQ (impulse.getSample (0, 0), b0);
}

//==============================================================================
TEST (IIRFilterBypass, BypassedOutputIsBitIdenticalAndReturnFadesBackIn)
{
    IIRFilter f (juce::Array<int> { IIRFilter::HighPass });
    *f.cutoffParam = 2000.0f;
    f.prepareToPlay (rate, 256);

    *f.bypassParam = true;
    auto fadeOut = makeNoise (2, 2400, 5);
    processInBlocks (f, fadeOut, 256); // 50 ms ramp

    const auto input = makeNoise (2, 1024, 9);
    auto output = input;
    processInBlocks (f, output, 256);

    // Once the fade is over, the bypassed path must leave every sample bit-identical.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i));

    float l = 0.25f, r = -0.75f;
    f.processSample (l, r);
    EXPECT_EQ (l, 0.25f);
    EXPECT_EQ (r, -0.75f);

    // Back on: a 50 ms ramp from the dry signal into the filtered one.
    *f.bypassParam = false;
    auto dc = juce::AudioBuffer<float> (2, 4800);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (dc.getWritePointer (ch), 1.0f, dc.getNumSamples());
    // 4800 samples is 100 ms, twice the ramp. The start is near the dry value 1, and the end is
    // near 0 because a 2000 Hz high pass removes DC.
    processInBlocks (f, dc, 256);
    EXPECT_NEAR (dc.getSample (0, 0), 1.0f, 0.01f);   // starts dry
    EXPECT_LT (std::abs (dc.getSample (0, 4799)), 0.01f); // high pass has removed the DC
}

TEST (IIRFilterProcessing, ProcessSampleMatchesBlockPathThroughACrossfade)
{
    // typeParam = 1 later picks Peak, the second entry in this list, and so starts a crossfade at
    // sample 1000.
    IIRFilter block (juce::Array<int> { IIRFilter::LowPassButterworth, IIRFilter::Peak });
    IIRFilter sample (juce::Array<int> { IIRFilter::LowPassButterworth, IIRFilter::Peak });

    // A slope of 42 gives order 7: a first-order section and three second-order ones. 0.005 s is a
    // 240-sample fade.
    for (auto* f : { &block, &sample })
    {
        *f->slopeParam = 42.0f;
        *f->cutoffParam = 3000.0f;
        *f->crossFadeTimeParam = 0.005f;
        f->prepareToPlay (rate, 100);
    }

    auto input = makeNoise (2, 3000, 11);
    auto a = input, b = input;
    juce::MidiBuffer midi;

    for (int pos = 0; pos < 3000; pos += 100)
    {
        if (pos == 1000)
            for (auto* f : { &block, &sample })
                *f->typeParam = 1; // Peak

        juce::AudioBuffer<float> view (a.getArrayOfWritePointers(), 2, pos, 100);
        block.processBlock (view, midi);

        // The second filter gets one processSample call per sample. Its output has to stay within
        // 1e-6 of the block path through the type change and its fade.
        for (int i = pos; i < pos + 100; ++i)
            sample.processSample (b.getWritePointer (0)[i], b.getWritePointer (1)[i]);
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 3000; ++i)
            ASSERT_NEAR (a.getSample (ch, i), b.getSample (ch, i), 1.0e-6f) << ch << ":" << i;
}

TEST (IIRFilterProcessing, StateFlushClearsNaNAndDenormalTails)
{
    IIRFilter f (juce::Array<int> { IIRFilter::LowPass });
    *f.cutoffParam = 50.0f;
    *f.qParam = 8.0f; // long ringing tail
    f.prepareToPlay (rate, 256);

    auto poisoned = makeNoise (2, 256, 2);
    // One NaN and one infinity go into the state. Afterwards the output must be finite again,
    // still filtered, and free of subnormals.
    poisoned.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    poisoned.setSample (1, 20, std::numeric_limits<float>::infinity());
    juce::MidiBuffer midi;
    f.processBlock (poisoned, midi);

    // Four seconds of a decaying impulse response from a 50 Hz low pass with Q 8. Such a tail
    // would pass through subnormal values unless the state is flushed.
    auto after = makeImpulse (2, 48000 * 4);
    processInBlocks (f, after, 256);
    ASSERT_TRUE (allFinite (after));
    EXPECT_GT (peak (after, 0, 256), 1.0e-4f); // still filtering

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < after.getNumSamples(); ++i)
            ASSERT_NE (std::fpclassify (after.getSample (ch, i)), FP_SUBNORMAL) << i;

    // The last 4800 samples, 100 ms, must be exact zeros.
    EXPECT_EQ (peak (after, after.getNumSamples() - 4800), 0.0f); // the tail has reached exact silence
}

TEST (IIRFilterProcessing, AQuietSignalSoundsTheSameAtEveryBlockSize)
{
    // States are flushed where blocks end: a signal at -140 dB, as a delay's fading repeats
    // carry, must come out of blocks of one sample as out of large ones.
    juce::AudioBuffer<float> reference;

    // 1024 comes first so the reference is set before the smaller block sizes are compared with
    // it.
    for (const auto blockSize : { 1024, 1, 2, 16 })
    {
        IIRFilter f (juce::Array<int> { IIRFilter::HighPassButterworth });
        *f.cutoffParam = 90.0f;
        f.prepareToPlay (rate, blockSize);

        // An amplitude of 1e-7 is -140 dB. At 70 Hz, under a 90 Hz high pass, it comes out quieter
        // still, but the peak check keeps it above 5e-8.
        auto buffer = makeSine (2, 48000, 70.0, rate, 1.0e-7f);
        processInBlocks (f, buffer, blockSize);

        if (blockSize == 1024)
        {
            reference = buffer;
            EXPECT_GT (peak (reference), 5.0e-8f);
            continue;
        }

        double signal = 0.0, error = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto r = (double) reference.getSample (ch, i);
                signal += r * r;
                error += juce::square ((double) buffer.getSample (ch, i) - r);
            }

        // The error-to-signal ratio must be below -200 dB. Adding 1e-300 keeps log10 finite when
        // the error is exactly 0.
        EXPECT_LT (10.0 * std::log10 ((error + 1.0e-300) / signal), -200.0) << "blocks of " << blockSize;
    }
}

TEST (IIRFilterProcessing, NoAllocationWhileProcessingOrCrossfading)
{
    IIRFilter f (juce::Array<int> { IIRFilter::LowPassButterworth });
    *f.slopeParam = 60.0f;
    f.prepareToPlay (rate, 512);

    auto buffer = makeNoise (2, 512, 4);
    juce::MidiBuffer midi;
    // One block is processed before counting, so none of the counted blocks is the first one.
    f.processBlock (buffer, midi);

    long long allocations = 0;
    for (int i = 0; i < 200; ++i)
    {
        if (i % 7 == 0)
            *f.cutoffParam = 200.0f + 50.0f * (float) i; // designs on this thread, outside the count

        ScopedAllocationCounter counter;
        f.processBlock (buffer, midi);
        float l = 0.1f, r = 0.2f;
        f.processSample (l, r);
        allocations += counter.getCount();
    }

    EXPECT_EQ (allocations, 0);
}

TEST (IIRFilterProcessing, ChangesOnTheRenderingThreadAllocateNothingAndEndOnTheLastDesign)
{
    // Without allocation counting the test would pass trivially, so it is skipped.
    if (! allocationsAreCounted())
        GTEST_SKIP() << "allocations are not counted in this build";

    // Settings changed between blocks, as automation on the audio thread does: every block a new
    // cascade starts fading in, more than the filter keeps running at once, so the newest one
    // also takes designs in place.
    const auto run = [] (IIRFilter& f, int type)
    {
        setType (f, type);
        f.prepareToPlay (rate, 32);
        long long allocations = 0;

        // The separate thread plays the rendering thread. Parameter writes fall inside the
        // counter's scope, so any design work they trigger is counted too.
        std::thread renderer ([&]
        {
            auto buffer = makeNoise (2, 32, 5);
            juce::MidiBuffer midi;
            f.processBlock (buffer, midi);

            // Every block changes cutoff, slope, Q and gain, and every 97th block also toggles
            // bypass. 400 blocks stack more cascades than the filter keeps running at once.
            for (int i = 0; i < 400; ++i)
            {
                const ScopedAllocationCounter counter;
                *f.cutoffParam = 100.0f + 37.0f * (float) (i % 300);
                *f.slopeParam = 6.0f * (float) (1 + i % 10);
                *f.qParam = 0.3f + 0.01f * (float) (i % 50);
                *f.gainParam = -12.0f + (float) (i % 24);

                if (i % 97 == 96)
                    *f.bypassParam = ! f.bypassParam->get();

                f.processBlock (buffer, midi);
                allocations += counter.getCount();
            }
        });

        renderer.join();
        EXPECT_EQ (allocations, 0) << IIRFilter::getTypeName (type);
    };

    for (auto type : allTypes())
    {
        IIRFilter changed (allTypes());
        run (changed, type);
        // The last changes must still be fading when the thread ends, so this cascade count is
        // more than one.
        EXPECT_GT (changed.getNumActiveCascades(), 1) << "the changes should still be fading in";

        // Once the fades are over, the filter runs exactly the cascade of its last settings.
        IIRFilter fresh (allTypes());
        setType (fresh, type);
        // getParameters is indexed by each parameter's index, which copies the final normalized
        // values from changed to fresh.
        for (auto* p : { fresh.cutoffParam, fresh.slopeParam, fresh.qParam, fresh.gainParam })
            p->setValueNotifyingHost (changed.getParameters()[p->getParameterIndex()]->getValue());
        *fresh.bypassParam = changed.bypassParam->get();
        fresh.prepareToPlay (rate, 32);

        // reset drops the fades, so changed should run only its last design. The comparison is
        // bit-exact against fresh.
        changed.reset();
        auto a = makeImpulse (2, 4096), b = makeImpulse (2, 4096);
        processInBlocks (changed, a, 32);
        processInBlocks (fresh, b, 32);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << IIRFilter::getTypeName (type) << " sample " << i;
    }
}

//==============================================================================
TEST (IIRFilterParameters, SingleTypeHasNoTypeChoiceAndUseFollowsType)
{
    IIRFilter single (juce::Array<int> { IIRFilter::HighShelf });
    // One type gives no type choice. A high shelf has no slope either, but it keeps its gain
    // parameter.
    EXPECT_EQ (single.typeParam, nullptr);
    EXPECT_EQ (single.slopeParam, nullptr);
    EXPECT_NE (single.gainParam, nullptr);
    EXPECT_EQ (single.getCurrentType(), IIRFilter::HighShelf);

    IIRFilter f (allTypes());
    const auto& params = f.getParameters();
    // isParameterEnabled takes the parameter's index in getParameters().
    auto enabled = [&] (juce::AudioProcessorParameter* p) { return f.isParameterEnabled (params.indexOf (p)); };

    // Butterworth fixes its own Qs and has no gain, so Q and gain are disabled. Peak uses them but
    // not slope.
    setType (f, IIRFilter::LowPassButterworth);
    EXPECT_TRUE (enabled (f.cutoffParam));
    EXPECT_TRUE (enabled (f.slopeParam));
    EXPECT_FALSE (enabled (f.qParam));
    EXPECT_FALSE (enabled (f.gainParam));

    setType (f, IIRFilter::Peak);
    EXPECT_FALSE (enabled (f.slopeParam));
    EXPECT_TRUE (enabled (f.qParam));
    EXPECT_TRUE (enabled (f.gainParam));
}

TEST (IIRFilterParameters, ResponseAndBypassChangesAreBroadcast)
{
    // The counter counts broadcasts. runMessageLoopUntil gives them up to 2000 ms to arrive on the
    // message thread.
    struct Counter : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    } counter;

    IIRFilter f (juce::Array<int> { IIRFilter::Peak });
    f.addChangeListener (&counter);

    *f.gainParam = 6.0f;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return counter.count == 1; }, 2000));
    *f.bypassParam = true;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return counter.count == 2; }, 2000));
    f.removeChangeListener (&counter);
}

TEST (IIRFilterParameters, TypeChangeOffTheMessageThreadUpdatesUseLater)
{
    IIRFilter f (allTypes());
    const auto slopeIndex = f.getParameters().indexOf (f.slopeParam);
    // The type starts at Peak, the first entry in allTypes(), so slope begins disabled.
    ASSERT_FALSE (f.isParameterEnabled (slopeIndex)); // Peak

    // The type is set on another thread, and the enabled state is expected to follow later on the
    // message thread.
    std::thread ([&] { setType (f, IIRFilter::LowPass); }).join();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return f.isParameterEnabled (slopeIndex); }, 2000));
}

TEST (IIRFilterParameters, TextConversions)
{
    // Values under 1000 show as whole hertz, larger ones in k with one decimal. 999.6 shows as
    // "1.0k" rather than "1000".
    const std::pair<float, const char*> frequencies[] = { { 440.0f, "440" }, { 999.6f, "1.0k" }, { 12345.0f, "12.3k" },
                                                          { 1500.0f, "1.5k" }, { 20000.0f, "20.0k" } };
    for (auto& [value, text] : frequencies)
        EXPECT_EQ (IIRFilter::frequencyToText (value), text);

    EXPECT_FLOAT_EQ (IIRFilter::textToFrequency ("2k"), 2000.0f);
    EXPECT_FLOAT_EQ (IIRFilter::textToFrequency ("2K"), 2000.0f);
    EXPECT_FLOAT_EQ (IIRFilter::textToFrequency ("250"), 250.0f);
    EXPECT_FLOAT_EQ (IIRFilter::textToFrequency ("1.7k"), 1700.0f);

    // Gains show two decimals with a sign. Values that round to zero show "0.00", with no sign on
    // either side.
    const std::pair<float, const char*> gains[] = { { 0.004f, "0.00" }, { 3.5f, "+3.50" }, { -12.0f, "-12.00" }, { -0.004f, "0.00" } };
    for (auto& [value, text] : gains)
        EXPECT_EQ (IIRFilter::gainToText (value), text);

    IIRFilter f (juce::Array<int> { IIRFilter::Peak });
    juce::AudioProcessorParameter& cutoff = *f.cutoffParam;
    EXPECT_EQ (cutoff.getText (f.cutoffParam->convertTo0to1 (12345.0f), 100), "12.3k");
    EXPECT_NEAR (f.cutoffParam->convertFrom0to1 (cutoff.getValueForText ("2.5k")), 2500.0f, 0.5f);
    // At mid travel the cutoff is the geometric mean of the range's ends, not their average.
    EXPECT_NEAR (f.cutoffParam->convertFrom0to1 (0.5f), 632.456f, 0.1f); // logarithmic travel
}

TEST (IIRFilterProcessing, TwoFiltersInSeriesGiveWhatEachGivesInTurn)
{
    // One pass for two single sections, the second a sample behind: exactly the two passes, for
    // runs of one sample on, across runs (the states carry over), and where either filter does
    // more than one steady section (two sections, bypassed, fading its bypass) the passes in turn.
    struct Case { float firstSlope; bool secondBypassed; bool secondFading; };
    // The cases cover a second-order first filter, a two-section first filter, a bypassed second
    // filter, and a second filter fading its bypass.
    const Case cases[] = { { 12.0f, false, false }, { 24.0f, false, false }, { 12.0f, true, false }, { 12.0f, false, true } };

    for (const auto& c : cases)
    {
        IIRFilter firstA (juce::Array<int> { IIRFilter::HighPass }), secondA (juce::Array<int> { IIRFilter::LowPass });
        IIRFilter firstB (juce::Array<int> { IIRFilter::HighPass }), secondB (juce::Array<int> { IIRFilter::LowPass });

        for (auto* f : { &firstA, &firstB })
        {
            *f->cutoffParam = 180.0f;
            *f->slopeParam = c.firstSlope;
        }

        for (auto* f : { &secondA, &secondB })
        {
            *f->cutoffParam = 3500.0f;
            *f->slopeParam = 12.0f;
            *f->bypassParam = c.secondBypassed;
        }

        for (auto* f : { &firstA, &secondA, &firstB, &secondB })
            f->prepareToPlay (rate, 512);

        // Turning bypass on after preparing starts a bypass fade, where setting it before starts
        // the filter already bypassed.
        if (c.secondFading)
            for (auto* f : { &secondA, &secondB })
                *f->bypassParam = true;

        auto together = makeNoise (2, 3000, 21);
        auto inTurn = together;
        int pos = 0;

        // The runs add up to 3000. Lengths of 1 and odd lengths check that state carries from one
        // run to the next.
        for (const int n : { 1, 2, 3, 7, 64, 500, 1, 1000, 1422 })
        {
            IIRFilter::processSamplesInSeries (firstA, secondA, together.getWritePointer (0, pos), together.getWritePointer (1, pos), n);
            firstB.processSamples (inTurn.getWritePointer (0, pos), inTurn.getWritePointer (1, pos), n);
            secondB.processSamples (inTurn.getWritePointer (0, pos), inTurn.getWritePointer (1, pos), n);
            pos += n;
        }

        ASSERT_EQ (pos, 3000);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 3000; ++i)
                ASSERT_EQ (together.getSample (ch, i), inTurn.getSample (ch, i)) << c.firstSlope << " " << ch << ":" << i;
    }
}

TEST (IIRFilterProcessing, TwoPairsSideBySideGiveWhatEachPairGives)
{
    // Two pairs of filters over their own runs in one call: exactly each pair's processSamplesInSeries,
    // for runs of one sample on and across runs, and where any of the four does more than one steady
    // section (two sections, bypassed, fading its bypass, crossfading to a new design).
    enum Kind { steady, twoSections, bypassed, fading, changing };
    const Kind cases[] = { steady, twoSections, bypassed, fading, changing };

    for (const auto kind : cases)
        for (int odd = 0; odd < 4; ++odd)
        {
            std::vector<std::unique_ptr<IIRFilter>> together, inTurn;

            for (auto* set : { &together, &inTurn })
                for (int i = 0; i < 4; ++i)
                {
                    // Even indices are high passes and odd ones low passes, so each pair is a band
                    // pass.
                    auto f = std::make_unique<IIRFilter> (juce::Array<int> { i % 2 == 0 ? IIRFilter::HighPass : IIRFilter::LowPass });
                    *f->cutoffParam = i % 2 == 0 ? 90.0f + 100.0f * (float) i : 2500.0f + 1000.0f * (float) i;
                    *f->slopeParam = i == odd && kind == twoSections ? 24.0f : 12.0f;
                    *f->bypassParam = i == odd && kind == bypassed;
                    f->prepareToPlay (rate, 512);

                    if (i == odd && kind == fading)
                        *f->bypassParam = true;

                    set->push_back (std::move (f));
                }

            auto togetherA = makeNoise (2, 3000, 31), togetherB = makeNoise (2, 3000, 32);
            auto inTurnA = togetherA, inTurnB = togetherB;
            int pos = 0;

            for (const int n : { 1, 2, 3, 7, 64, 500, 1, 1000, 1422 })
            {
                // Position 77 is where the fifth run ends (1 + 2 + 3 + 7 + 64), so the new design
                // arrives between calls.
                if (kind == changing && pos == 77)
                {
                    *together[(size_t) odd]->cutoffParam = 700.0f;
                    *inTurn[(size_t) odd]->cutoffParam = 700.0f;
                }

                const auto at = [pos] (juce::AudioBuffer<float>& b, int ch) { return b.getWritePointer (ch, pos); };
                // Pair 0 and 1 runs over buffer A and pair 2 and 3 over buffer B, in one call over
                // the same n samples.
                IIRFilter::processPairsInSeries (*together[0], *together[1], at (togetherA, 0), at (togetherA, 1),
                                                 *together[2], *together[3], at (togetherB, 0), at (togetherB, 1), n);
                IIRFilter::processSamplesInSeries (*inTurn[0], *inTurn[1], at (inTurnA, 0), at (inTurnA, 1), n);
                IIRFilter::processSamplesInSeries (*inTurn[2], *inTurn[3], at (inTurnB, 0), at (inTurnB, 1), n);
                pos += n;
            }

            ASSERT_EQ (pos, 3000);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 3000; ++i)
                {
                    ASSERT_EQ (togetherA.getSample (ch, i), inTurnA.getSample (ch, i)) << kind << " " << odd << " A " << ch << ":" << i;
                    ASSERT_EQ (togetherB.getSample (ch, i), inTurnB.getSample (ch, i)) << kind << " " << odd << " B " << ch << ":" << i;
                }
        }
}

TEST (IIRFilterProcessing, FiltersInSeriesGiveWhatEachBlockGivesInTurn)
{
    // Up to eight filters through one call: the same bits as processBlock on each in turn, for
    // blocks shorter than the run and across blocks (the states carry over and are flushed), with
    // steady single sections mixed with filters that do more: two sections, bypassed, fading
    // their bypass, crossfading to a new design.
    enum Kind { single, twoSections, bypassed, fadingBypass, changing };
    struct Case { std::vector<Kind> kinds; };
    const Case cases[] = {
        { { single, single } },
        { { single, single, single } },
        { { single, single, single, single } },
        { { single, single, single, single, single } },
        { { single, single, single, single, single, single, single, single } },
        { { single, bypassed, single, single, twoSections, single } },
        { { single, single, fadingBypass, single, single, single, single } },
        { { changing, single, single, single, bypassed } },
        { { single, single, single, changing } },
    };

    for (const auto& c : cases)
    {
        const auto count = (int) c.kinds.size();
        std::vector<std::unique_ptr<IIRFilter>> together, inTurn;

        for (auto* set : { &together, &inTurn })
        {
            for (int i = 0; i < count; ++i)
            {
                const auto kind = c.kinds[(size_t) i];
                auto f = std::make_unique<IIRFilter> (allTypes());
                // Types cycle through allTypes(). A two-section filter is forced to the plain low
                // pass at 24 dB per octave.
                setType (*f, kind == twoSections ? IIRFilter::LowPass : allTypes()[i % 7]);
                *f->cutoffParam = 150.0f * (float) (i + 1) * (float) (i + 1);
                *f->gainParam = (float) (i % 3) * 4.0f - 3.0f;
                *f->qParam = 0.5f + 0.3f * (float) i;

                if (kind == twoSections)
                    *f->slopeParam = 24.0f;

                *f->bypassParam = kind == bypassed;
                f->prepareToPlay (rate, 512);

                if (kind == fadingBypass)
                    *f->bypassParam = true;

                set->push_back (std::move (f));
            }
        }

        std::vector<IIRFilter*> pointers;
        for (auto& f : together)
            pointers.push_back (f.get());

        auto a = makeNoise (2, 3000, 31);
        auto b = a;
        juce::MidiBuffer midi;
        int pos = 0;

        // The blocks add up to 3000. Position 587 is where the second 512 block starts, so each
        // changing filter gets its new cutoff between blocks.
        for (const int n : { 1, 2, 3, 4, 5, 7, 64, 500, 1, 512, 400, 512, 512, 477 })
        {
            if (pos == 587)
                for (int i = 0; i < count; ++i)
                    if (c.kinds[(size_t) i] == changing)
                        for (auto* set : { &together, &inTurn })
                            *(*set)[(size_t) i]->cutoffParam = 2345.0f;

            juce::AudioBuffer<float> viewA (a.getArrayOfWritePointers(), 2, pos, n);
            juce::AudioBuffer<float> viewB (b.getArrayOfWritePointers(), 2, pos, n);
            // The call takes an array of filter pointers and a count, and works on the view in
            // place.
            IIRFilter::processBlocksInSeries (pointers.data(), count, viewA);

            for (auto& f : inTurn)
                f->processBlock (viewB, midi);

            pos += n;
        }

        ASSERT_EQ (pos, 3000);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 3000; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << count << " filters, " << ch << ":" << i;

        // The output must not be silent, so matching b does not reduce to comparing two silent
        // buffers.
        EXPECT_GT (a.getMagnitude (0, 3000), 1.0e-4f);
    }
}
