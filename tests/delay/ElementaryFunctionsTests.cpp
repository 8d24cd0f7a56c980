#include "delay/nodes/ElementaryFunctions.h"
#include "delay/nodes/Phaser.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace qzfx::elementary;

TEST (ElementaryFunctions, ExponentialAndTangentMatchTheLibraryToDoublePrecision)
{
    // Over the ranges the phaser meets (its log-cutoffs from 20 Hz to 20 kHz, its angles up to
    // 0.49 pi) and beyond, densely.
    for (int i = 0; i <= 100000; ++i)
    {
        const auto x = -30.0 + i * 0.0006;
        ASSERT_NEAR (exponential (x) / std::exp (x), 1.0, 1.0e-14) << x;

        const auto w = i * (0.49 * juce::MathConstants<double>::pi / 100000.0);
        ASSERT_NEAR (tangent (w), std::tan (w), 1.0e-11 * std::tan (w)) << w;
    }
}

TEST (ElementaryFunctions, HyperbolicTangentIsWithinAnUlp)
{
    // Against the double tanh rounded to float (the library's float tanh itself lies up to two
    // ulps off).
    for (int i = -200000; i <= 200000; ++i)
    {
        const auto x = (float) i * 1.5e-4f;
        const auto expected = (float) std::tanh ((double) x);
        ASSERT_NEAR (hyperbolicTangent (x), expected, FLT_EPSILON * std::abs (expected)) << x;
    }

    // Odd, slope 1 at zero, saturated far out, NaN passed on.
    for (const auto x : { 1.0e-30f, 1.0e-6f, 0.624f, 0.626f, 19.9f, 20.0f, 1.0e6f })
        EXPECT_EQ (hyperbolicTangent (-x), -hyperbolicTangent (x)) << x;

    EXPECT_EQ (hyperbolicTangent (1.0e-30f), 1.0e-30f);
    EXPECT_EQ (hyperbolicTangent (0.0f), 0.0f);
    EXPECT_EQ (hyperbolicTangent (25.0f), 1.0f);
    EXPECT_EQ (hyperbolicTangent (-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_TRUE (std::isnan (hyperbolicTangent (std::numeric_limits<float>::quiet_NaN())));
}

TEST (ElementaryFunctions, PhaserCoefficientFromTheLogCutoffIsTheLibraryOne)
{
    // The coefficient processing computes on every sample equals the one from the library's exp
    // and tan (after rounding to float) across the cutoff range, at low and high rates, also
    // where the cutoff is held below 0.49 of the rate.
    for (const auto rate : { 8000.0, 22050.0, 44100.0, 48000.0, 192000.0 })
        for (int i = 0; i <= 20000; ++i)
        {
            const auto logCutoff = std::log (20.0) + i * (std::log (20000.0) - std::log (20.0)) / 20000.0;
            const auto expected = qzfx::Phaser::allPassCoefficient (std::exp (logCutoff), rate);
            ASSERT_NEAR (qzfx::Phaser::allPassCoefficientOfLog (logCutoff, rate), expected, FLT_EPSILON * expected)
                << std::exp (logCutoff) << " Hz at " << rate;
        }
}

TEST (ElementaryFunctions, TwoLaneExponentialTangentAndPhaserCoefficientsAreTheScalarOnes)
{
    // Bit for bit, each lane alone: the phaser's left and right coefficients come from the
    // two-lane forms, the tests' expectations from the scalar ones.
    for (int i = 0; i <= 20000; ++i)
    {
        const auto x = -30.0 + i * 0.003, y = 30.0 - i * 0.0029;
        const auto e = exponential (D2 { x, y });
        ASSERT_EQ (e[0], exponential (x)) << x;
        ASSERT_EQ (e[1], exponential (y)) << y;

        const auto v = i * (0.49 * juce::MathConstants<double>::pi / 20000.0), w = 0.49 * juce::MathConstants<double>::pi - v;
        const auto t = tangent (D2 { v, w });
        ASSERT_EQ (t[0], tangent (v)) << v;
        ASSERT_EQ (t[1], tangent (w)) << w;
    }

    for (const auto rate : { 8000.0, 44100.0, 192000.0 })
        for (int i = 0; i <= 5000; ++i)
        {
            const auto low = std::log (20.0), high = std::log (20000.0);
            const auto a = low + i * (high - low) / 5000.0, b = high - i * (high - low) / 5000.0;
            float left = 0.0f, right = 0.0f;
            qzfx::Phaser::allPassCoefficientsOfLog (a, b, rate, left, right);
            ASSERT_EQ (left, qzfx::Phaser::allPassCoefficientOfLog (a, rate)) << std::exp (a) << " Hz at " << rate;
            ASSERT_EQ (right, qzfx::Phaser::allPassCoefficientOfLog (b, rate)) << std::exp (b) << " Hz at " << rate;
        }
}

TEST (ElementaryFunctions, HyperbolicTangentOfFourLanesIsTheScalarOne)
{
    const auto inf = std::numeric_limits<float>::infinity();
    std::vector<float> xs { 0.0f, -0.0f, 1.0e-30f, 0.6249999f, 0.625f, 0.6250001f, 1.0f, 3.7f, 9.0f, 19.999998f, 20.0f, 25.0f,
                            inf, std::numeric_limits<float>::quiet_NaN() };
    for (float x = 0.001f; x < 24.0f; x *= 1.013f)
        xs.push_back (x);

    for (size_t i = 0, n = xs.size(); i < n; ++i)
        xs.push_back (-xs[i]);

    while (xs.size() % 4 != 0)
        xs.push_back (0.5f);

    // Lanes side by side (mostly alike), and a quarter of the table apart (small, large,
    // saturated and NaN lanes in one vector), in the plain and in the wide build.
    const auto quarter = xs.size() / 4;

    for (const auto stride : { (size_t) 1, quarter })
    {
        std::vector<qzfx::lanes::F4> inputs, outputs;

        for (size_t i = 0; i < xs.size(); i += (stride == 1 ? 4 : 1))
        {
            if (stride != 1 && i == quarter)
                break;

            inputs.push_back (qzfx::lanes::F4 { xs[i], xs[i + stride], xs[i + 2 * stride], xs[i + 3 * stride] });
        }

        for (const auto wide : { false, true })
        {
            outputs.assign (inputs.size(), qzfx::lanes::F4 {});
            const auto run = [&]() noexcept
            {
                for (size_t v = 0; v < inputs.size(); ++v)
                    outputs[v] = hyperbolicTangent (inputs[v]);
            };

            if (wide)
                qzfx::lanes::runWidestAvailable (run);
            else
                run();

            for (size_t v = 0; v < inputs.size(); ++v)
                for (size_t lane = 0; lane < 4; ++lane)
                {
                    const float x = inputs[v][lane], got = outputs[v][lane];
                    const auto expected = hyperbolicTangent (x);

                    if (std::isnan (expected))
                        ASSERT_TRUE (std::isnan (got)) << x;
                    else
                        ASSERT_EQ (std::memcmp (&got, &expected, sizeof (float)), 0)
                            << x << " " << got << " " << expected << (wide ? " (wide)" : "");
                }
        }
    }
}

TEST (ElementaryFunctions, HyperbolicTangentOfFourLanesIsTheScalarOneForEveryFloatWhereItTakesTheExponential)
{
    // The four-lane form sums a shorter exponential series in another order than the scalar one:
    // its doubles differ in their last bits, so every float from 0.625 to 20 is checked (each
    // magnitude once, the signs alternating), in the plain and in the wide build.
    constexpr int chunk = 1 << 16;
    std::vector<float> xs ((size_t) chunk), ys ((size_t) chunk);
    long long mismatches = 0;
    float firstMismatch = 0.0f;

    for (const auto wide : { false, true })
    {
        for (auto x = 0.625f; x < 20.0f;)
        {
            int n = 0;
            for (; n < chunk && x < 20.0f; ++n, x = std::nextafter (x, 100.0f))
                xs[(size_t) n] = (n & 1) != 0 ? -x : x;

            for (; n % 4 != 0; ++n)
                xs[(size_t) n] = 1.0f;

            const auto run = [&]() noexcept
            {
                for (int i = 0; i < n; i += 4)
                {
                    qzfx::lanes::F4 v;
                    std::memcpy (&v, xs.data() + i, sizeof (v));
                    const auto y = hyperbolicTangent (v);
                    std::memcpy (ys.data() + i, &y, sizeof (y));
                }
            };

            if (wide)
                qzfx::lanes::runWidestAvailable (run);
            else
                run();

            for (int i = 0; i < n; ++i)
            {
                const auto expected = hyperbolicTangent (xs[(size_t) i]);
                if (std::memcmp (&expected, &ys[(size_t) i], sizeof (float)) != 0 && mismatches++ == 0)
                    firstMismatch = xs[(size_t) i];
            }
        }
    }

    EXPECT_EQ (mismatches, 0) << "first at " << firstMismatch;
}
