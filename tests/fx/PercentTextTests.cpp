/*
 * Checks percent text in both directions and the compact decibel text. Values are fractions shown
 * as whole percents, text is read from its leading number, and compact decibels are cut short.
 */
#include "fx/ParameterFunctions.h"

#include <gtest/gtest.h>

#include <limits>

using qzfx::gainToCompactDecibelText;
using qzfx::percentTextToValue;
using qzfx::percentValueToText;

TEST (PercentText, ValueToTextRoundsHalvesToEven)
{
    // 0.125 is 12.5 % and shows "12", while 0.135 is 13.5 % and shows "14"; 0.996 shows "100".
    const std::pair<float, const char*> cases[] = {
        { 0.4f, "40" }, { -0.255f, "-26" }, { 0.125f, "12" }, { 0.135f, "14" }, { 1.0f, "100" },
        { 0.0f, "0" }, { 0.004f, "0" }, { 0.996f, "100" }, { -0.5f, "-50" },
    };

    for (auto& [value, text] : cases)
        EXPECT_EQ (percentValueToText (value, 3), text) << value;

    // NaN and infinity still produce some text.
    EXPECT_FALSE (percentValueToText (std::numeric_limits<float>::quiet_NaN()).isEmpty());
    EXPECT_FALSE (percentValueToText (std::numeric_limits<float>::infinity()).isEmpty());
}

TEST (PercentText, TextToValueReadsTheLeadingNumber)
{
    // Trailing text such as " %" is ignored; empty or non-numeric text reads as 0.
    const std::pair<const char*, float> cases[] = {
        { "12.5", 0.125f }, { "40", 0.4f }, { "40 %", 0.4f }, { "-26", -0.26f }, { "abc", 0.0f }, { "", 0.0f },
    };

    for (auto& [text, value] : cases)
        EXPECT_FLOAT_EQ (percentTextToValue (text), value) << text;

    EXPECT_EQ (percentValueToText (percentTextToValue ("73")), "73");
}

TEST (PercentText, CompactDecibelsAreCutToThreeCharacters)
{
    // 0.99 is -0.087 dB and keeps its minus as "-0.0", while 0.9999 (-0.0009 dB) shows "0.0".
    // Negative gains and NaN show "-100" like very small gains, and only zero shows "-".
    const std::pair<float, const char*> cases[] = {
        { 1.0f, "0.0" },      { 3.981072f, "+12" }, { 2.0f, "+6.0" },   { 0.5f, "-6.0" },
        { 0.001f, "-60" },    { 0.000001f, "-100" }, { 1.413f, "+3.0" }, { 3.1587633f, "+9.9" }, // +9.99 dB is cut, not rounded
        { 0.99f, "-0.0" },    { 0.9999f, "0.0" },   { 0.0f, "-" },      { -0.5f, "-100" },
        { std::numeric_limits<float>::quiet_NaN(), "-100" },
    };

    for (auto& [gain, text] : cases)
        EXPECT_EQ (gainToCompactDecibelText (gain, 10), text) << gain;
}
