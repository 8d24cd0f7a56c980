/*
 * Builds frequency parameters that show values in Hz, converting text both ways through the IIR
 * filter's frequency functions and shaping the range through the library's logarithmic factory.
 */
#include "delay/nodes/FrequencyParameter.h"

#include "fx/nodes/IIRFilter.h"
#include "fx/processor/ParameterFunctions.h"

juce::AudioParameterFloatAttributes makeFrequencyAttributes()
{
    // Display and typed entry use the same pair of filter conversions.
    return juce::AudioParameterFloatAttributes()
        .withLabel ("Hz")
        .withStringFromValueFunction (&qzfx::IIRFilter::frequencyToText)
        .withValueFromStringFunction (&qzfx::IIRFilter::textToFrequency);
}

// The lower end is fixed at 20 Hz; maxHz and defaultHz pass unchanged to the factory.
juce::AudioParameterFloat* makeFrequencyParameter (const juce::ParameterID& id, const juce::String& name,
                                                   const juce::AudioParameterFloatAttributes& attributes,
                                                   float maxHz, float defaultHz)
{
    // Both ends lie above 1 Hz, so the library's factory gives the plain logarithmic range.
    return qzfx::makeLogRangeParameter (id, name, attributes, 20.0f, maxHz, defaultHz);
}
