/*
 * Tests percent text and one-decimal decibel text. Percent values are fractions: 0.4 shows as
 * "40", and reading "40 %" gives back 0.4. Unreadable text reads as NaN, and gains at or below
 * 1e-5, including zero, negative and NaN gains, all show as "-inf".
 */
#include "fx/processor/ParameterFunctions.h"
#include "fx/processor/ValueText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using qzfx::gainToOneDecimalDecibelText;
using qzfx::percentTextToValue;
using qzfx::percentValueToText;

TEST (PercentText, ValueToTextRoundsHalvesToEven)
{
    // Halves go to the even neighbour: 12.5 gives "12" and 13.5 gives "14".
    const std::pair<float, const char*> cases[] = {
        { 0.4f, "40" }, { -0.255f, "-26" }, { 0.125f, "12" }, { 0.135f, "14" }, { 1.0f, "100" },
        { 0.0f, "0" }, { 0.004f, "0" }, { 0.996f, "100" }, { -0.5f, "-50" },
    };

    for (auto& [value, text] : cases)
        EXPECT_EQ (percentValueToText (value, 3), text) << value;

    // Only non-empty text is required for NaN and infinity. The exact wording is not fixed here.
    EXPECT_FALSE (percentValueToText (std::numeric_limits<float>::quiet_NaN()).isEmpty());
    EXPECT_FALSE (percentValueToText (std::numeric_limits<float>::infinity()).isEmpty());
}

TEST (PercentText, TextToValueReadsTheNumberAndPercentSign)
{
    const std::pair<const char*, float> cases[] = {
        { "12.5", 0.125f }, { "40", 0.4f }, { "40 %", 0.4f }, { "40%", 0.4f }, { "-26", -0.26f },
    };

    for (auto& [text, value] : cases)
        EXPECT_FLOAT_EQ (percentTextToValue (text), value) << text;

    // No number, or a number with a unit that is not percent: not a value.
    for (auto* text : { "abc", "", "40 dB", "%", "x40" })
        EXPECT_TRUE (std::isnan (percentTextToValue (text))) << text;

    EXPECT_EQ (percentValueToText (percentTextToValue ("73")), "73");
}

TEST (PercentText, GainsShowOneDecimalAndSilenceAsMinusInfinity)
{
    // 0.99 is about -0.087 dB and shows "-0.1". 0.9999 rounds to a zero shown without a sign. The
    // "-inf" cutoff covers 1e-5, which is -100 dB.
    const std::pair<float, const char*> cases[] = {
        { 1.0f, "0.0" },        { 3.981072f, "+12.0" }, { 2.0f, "+6.0" },     { 0.5f, "-6.0" },
        { 0.2371374f, "-12.5" }, { 0.001f, "-60.0" },   { 1.413f, "+3.0" },   { 3.1587633f, "+10.0" }, // +9.99 dB rounds
        { 0.99f, "-0.1" },      { 0.9999f, "0.0" },     { 0.99999f, "0.0" },  { 1.0e-5f, "-inf" },
        { 1.0e-6f, "-inf" },    { 0.0f, "-inf" },       { -0.5f, "-inf" },
        { std::numeric_limits<float>::quiet_NaN(), "-inf" },
    };

    for (auto& [gain, text] : cases)
        EXPECT_EQ (gainToOneDecimalDecibelText (gain, 10), text) << gain;
}
