#pragma once

#include "fx/DspMemory.h"
#include "fx/ParameterFunctions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace qzfx
{

/** A JUCE parameter type whose objects live in DspMemory.

    Nodes read their parameters' values in every block; made with plain new, a plug-in's hundred
    or so parameters lie scattered over some fifty heap pages, each a translation to find again
    once the host has slept between blocks. Whoever owns the parameter deletes it as usual (JUCE
    through a base pointer: the destructor is virtual, so DspAllocated's delete is the one used).

    Thread use: that of the parameter type. */
template <typename Parameter>
class DspParameter final : public Parameter,
                           public DspAllocated
{
public:
    using Parameter::Parameter;
};

/** The float parameter also keeps its value when a text does not read as one: its text-to-value
    function gives NaN (readNumberText, the default here too) and the value stays where it is,
    for a host's text as for a typed field or a document, instead of reaching the processing as
    NaN or as JUCE's 0. */
template <>
class DspParameter<juce::AudioParameterFloat> final : public juce::AudioParameterFloat,
                                                      public DspAllocated
{
public:
    DspParameter (const juce::ParameterID& id, const juce::String& parameterName, juce::NormalisableRange<float> valueRange,
                  float defaultValue, const juce::AudioParameterFloatAttributes& attributes = {})
        : juce::AudioParameterFloat (id, parameterName, valueRange, defaultValue, attributes),
          textToValue (attributes.getValueFromStringFunction())
    {
        if (textToValue == nullptr)
            textToValue = [] (const juce::String& text) { return readNumberText (text); };
    }

    DspParameter (const juce::ParameterID& id, const juce::String& parameterName, float minValue, float maxValue, float defaultValue)
        : DspParameter (id, parameterName, { minValue, maxValue, 0.01f }, defaultValue)
    {
    }

    float getValueForText (const juce::String& text) const override
    {
        const auto plain = textToValue (text);
        // JUCE keeps getValue private here; the base's public one reaches it.
        return std::isfinite (plain) ? convertTo0to1 (plain) : static_cast<const juce::AudioProcessorParameter&> (*this).getValue();
    }

private:
    std::function<float (const juce::String&)> textToValue;
};

} // namespace qzfx
