/*
 * Checks the text conversions and logarithmic ranges declared in fx/ParameterFunctions.h against
 * fixed cases. It covers gain to decibel text and back, their round trip, the log-range parameter
 * and plain range mappings, decibel attributes driving a JUCE parameter's text, and the number
 * formatters. Each test builds its own parameters and depends on no other test.
 */
#include "fx/ParameterFunctions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** JUCE makes the text functions private in the concrete parameter classes. */
[[maybe_unused]] juce::RangedAudioParameter* asParam (juce::RangedAudioParameter* p) { return p; }
// Both overloads hand back the parameter as its RangedAudioParameter base, so getText and
// getValueForText can be called through the base class's public interface.
template <typename P> juce::RangedAudioParameter* asParam (const std::unique_ptr<P>& p) { return p.get(); }
}

TEST (ParameterFunctions, GainToDecibelText)
{
    struct Case { float gain; const char* text; };
    // Near unity the text shows the 0.01 dB rounding: 1.0012 is +0.0104 dB, so "+0.01", while
    // 0.99999 is -0.00009 dB and shows "0.00" with no sign. Gains down at -100 dB and below,
    // including 1e-6 (-120 dB) and negative gains, all show "-100.00"; only an exact zero shows
    // "-".
    const Case cases[] = {
        { 1.0f, "0.00" },          { 1.0012f, "+0.01" },      { 0.99999f, "0.00" },
        { 2.0f, "+6.02" },         { 0.5f, "-6.02" },         { 15.848933f, "+24.00" },
        { 0.000001f, "-100.00" },  { 1.0e-9f, "-100.00" },    { -0.5f, "-100.00" },
        { 0.0f, "-" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (qzfx::gainToDecibelText (c.gain, 5), c.text) << c.gain;
}

TEST (ParameterFunctions, DecibelTextToGain)
{
    struct Case { const char* text; float gain; };
    // Silence is read from "-", from "inf" in any case with spaces and a "dB" suffix, and from
    // -100 and below, while -99.9 still gives a gain of 10^(-4.995) = 1.0116e-5. Text that is not
    // a number, such as "abc", reads as 0 dB, a gain of 1.
    const Case cases[] = {
        { "-", 0.0f },        { "-inf", 0.0f },      { "-INF", 0.0f },    { " -Inf dB ", 0.0f },
        { "-100", 0.0f },     { "-120", 0.0f },      { "0", 1.0f },       { "abc", 1.0f },
        { "  +6  ", 1.9952623f }, { "6", 1.9952623f }, { "-6", 0.5011872f }, { "-6.02", 0.5000345f },
        { "+24", 15.848932f }, { "-99.9", 1.0115795e-5f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (qzfx::decibelTextToGain (c.text), c.gain, c.gain * 1e-5f) << c.text;

    // The documents' own text for silence: a minus followed by the infinity sign.
    EXPECT_EQ (qzfx::decibelTextToGain (juce::String::fromUTF8 ("-\xe2\x88\x9e")), 0.0f);
}

TEST (ParameterFunctions, DecibelTextRoundTripKeepsTheGain)
{
    // The text is rounded to 0.01 dB, so the gain comes back within 0.06 %.
    for (float db = -99.0f; db <= 24.0f; db += 0.37f)
    {
        // Steps of 0.37 dB from -99 to 24 stay above the -100 dB floor, so no value turns into
        // silence on the way.
        const auto gain = std::pow (10.0f, db / 20.0f);
        const auto back = qzfx::decibelTextToGain (qzfx::gainToDecibelText (gain));
        // Rounding to 0.01 dB is off by at most 0.005 dB, a factor of 10^(0.005/20) = 1.000576,
        // inside the 6e-4 bound.
        EXPECT_NEAR (back / gain, 1.0f, 6e-4f) << db;
    }

    // The two exact points: zero goes through "-" back to 0, and unity through "0.00" back to
    // exactly 1.
    EXPECT_EQ (qzfx::decibelTextToGain (qzfx::gainToDecibelText (0.0f)), 0.0f);
    EXPECT_EQ (qzfx::decibelTextToGain (qzfx::gainToDecibelText (1.0f)), 1.0f);
}

TEST (ParameterFunctions, LogRangeParameter)
{
    // The mapping is geometric: value = 20 * 1000^x. So 0.5 gives 20 * sqrt(1000) = 632.456, and
    // 2000 is log(100) / log(1000) = 2/3 of the way.
    std::unique_ptr<juce::AudioParameterFloat> freq (qzfx::makeLogRangeParameter (juce::ParameterID ("freq", 1), "Freq", {}, 20.0f, 20000.0f, 1000.0f));
    EXPECT_NEAR (freq->convertFrom0to1 (0.5f), 632.456f, 0.05f);   // geometric mean
    EXPECT_NEAR (freq->convertFrom0to1 (0.0f), 20.0f, 1e-3f);
    EXPECT_NEAR (freq->convertFrom0to1 (1.0f), 20000.0f, 0.1f);
    EXPECT_NEAR (freq->convertTo0to1 (2000.0f), std::log (100.0f) / std::log (1000.0f), 1e-5f);
    EXPECT_NEAR (freq->get(), 1000.0f, 0.01f);

    // A range from 0 to 4 keeps 0 as its start, yet its middle maps to a value of 1.
    std::unique_ptr<juce::AudioParameterFloat> level (qzfx::makeLogRangeParameter (juce::ParameterID ("level", 1), "Level", {}, 0.0f, 4.0f, 1.0f));
    EXPECT_NEAR (level->convertFrom0to1 (0.5f), 1.0f, 1e-6f);
    EXPECT_EQ (level->range.start, 0.0f);

    // A range that does not include 1 and starts at 0 begins at 0.00001 instead.
    std::unique_ptr<juce::AudioParameterFloat> small (qzfx::makeLogRangeParameter (juce::ParameterID ("small", 1), "Small", {}, 0.0f, 0.5f, 0.1f));
    EXPECT_NEAR (small->convertFrom0to1 (0.0f), 0.00001f, 1e-9f);
    EXPECT_TRUE (std::isfinite (small->convertTo0to1 (0.1f)));

    // The ends are the range's own values, not what exp (log (x)) rounds them to; one mapping
    // serves every logarithmic range (parameters, filter cutoffs, network fields).
    for (const auto& [start, end] : { std::pair { 20.0f, 20000.0f }, { 1.0f, 24000.0f }, { 0.003981071f, 15.848933f } })
    {
        // EXPECT_EQ demands the ends bit for bit.
        const auto range = qzfx::makeLogRange (start, end);
        EXPECT_EQ (range.convertFrom0to1 (0.0f), start);
        EXPECT_EQ (range.convertFrom0to1 (1.0f), end);
        // Inputs outside 0 to 1 are clamped to the range's ends.
        EXPECT_EQ (qzfx::logRangeFrom0To1 (start, end, -0.5f), start);
        EXPECT_EQ (qzfx::logRangeFrom0To1 (start, end, 1.5f), end);
    }
}

TEST (ParameterFunctions, DecibelAttributesDriveTheParameterText)
{
    // With decibel attributes on a range up to 15.848933 (+24 dB), the parameter's text and
    // parsing come from the decibel functions.
    std::unique_ptr<juce::AudioParameterFloat> p (qzfx::makeLogRangeParameter (juce::ParameterID ("gain", 1), "Gain", qzfx::makeDecibelAttributes(),
                                                                               0.0f, 15.848933f, 1.0f));
    EXPECT_EQ (p->getLabel(), "dB");
    // getText takes a normalised value, so the gain 0.5 is converted first; it reads "-6.02" as
    // gainToDecibelText gives.
    EXPECT_EQ (asParam (p)->getText (p->convertTo0to1 (0.5f), 10), "-6.02");
    // "-6.02" parses back to a gain of 0.50003, within 1e-4 of 0.5.
    EXPECT_NEAR (p->convertFrom0to1 (asParam (p)->getValueForText ("-6.02")), 0.5f, 1e-4f);
    // "-inf" parses to the range's start, exactly 0.
    EXPECT_EQ (p->convertFrom0to1 (asParam (p)->getValueForText ("-inf")), 0.0f);
}

TEST (ParameterFunctions, NumberFormats)
{
    EXPECT_EQ (qzfx::formatTwoDecimals (1.5f, 0), "1.50");
    EXPECT_EQ (qzfx::formatThreeDecimals (0.25f, 0), "0.250");
    EXPECT_EQ (qzfx::formatSignedThreeDecimals (0.25f, 0), "+0.250");
    // Values that round to zero at three decimals show "0.000" with neither sign, so "-0.000"
    // never appears.
    EXPECT_EQ (qzfx::formatSignedThreeDecimals (0.0004f, 0), "0.000");
    EXPECT_EQ (qzfx::formatSignedThreeDecimals (-0.0004f, 0), "0.000");
    EXPECT_EQ (qzfx::formatSignedThreeDecimals (-0.125f, 0), "-0.125");

    struct Case { float value; const char* text; };
    // Halves round to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    for (const auto& c : { Case { 2.5f, "2" }, Case { 3.5f, "4" }, Case { -1.4f, "-1" }, Case { -2.5f, "-2" }, Case { 0.4f, "0" } })
        EXPECT_EQ (qzfx::formatInteger (c.value, 0), c.text) << c.value;
}
