/*
 * Creates the delay's front-panel parameters and the note-value table they select from.
 * addParameters fills the table first, so the rate choice can list its names and default to "1/8".
 * It then hands each new parameter to the layout and keeps a raw pointer to it. Each parameter
 * gets the module as its listener, is listed as a mapper source, or, for the two cutoffs, both.
 * Listening starts before the graph exists, and the forwarding ignores changes until buildGraph
 * pushes every value.
 */
#include "delay/processor/DelayModule.h"

#include "delay/nodes/FrequencyParameter.h"
#include "framework/processor/CorvaneProcessorBase.h"
#include "fx/processor/DspFloatParameter.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/ParameterFunctions.h"
#include "fx/processor/ValueText.h"

namespace
{
constexpr float maxCutoffHz = 20000.0f;

template <typename Parameter>
Parameter* addToLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout, Parameter* parameter)
{
    // The layout owns the parameter from here on; callers keep only the returned non-owning
    // pointer.
    layout.add (std::unique_ptr<juce::RangedAudioParameter> (parameter));
    return parameter;
}

juce::AudioParameterFloatAttributes integerAttributes (const juce::String& label,
                                                       std::function<float (const juce::String&)> textToValue)
{
    return juce::AudioParameterFloatAttributes()
        .withLabel (label)
        .withStringFromValueFunction ([] (float value, int length) { return qzfx::formatInteger (value, length); })
        .withValueFromStringFunction (std::move (textToValue));
}

/** Whole hertz for hosts, which read "1.0k" as no number. */
juce::AudioParameterFloatAttributes cutoffAttributes()
{
    return makeFrequencyAttributes().withStringFromValueFunction (
        [] (float value, int length) { return qzfx::frequencyToHertzText (value, length); });
}
} // namespace

void DelayModule::addNoteValue (int numerator, int denominator, int kind)
{
    auto name = juce::String (numerator) + "/" + juce::String (denominator);
    // Example: 1/8 dotted is 1 / 8 x 16 = 2, times 1.5 = 3 sixteenths, named "1/8d". 1/16 triplet
    // is 1 x 0.6666667, about 0.667, named "1/16t".
    auto length = (float) numerator / (float) denominator * 16.0f;

    if (kind == triplet)
    {
        name += "t";
        length *= 0.6666667f;
    }
    else if (kind == dotted)
    {
        name += "d";
        length *= 1.5f;
    }

    noteNames.add (name);
    noteLengths.add (length);
}

void DelayModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    using Range = juce::NormalisableRange<float>;

    // This makes twelve entries, triplet, plain and dotted for each of 1/16, 1/8, 1/4 and 1/2.
    // With 1/1 and 2/1 after them there are fourteen in all, and index 4 is "1/8".
    for (const auto denominator : { 16, 8, 4, 2 })
        for (const auto kind : { triplet, plain, dotted })
            addNoteValue (1, denominator, kind);

    addNoteValue (1, 1, plain);
    addNoteValue (2, 1, plain);

    delayRateSync = addToLayout (layout, new qzfx::DspParameter<juce::AudioParameterChoice> ({ "delayRateSync", 1 }, "Delay Rate", noteNames,
                                                                         noteNames.indexOf ("1/8"),
                                                                         juce::AudioParameterChoiceAttributes().withLabel ("note")));
    delayRateSync->addListener (this);

    // The range is linear from 0 to 2000 ms. 0 is allowed here; the forwarding raises it to 0.1 ms
    // for the delays and 1 ms for the reverser.
    delayRateMS = addToLayout (layout, new qzfx::DspFloatParameter ({ "delayRateMS", 1 }, "Delay Rate (ms mode)",
                                                                      Range (0.0f, 2000.0f, 0.0f, 1.0f), 500.0f,
                                                                      integerAttributes ("ms", qzfx::textToMilliseconds)));
    delayRateMS->addListener (this);

    delayRateBPM = addToLayout (layout, new qzfx::DspFloatParameter ({ "delayRateBPM", 1 }, "Delay Rate Custom BPM",
                                                                       Range (10.0f, 500.0f, 0.0f, 1.0f), 120.0f,
                                                                       integerAttributes ("BPM", [] (const juce::String& text)
                                                                                          { return qzfx::readNumberText (text, { { "BPM", 1.0 } }); })));
    delayRateBPM->addListener (this);

    delayRateType = addToLayout (layout, new qzfx::DspParameter<juce::AudioParameterChoice> ({ "delayRateType", 1 }, "Delay Rate Type",
                                                                         juce::StringArray { "Host Sync", "Custom BPM", "ms" }, 0));
    // The index is copied unchanged into each time node's delayTimeMode, so the order of these
    // choices is what the nodes receive.
    delayRateType->addListener (this);

    delayFeedback = addToLayout (layout, new qzfx::DspFloatParameter ({ "delayFeedback", 1 }, "Delay Feedback",
                                                                        Range (0.0f, 1.0f, 0.0f, 1.0f), 0.4f,
                                                                        CorvaneProcessorBase::makePercentAttributes()));
    // Feedback gets no listener; it reaches the nodes only as a mapper source.
    mapperSourceParameters.add (delayFeedback);

    delayPingPong = addToLayout (layout, new qzfx::DspParameter<juce::AudioParameterBool> ({ "delayPingPong", 1 }, "Delay Ping-Pong", true));
    delayPingPong->addListener (this);

    // 20000 Hz is above the forwarding's bypass threshold of about 19999 Hz, so a low-pass left
    // there is bypassed.
    delayLPFCutoff = addToLayout (layout, makeFrequencyParameter ({ "delayLPFCutoff", 1 }, "Delay LPF Cutoff",
                                                                  cutoffAttributes(), maxCutoffHz, 20000.0f));
    mapperSourceParameters.add (delayLPFCutoff);
    delayLPFCutoff->addListener (this);

    // Likewise, 20 Hz is below the 20.1 Hz threshold, so a high-pass left there is bypassed.
    delayHPFCutoff = addToLayout (layout, makeFrequencyParameter ({ "delayHPFCutoff", 1 }, "Delay HPF Cutoff",
                                                                  cutoffAttributes(), maxCutoffHz, 20.0f));
    mapperSourceParameters.add (delayHPFCutoff);
    delayHPFCutoff->addListener (this);
}

