#pragma once

// The value texts a host shows and parses back: every continuous parameter's text, at every step
// of its travel, reads back through the parameter's own text-to-value function to the same text,
// and a plain number parse (strtod, what pedalboard and similar hosts use) reads it as the value in
// the units shown, to the precision shown.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace lumidra::test
{

/** The plain value in the units its text shows: decibels for the linear gains (label "dB", minus
    infinity where the text rounds to -100 dB or below, which reads as silence), percent for
    label "%". */
inline double valueInShownUnits (const juce::RangedAudioParameter& p, float plain)
{
    if (p.getLabel() == "dB")
    {
        const auto decibels = plain > 0.0f ? 20.0 * std::log10 ((double) plain) : -HUGE_VAL;
        return decibels < -99.95 ? -HUGE_VAL : decibels;
    }

    if (p.getLabel() == "%")
        return 100.0 * plain;

    return plain;
}

/** Half a unit of the text's last decimal ("12.5" 0.05, "120" 0.5), and a little for float. */
inline double shownPrecision (const juce::String& text)
{
    const auto point = text.indexOfChar ('.');
    int decimals = 0;

    if (point >= 0)
        while (juce::CharacterFunctions::isDigit (text[point + 1 + decimals]))
            ++decimals;

    return 0.5 * std::pow (10.0, -decimals) * 1.001 + 1.0e-6;
}

/** GoogleTest failures for every continuous (float) parameter of the processor, over `steps`
    points of its travel. */
inline void expectHostValueTextsReadBack (juce::AudioProcessor& processor, int steps = 200)
{
    int checked = 0;

    for (auto* base : processor.getParameters())
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (base);

        if (p == nullptr)
            continue;

        ++checked;
        auto& asHostSeesIt = static_cast<juce::AudioProcessorParameter&> (*p);

        for (int i = 0; i <= steps; ++i)
        {
            const auto normalised = (float) i / (float) steps;
            const auto text = asHostSeesIt.getText (normalised, 1024);
            SCOPED_TRACE (p->paramID + " at " + juce::String (normalised) + ": \"" + text + "\"");

            // Its own reading: back to a value that shows the same text.
            const auto back = asHostSeesIt.getValueForText (text);
            ASSERT_TRUE (std::isfinite (back));
            EXPECT_EQ (asHostSeesIt.getText (back, 1024), text);

            // A plain number parse.
            const std::string utf8 = text.toStdString();
            char* end = nullptr;
            const double number = std::strtod (utf8.c_str(), &end);
            ASSERT_NE (end, utf8.c_str()) << "no number";

            const auto expected = valueInShownUnits (*p, p->convertFrom0to1 (normalised));

            if (std::isinf (expected))
                EXPECT_EQ (number, expected);
            else
                EXPECT_NEAR (number, expected, shownPrecision (text));
        }
    }

    EXPECT_GT (checked, 0);
}

} // namespace lumidra::test
