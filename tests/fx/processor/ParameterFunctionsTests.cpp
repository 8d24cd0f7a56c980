/*
 * Tests the text and range helpers behind the parameters: gain to decibel text and back, numbers
 * with units, time and frequency texts, logarithmic ranges, decibel attributes and fixed-decimal
 * formats. Most cases are tables run in a loop, each printing its input on failure. The bare text
 * readers return NaN for text they refuse. A float parameter given such text keeps its value
 * instead.
 */
#include "fx/processor/ParameterFunctions.h"

#include "fx/processor/DspFloatParameter.h"
#include "fx/processor/ValueText.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** JUCE makes the text functions private in the concrete parameter classes. */
[[maybe_unused]] juce::RangedAudioParameter* asParam (juce::RangedAudioParameter* p) { return p; }
// This overload unwraps a unique_ptr. The plain-pointer overload above serves stack-held
// parameters.
template <typename P> juce::RangedAudioParameter* asParam (const std::unique_ptr<P>& p) { return p.get(); }
}

TEST (ParameterFunctions, GainToDecibelText)
{
    struct Case { float gain; const char* text; };
    // Positive results get a plus sign and a rounded zero shows none, so 0.99999 gives "0.00".
    // Text is floored at -100 dB, so 1e-6 (-120 dB) and negative gains read -100.00. Only an exact
    // 0 shows "-".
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
    const Case cases[] = {
        { "-", 0.0f },        { "-inf", 0.0f },      { "-INF", 0.0f },    { " -Inf dB ", 0.0f },
        { "-100", 0.0f },     { "-120", 0.0f },      { "0", 1.0f },       { "-6dB", 0.5011872f },
        { " -6.0 dB", 0.5011872f }, { "-100.0 dB", 0.0f },
        { "  +6  ", 1.9952623f }, { "6", 1.9952623f }, { "-6", 0.5011872f }, { "-6.02", 0.5000345f },
        { "+24", 15.848932f }, { "-99.9", 1.0115795e-5f },
    };

    // The tolerance is relative to the expected gain, so every silence case must return exactly 0.
    // -100 dB and below count as silence, while -99.9 still gives 10^(-4.995), about 1.0116e-5.
    for (const auto& c : cases)
        EXPECT_NEAR (qzfx::decibelTextToGain (c.text), c.gain, c.gain * 1e-5f) << c.text;

    // The documents' own text for silence: a minus followed by the infinity sign.
    EXPECT_EQ (qzfx::decibelTextToGain (juce::String::fromUTF8 ("-\xe2\x88\x9e")), 0.0f);

    // Text that is not a number is not a gain: not 0 dB, not silence.
    for (auto* text : { "abc", "", "quiet", "0.0-12 dB", "6 Hz", "nan", "inf", "+inf" })
        EXPECT_TRUE (std::isnan (qzfx::decibelTextToGain (text))) << text;
}

TEST (ParameterFunctions, ReadNumberTextTakesANumberAndOneOfItsUnits)
{
    // Each unit carries a factor to the base unit, and unit matching ignores case: "1500 MS" gives
    // 1500 * 0.001 = 1.5.
    const std::initializer_list<qzfx::TextUnit> time { { "s", 1.0 }, { "ms", 0.001 } };
    struct Case { const char* text; float value; };
    const Case read[] = {
        { "1.5", 1.5f },    { "  1.5  ", 1.5f }, { "+1.5", 1.5f },   { "-1.5", -1.5f },  { ".5", 0.5f },
        { "5.", 5.0f },     { "1e3", 1000.0f },  { "2E-1", 0.2f },   { "1.5 s", 1.5f },  { "1.5s", 1.5f },
        { "1500ms", 1.5f }, { "1500 MS", 1.5f }, { "-0", 0.0f },
    };

    for (const auto& c : read)
        EXPECT_NEAR (qzfx::readNumberText (c.text, time), c.value, 1e-6f) << c.text;

    // Refused: overflowing exponents, decimal commas, hex, a repeated unit, and units that are not
    // in the list.
    const char* refused[] = { "", " ", "abc", "s", "1.5 h", "1.5 s s", "nan", "inf", "-inf", "+-1", "--1", ".",
                              "1e999", "-1e999", "1,5", "0x10", "1.5e", "1500 msec" };

    for (auto* text : refused)
        EXPECT_TRUE (std::isnan (qzfx::readNumberText (text, time))) << text;

    // Without units only the number itself.
    EXPECT_TRUE (std::isnan (qzfx::readNumberText ("1.5 s")));
    EXPECT_EQ (qzfx::readNumberText ("12"), 12.0f);
}

TEST (ParameterFunctions, TimeAndFrequencyTextsReadTheirUnits)
{
    // A function pointer per row lets one table cover all three readers. textToMilliseconds turns
    // "0.1 s" into 100, and textToFrequency reads "k" as a factor of 1000.
    struct Case { float (*read) (const juce::String&); const char* text; float value; };
    const Case cases[] = {
        { qzfx::textToSeconds, "2", 2.0f },             { qzfx::textToSeconds, "1500ms", 1.5f },
        { qzfx::textToSeconds, "0.5 sec", 0.5f },       { qzfx::textToMilliseconds, "20", 20.0f },
        { qzfx::textToMilliseconds, "0.1 s", 100.0f },  { qzfx::textToMilliseconds, "35 ms", 35.0f },
        { qzfx::textToFrequency, "1.7k", 1700.0f },     { qzfx::textToFrequency, "2 kHz", 2000.0f },
        { qzfx::textToFrequency, "250 Hz", 250.0f },    { qzfx::textToFrequency, "1000", 1000.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (c.read (c.text), c.value, 1e-3f) << c.text;

    for (auto* text : { "soon", "k", "2 kk", "1.0k2" })
    {
        EXPECT_TRUE (std::isnan (qzfx::textToFrequency (text))) << text;
        EXPECT_TRUE (std::isnan (qzfx::textToSeconds (text))) << text;
    }

    // 999.6 rounds to a whole hertz.
    EXPECT_EQ (qzfx::frequencyToHertzText (999.6f), "1000");
    EXPECT_EQ (qzfx::frequencyToHertzText (20000.0f), "20000");
}

TEST (ParameterFunctions, AFloatParameterKeepsItsValueForTextThatIsNoNumber)
{
    // Through the parameter as a host or a document reaches it: not NaN, not JUCE's 0.
    std::unique_ptr<juce::AudioParameterFloat> gain (qzfx::makeLogRangeParameter (juce::ParameterID ("gain", 1), "Gain",
                                                                                  qzfx::makeDecibelAttributes(), 0.0f, 4.0f, 0.25f));
    // The log-range gain runs from 0 to 4 with a default of 0.25. plain runs from 1 to 10 with a
    // default of 5.
    qzfx::DspFloatParameter plain ({ "plain", 1 }, "Plain", { 1.0f, 10.0f }, 5.0f);

    for (auto* text : { "quiet", "", "nan", "1e999" })
    {
        // getValueForText returns a normalised value. convertFrom0to1 turns it back into the real
        // value, which must equal the default.
        EXPECT_FLOAT_EQ (gain->convertFrom0to1 (asParam (gain)->getValueForText (text)), 0.25f) << text;
        EXPECT_FLOAT_EQ (plain.convertFrom0to1 (asParam (&plain)->getValueForText (text)), 5.0f) << text;
    }

    // Readable text still sets the value.
    EXPECT_FLOAT_EQ (plain.convertFrom0to1 (asParam (&plain)->getValueForText ("7.5")), 7.5f);
}

TEST (ParameterFunctions, DecibelTextRoundTripKeepsTheGain)
{
    // The text is rounded to 0.01 dB, so the gain comes back within 0.06 %.
    for (float db = -99.0f; db <= 24.0f; db += 0.37f)
    {
        const auto gain = std::pow (10.0f, db / 20.0f);
        const auto back = qzfx::decibelTextToGain (qzfx::gainToDecibelText (gain));
        // A rounding of 0.005 dB changes the gain by 10^(0.005/20) - 1, about 0.058 %, which is
        // inside the 6e-4 bound.
        EXPECT_NEAR (back / gain, 1.0f, 6e-4f) << db;
    }

    EXPECT_EQ (qzfx::decibelTextToGain (qzfx::gainToDecibelText (0.0f)), 0.0f);
    EXPECT_EQ (qzfx::decibelTextToGain (qzfx::gainToDecibelText (1.0f)), 1.0f);
}

TEST (ParameterFunctions, LogRangeParameter)
{
    std::unique_ptr<juce::AudioParameterFloat> freq (qzfx::makeLogRangeParameter (juce::ParameterID ("freq", 1), "Freq", {}, 20.0f, 20000.0f, 1000.0f));
    // The midpoint of 20..20000 is sqrt(20 * 20000), about 632.456. Going the other way, 2000 is
    // log(100) / log(1000) = 2/3 of the range.
    EXPECT_NEAR (freq->convertFrom0to1 (0.5f), 632.456f, 0.05f);   // geometric mean
    EXPECT_NEAR (freq->convertFrom0to1 (0.0f), 20.0f, 1e-3f);
    EXPECT_NEAR (freq->convertFrom0to1 (1.0f), 20000.0f, 0.1f);
    EXPECT_NEAR (freq->convertTo0to1 (2000.0f), std::log (100.0f) / std::log (1000.0f), 1e-5f);
    EXPECT_NEAR (freq->get(), 1000.0f, 0.01f);

    std::unique_ptr<juce::AudioParameterFloat> level (qzfx::makeLogRangeParameter (juce::ParameterID ("level", 1), "Level", {}, 0.0f, 4.0f, 1.0f));
    // A range that starts at 0 but includes 1 keeps its start at 0, and its midpoint falls on 1.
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
        const auto range = qzfx::makeLogRange (start, end);
        EXPECT_EQ (range.convertFrom0to1 (0.0f), start);
        EXPECT_EQ (range.convertFrom0to1 (1.0f), end);
        EXPECT_EQ (qzfx::logRangeFrom0To1 (start, end, -0.5f), start);
        EXPECT_EQ (qzfx::logRangeFrom0To1 (start, end, 1.5f), end);
    }
}

TEST (ParameterFunctions, DecibelAttributesDriveTheParameterText)
{
    std::unique_ptr<juce::AudioParameterFloat> p (qzfx::makeLogRangeParameter (juce::ParameterID ("gain", 1), "Gain", qzfx::makeDecibelAttributes(),
                                                                               0.0f, 15.848933f, 1.0f));
    EXPECT_EQ (p->getLabel(), "dB");
    EXPECT_EQ (asParam (p)->getText (p->convertTo0to1 (0.5f), 10), "-6.02");
    EXPECT_NEAR (p->convertFrom0to1 (asParam (p)->getValueForText ("-6.02")), 0.5f, 1e-4f);
    EXPECT_EQ (p->convertFrom0to1 (asParam (p)->getValueForText ("-inf")), 0.0f);
}

TEST (ParameterFunctions, NumberFormats)
{
    EXPECT_EQ (qzfx::formatTwoDecimals (1.5f, 0), "1.50");
    EXPECT_EQ (qzfx::formatThreeDecimals (0.25f, 0), "0.250");
    EXPECT_EQ (qzfx::formatSignedThreeDecimals (0.25f, 0), "+0.250");
    // Values that round to zero show no sign, on either side.
    EXPECT_EQ (qzfx::formatSignedThreeDecimals (0.0004f, 0), "0.000");
    EXPECT_EQ (qzfx::formatSignedThreeDecimals (-0.0004f, 0), "0.000");
    EXPECT_EQ (qzfx::formatSignedThreeDecimals (-0.125f, 0), "-0.125");

    struct Case { float value; const char* text; };
    // Halves round to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    for (const auto& c : { Case { 2.5f, "2" }, Case { 3.5f, "4" }, Case { -1.4f, "-1" }, Case { -2.5f, "-2" }, Case { 0.4f, "0" } })
        EXPECT_EQ (qzfx::formatInteger (c.value, 0), c.text) << c.value;
}
