/*
 * Builds the four shared time parameters, registers each with the owning processor, and turns
 * their values and a tempo into a delay time in seconds. updateTempo takes the host's BPM only
 * when it is finite and positive, so a missing or zero tempo leaves the previous one in place.
 * computeSeconds then either returns the milliseconds directly or converts sixteenths at the
 * tempo, first overwriting that tempo with the custom BPM in the custom mode.
 */
#include "delay/nodes/DelayTimeParameters.h"

#include "fx/processor/DspParameter.h"
#include "fx/processor/ParameterFunctions.h"

#include <cmath>

namespace qzfx
{

namespace
{
juce::AudioParameterFloatAttributes threeDecimals (const juce::String& label)
{
    return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (
        [] (float v, int length) { return formatThreeDecimals (v, length); });
}

// Registers and returns the same pointer, so that a parameter can be created, handed to the
// processor and stored in one member initialiser.
template <typename Parameter>
Parameter* added (juce::AudioProcessor& owner, Parameter* parameter)
{
    owner.addParameter (parameter);
    return parameter;
}
} // namespace

DelayTimeParameters::DelayTimeParameters (juce::AudioProcessor& owner, const juce::String& prefix)
    : sixteenths (added (owner, new qzfx::DspParameter<juce::AudioParameterFloat> ({ "delayTime", 1 }, prefix + " Time",
                                                               juce::NormalisableRange<float> (0.0f, 32.0f), 4.0f,
                                                               threeDecimals ("/16 note")))),
      customBpm (added (owner, new qzfx::DspParameter<juce::AudioParameterFloat> ({ "delayTimeBPM", 1 }, prefix + " Time Custom BPM",
                                                              juce::NormalisableRange<float> (10.0f, 500.0f), 120.0f,
                                                              threeDecimals ("BPM")))),
      ms (added (owner, new qzfx::DspParameter<juce::AudioParameterFloat> ({ "delayTimeMS", 1 }, prefix + " Time (ms)",
                                                       juce::NormalisableRange<float> (0.0f, 10000.0f), 500.0f,
                                                       threeDecimals ("ms")))),
      mode (added (owner, new qzfx::DspParameter<juce::AudioParameterChoice> ({ "delayTimeMode", 1 }, prefix + " Time Mode",
                                                          juce::StringArray { "Host Sync", "Custom BPM", "ms" }, 0)))
{
}

bool DelayTimeParameters::isUsableTempo (double bpm) noexcept
{
    // Rejects NaN, infinities, zero and negatives, so the tempo that computeSeconds divides by
    // stays usable.
    return std::isfinite (bpm) && bpm > 0.0;
}

void DelayTimeParameters::updateTempo (const juce::AudioPlayHead::PositionInfo& position, double& tempo) noexcept
{
    // A position without a BPM, or with an unusable one, leaves the tempo unchanged.
    if (const auto bpm = position.getBpm())
        if (isUsableTempo (*bpm))
            tempo = *bpm;
}

double DelayTimeParameters::computeSeconds (double& tempo) const noexcept
{
    // The mode choice's index is rounded to match it against the Mode enum values.
    const auto m = juce::roundToInt (mode->getIndex());

    if (m == milliseconds)
        return ms->get() / 1000.0;

    // Host sync skips this and uses the tempo as passed in. Example: 4 sixteenths at 120 BPM gives
    // 4 * 0.0625 * 240 / 120 = 0.5 s, one quarter note.
    if (m == customTempo)
        tempo = customBpm->get();

    // Sixteenths at a quarter-note tempo.
    return sixteenths->get() * 0.0625 * 60.0 * 4.0 / tempo;
}

} // namespace qzfx
