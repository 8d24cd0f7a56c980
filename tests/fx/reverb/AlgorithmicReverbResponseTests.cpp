// What the network does to the spectrum: the damping filters and filter nodes against their
// designs, a delay's loop and a diffuser's all-pass, reads between samples, and the windowed sinc
// of modulated reads at low rates.

#include "AlgorithmicReverbTestSupport.h"

#include <cmath>
#include <complex>

using namespace algotest;
using lumidra::test::makeImpulse;

namespace
{
/** Magnitude in dB of a recorded impulse response at a frequency. */
double responseDb (const juce::AudioBuffer<float>& h, int channel, double frequency, double sampleRate)
{
    double re = 0, im = 0;
    for (int n = 0; n < h.getNumSamples(); ++n)
    {
        const auto w = juce::MathConstants<double>::twoPi * frequency * n / sampleRate;
        re += h.getSample (channel, n) * std::cos (w);
        im -= h.getSample (channel, n) * std::sin (w);
    }
    return 20.0 * std::log10 (std::sqrt (re * re + im * im) + 1e-30);
}
} // namespace

TEST (AlgorithmicReverbProcessing, DampingFiltersAndFilterNodesShapeTheResponse)
{
    const double rate = 48000.0;
    const auto impulse = makeImpulse (2, 8192);

    // The shortest delay, 3 samples, whose output takes its damped signal: the low-pass is 3 dB down
    // at its cutoff, and the high-pass is its complement (the two sum to the undamped delay).
    const auto damped = [&] (const char* type) {
        auto reverb = makeReverb ("<Node outputPostLPF=\"1\" filterType=\"" + juce::String (type) + "\">"
                                  + field ("delayLengthMS", 0.0) + field ("lpfCutoff", 1000) + "</Node>", rate);
        return run (*reverb, impulse);
    };

    const auto lowPass = damped ("DampingLPF");

    // A negative cutoff designs the same filter as its magnitude.
    auto mirrored = makeReverb ("<Node>" + field ("lpfCutoff", -1000) + "</Node>", rate);
    auto straight = makeReverb ("<Node>" + field ("lpfCutoff", 1000) + "</Node>", rate);
    EXPECT_EQ (mirrored->getNode (0).dampingCoefficient, straight->getNode (0).dampingCoefficient);
    const auto highPass = damped ("DampingHPF");
    const auto plain = damped ("Off");

    EXPECT_NEAR (responseDb (lowPass, 0, 1000.0, rate), -3.01, 0.02);
    EXPECT_GT (responseDb (lowPass, 0, 50.0, rate), -0.02);
    EXPECT_LT (responseDb (lowPass, 0, 12000.0, rate), -17.0);
    EXPECT_LT (responseDb (highPass, 0, 50.0, rate), -25.0);
    EXPECT_GT (responseDb (highPass, 0, 12000.0, rate), -0.7);

    auto sum = lowPass;
    sum.addFrom (0, 0, highPass, 0, 0, sum.getNumSamples());
    sum.addFrom (1, 0, highPass, 1, 0, sum.getNumSamples());
    EXPECT_LT (differenceDb (plain, sum), -120.0f);
    EXPECT_EQ (samplesAbove (plain, 0, 1e-6f), std::vector<int> { 3 });

    // Filter nodes take their type, cutoff, Q, slope and gain from the document.
    struct Case
    {
        const char* node;
        double frequency, expectedDb, tolerance;
    };

    const Case cases[] = {
        { R"(<Node type="Filter" filterNodeType="Low Pass"><F name="filterNodeCutoff" value="1000"/></Node>)", 1000.0, -3.01, 0.05 },
        { R"(<Node type="Filter" filterNodeType="Low Pass"><F name="filterNodeCutoff" value="1000"/></Node>)", 8000.0, -37.8, 0.3 },
        { R"(<Node type="Filter" filterNodeType="Low Pass"><F name="filterNodeCutoff" value="1000"/><F name="filterNodeSlope" value="24"/></Node>)",
          8000.0, -75.6, 0.6 }, // two of the sections above
        { R"(<Node type="Filter" filterNodeType="High Shelf"><F name="filterNodeCutoff" value="2000"/><F name="filterNodeGain" value="-6"/></Node>)",
          20000.0, -6.0, 0.1 },
        { R"(<Node type="Filter" filterNodeType="2"><F name="filterNodeCutoff" value="5000"/><F name="filterNodeQ" value="2"/></Node>)",
          5000.0, 6.02, 0.05 },
    };

    for (const auto& c : cases)
    {
        auto reverb = makeReverb (c.node, rate);
        EXPECT_NEAR (responseDb (run (*reverb, impulse), 0, c.frequency, rate), c.expectedDb, c.tolerance) << c.node;
    }
}

TEST (AlgorithmicReverbProcessing, DampingLosesWhatTheAnalogOnePoleLosesAtEveryRate)
{
    // The damping loses 10 log10 (1 + (f / fc)^2) dB at every rate, also for a cutoff at or past
    // Nyquist: closely in the low band, and within 7 % in the high band up to 0.8 of the lower
    // of Nyquist and 20 kHz, where a loop repeats the error on every pass (the octave at 8 kHz
    // at 22.05 kHz lies at 0.73 of Nyquist; a one-pole there loses 37 % less).
    for (const auto rate : { 22050.0, 32000.0, 48000.0, 96000.0, 192000.0 })
        for (const auto cutoff : { 1500.0, 6000.0, 9000.0, 20000.0, 40000.0 })
        {
            auto reverb = makeReverb ("<Node outputPostLPF=\"1\">" + field ("delayLengthMS", 0.0) + field ("lpfCutoff", cutoff) + "</Node>", rate);
            const auto response = run (*reverb, makeImpulse (2, 8192));

            for (const auto frequency : { 1000.0, 2000.0, 4000.0, 5657.0, 8000.0, 0.8 * std::min (0.5 * rate, 20000.0) })
            {
                const auto analogDb = 10.0 * std::log10 (1.0 + std::pow (frequency / cutoff, 2.0));
                const auto tolerance = frequency <= 2000.0 ? 0.1 : 0.02 + 0.07 * analogDb;
                EXPECT_NEAR (-responseDb (response, 0, frequency, rate), analogDb, tolerance)
                    << rate << " Hz, cutoff " << cutoff << ", at " << frequency;
            }
        }

    // A cutoff far past Nyquist damps nothing: the pole sits on the zero.
    auto open = makeReverb ("<Node outputPostLPF=\"1\">" + field ("delayLengthMS", 0.0) + field ("lpfCutoff", 1.0e30) + "</Node>", 22050.0);
    const auto passed = run (*open, makeImpulse (2, 64));

    for (const auto frequency : { 1000.0, 8000.0, 11000.0 })
        EXPECT_NEAR (responseDb (passed, 0, frequency, 22050.0), 0.0, 1.0e-4) << frequency;
}

TEST (AlgorithmicReverbProcessing, ADelaysLoopIsItsLengthAndADiffuserIsAnAllPass)
{
    // Feedback 0.5 round a 10 ms delay at 44.1 kHz: echoes every 441 samples, each half the last.
    auto comb = makeReverb ("<Node filterType=\"Off\">" + field ("delayLengthMS", 10) + field ("feedbackGain", 0.5) + "</Node>");
    const auto echoes = run (*comb, makeImpulse (2, 1400));
    EXPECT_EQ (samplesAbove (echoes, 0, 1e-6f), (std::vector<int> { 441, 882, 1323 }));
    EXPECT_FLOAT_EQ (echoes.getSample (0, 1323), 0.25f);

    // Feedback g and feed-forward -g pass every frequency at unity, at any rate.
    for (const auto rate : { 22050.0, 48000.0 })
        for (const auto g : { 0.6, -0.45 })
        {
            auto diffuser = makeReverb ("<Node filterType=\"Off\">" + field ("delayLengthMS", 3.1) + field ("feedbackGain", g)
                                        + field ("feedforwardGain", -g) + "</Node>", rate);
            const auto response = run (*diffuser, makeImpulse (2, 16384));

            for (const auto frequency : { 100.0, 1000.0, 5000.0, 0.45 * rate })
                EXPECT_NEAR (responseDb (response, 0, frequency, rate), 0.0, 0.01) << rate << " Hz, g " << g << ", at " << frequency;
        }
}

TEST (AlgorithmicReverbProcessing, AReadBetweenSamplesNeverGains)
{
    // A delay of 10 and a fraction samples, read between samples: no frequency up to Nyquist
    // comes out louder than it went in, so a loop cannot lift the highs on every pass.
    for (const auto fraction : { 0.1, 0.25, 0.5, 0.75, 0.9 })
    {
        auto reverb = makeReverb ("<Node delayLengthRoundToSample=\"0\" filterType=\"Off\">"
                                  + field ("delayLengthMS", (10.0 + fraction) / 48.0) + "</Node>", 48000.0);
        const auto response = run (*reverb, makeImpulse (2, 64));

        double loudest = -100.0;
        for (double frequency = 500.0; frequency < 24000.0; frequency += 500.0)
            loudest = std::max (loudest, responseDb (response, 0, frequency, 48000.0));

        EXPECT_LE (loudest, 1.0e-4) << fraction;
        EXPECT_LT (responseDb (response, 0, 23500.0, 48000.0), -1.0) << fraction; // it does lose near Nyquist
    }
}

TEST (AlgorithmicReverbProcessing, ALowRateModulatedReadStaysFlatTo8kHzAndNeverGains)
{
    // The windowed sinc's weights across the fractions: flat to 8 kHz at 22.05 kHz (where the
    // four-point read loses up to 4.6 dB), and never louder than the input.
    double worstAt8k = 0.0, loudest = -100.0;

    for (int i = 0; i <= 200; ++i)
    {
        const auto fraction = i == 200 ? std::nextafter (1.0f, 0.0f) : (float) i / 200.0f;
        float weights[qzfx::SincReads::taps];

        for (int k = 0; k < qzfx::SincReads::taps; ++k)
        {
            float unit[qzfx::SincReads::taps] {};
            unit[k] = 1.0f;
            weights[k] = qzfx::SincReads::read (fraction, unit);
        }

        const auto gainDb = [&weights] (double omega)
        {
            std::complex<double> sum;
            for (int k = 0; k < qzfx::SincReads::taps; ++k)
                sum += (double) weights[k] * std::polar (1.0, omega * k);
            return 20.0 * std::log10 (std::abs (sum));
        };

        worstAt8k = std::min (worstAt8k, gainDb (juce::MathConstants<double>::twoPi * 8000.0 / 22050.0));

        for (double omega = 0.0; omega <= juce::MathConstants<double>::pi; omega += 0.005)
            loudest = std::max (loudest, gainDb (omega));
    }

    EXPECT_GT (worstAt8k, -0.3);
    EXPECT_LT (loudest, 0.01);

    // Through a modulated delay: an 8 kHz tone comes out as loud as it went in at 22.05 kHz, as a
    // 1 kHz one does, while the read sweeps across the fractions; at 48 kHz the four-point read
    // is kept, losing at most what it loses there.
    for (const auto rate : { 22050.0, 32000.0, 48000.0 })
        for (const auto frequency : { 1000.0, 8000.0 })
        {
            auto reverb = makeReverb ("<Node lfoShape=\"Sine\" filterType=\"Off\">" + field ("delayLengthMS", 5.0)
                                      + field ("lfoDepthMS", 1.5 / rate * 1000.0) + field ("lfoPeriodMS", 37.0) + "</Node>", rate);
            juce::AudioBuffer<float> tone (2, (int) rate / 2);

            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < tone.getNumSamples(); ++s)
                    tone.setSample (c, s, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * s / rate));

            const auto out = run (*reverb, tone);
            const auto skip = (int) rate / 20;
            const auto levelDb = 20.0 * std::log10 (out.getRMSLevel (0, skip, out.getNumSamples() - skip)
                                                    / tone.getRMSLevel (0, skip, out.getNumSamples() - skip));

            if (rate < 44000.0 || frequency < 2000.0)
            {
                EXPECT_NEAR (levelDb, 0.0, 0.2) << rate << " Hz, tone " << frequency;
            }
            else
            {
                EXPECT_LT (levelDb, 0.0) << rate << " Hz";
                EXPECT_GT (levelDb, -0.25) << rate << " Hz";
            }
        }
}
