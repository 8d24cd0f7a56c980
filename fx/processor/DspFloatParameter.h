#pragma once

#include "fx/core/DspMemory.h"
#include "fx/processor/ValueText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>

namespace qzfx
{

/** A float parameter in DspMemory (see DspParameter) that keeps its value when a text does not
    read as one: its text-to-value function gives NaN (readNumberText, also the default here) and
    the value stays where it is, for a host's text as for a typed field or a document, instead of
    reaching the processing as NaN or as JUCE's 0. The front panel's parameters are of this kind.

    Thread use: that of juce::AudioParameterFloat. */
class DspFloatParameter final : public juce::AudioParameterFloat,
                                public DspAllocated
{
public:
    DspFloatParameter (const juce::ParameterID& id, const juce::String& parameterName, juce::NormalisableRange<float> valueRange,
                       float defaultValue, const juce::AudioParameterFloatAttributes& attributes = {})
        : juce::AudioParameterFloat (id, parameterName, valueRange, defaultValue, attributes),
          textToValue (attributes.getValueFromStringFunction())
    {
        if (textToValue == nullptr)
            textToValue = [] (const juce::String& text) { return readNumberText (text); };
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
