// A response describes its sound in seconds: prepared at any rate, a reflection comes out of the
// engine at the same time in milliseconds and with the same level as at the rate it was made at.

#include "conv/ConvolutionEngine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using qzconv::ConvolutionEngine;
using qzconv::ImpulseResponse;

TEST (ResponseTiming, AClickComesOutAtTheSameTimeAndLevelAtEveryRate)
{
    // A click in the head (channel 0) and one far into the tail (channel 1) of a 48 kHz response:
    // the head goes out as taps at 48 kHz and through transforms at every other rate.
    constexpr double sourceRate = 48000.0;
    const int clickAt[2] = { 100, 3001 };
    juce::AudioBuffer<float> response (2, 4800);
    response.clear();
    for (int c = 0; c < 2; ++c)
        response.setSample (c, clickAt[c], 1.0f);

    for (const auto rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        ImpulseResponse ir (response, "click", sourceRate);
        ConvolutionEngine engine;
        engine.setNonRealtime (true);   // waits for its workers: every sample exact
        engine.setImpulseResponse (&ir);
        testing::internal::CaptureStderr();
        engine.prepare (rate, 512);
        testing::internal::GetCapturedStderr();

        auto buffer = lumidra::test::makeImpulse (2, (int) (0.1 * rate));
        for (int pos = 0; pos < buffer.getNumSamples(); pos += 512)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, std::min (512, buffer.getNumSamples() - pos));
            engine.process (view);
        }

        for (int c = 0; c < 2; ++c)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, channel " + juce::String (c));
            const auto* out = buffer.getReadPointer (c);
            const auto peak = (int) (std::max_element (out, out + buffer.getNumSamples(),
                                                       [] (float a, float b) { return std::abs (a) < std::abs (b); }) - out);
            const auto expectedMs = 1000.0 * clickAt[c] / sourceRate;

            // The nearest output sample to the click's time, not the one before or after it.
            EXPECT_LE (std::abs (1000.0 * peak / rate - expectedMs), 500.0 / rate + 1.0e-9) << peak;

            // Its level: the sum of its samples, what every frequency below the band edge hears
            // (0.125, the normalised level of a unit click), and nothing elsewhere.
            const auto reach = (int) (0.002 * rate);
            double sum = 0.0, elsewhere = 0.0;
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                if (std::abs (i - peak) <= reach)
                    sum += out[i];
                else
                    elsewhere += std::abs (out[i]);
            }
            EXPECT_NEAR (juce::Decibels::gainToDecibels (sum / 0.125), 0.0, 0.05);
            EXPECT_LT (elsewhere, 1.0e-4);
        }
    }
}
