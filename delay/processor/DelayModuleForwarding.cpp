// Front-panel changes copied into the nodes of the module graph, on the thread that made them.

#include "delay/processor/DelayModule.h"

#include "delay/nodes/Delay.h"
#include "delay/nodes/Reverser.h"
#include "delay/processor/ParameterWrites.h"
#include "fx/nodes/IIRFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
// Filters after the delays switch themselves off at the ends of their cutoff's travel. A value
// read back from the parameter's logarithmic range carries a rounding error of a few parts in a
// million, so 19999 Hz and 20.1 Hz themselves still run.
constexpr float roundTrip = 1.0e-5f;
constexpr float lowPassOffAboveHz = 19999.0f * (1.0f + roundTrip);
constexpr float highPassOffBelowHz = 20.1f * (1.0f - roundTrip);

void writeFilter (qzfx::IIRFilter* filter, float cutoffHz, bool off)
{
    if (filter == nullptr)
        return;

    setParameterSwitch (filter->bypassParam, off);
    setParameterPlainValue (filter->cutoffParam, cutoffHz);
}

void writeLowPass (qzfx::IIRFilter* filter, float cutoffHz)    { writeFilter (filter, cutoffHz, cutoffHz > lowPassOffAboveHz); }
void writeHighPass (qzfx::IIRFilter* filter, float cutoffHz)   { writeFilter (filter, cutoffHz, cutoffHz < highPassOffBelowHz); }
} // namespace

std::array<juce::RangedAudioParameter*, 7> DelayModule::listenedParameters() const
{
    return { delayRateSync, delayRateMS, delayRateBPM, delayRateType, delayPingPong, delayLPFCutoff, delayHPFCutoff };
}

std::array<juce::AudioProcessor*, 3> DelayModule::timeNodes() const
{
    return { delay, delayR, reverser };
}

void DelayModule::parameterValueChanged (int parameterIndex, float)
{
    // Nothing to forward to before the graph exists.
    if (graph == nullptr)
        return;

    const auto is = [parameterIndex] (const juce::AudioProcessorParameter* p)
    {
        return p != nullptr && p->getParameterIndex() == parameterIndex;
    };

    if (is (delayRateSync))
    {
        const auto index = delayRateSync->getIndex();

        if (juce::isPositiveAndBelow (index, noteLengths.size()))
            for (auto* node : timeNodes())
                setParameterPlainValue (findNodeParameter<juce::AudioParameterFloat> (node, "delayTime"),
                                        noteLengths.getUnchecked (index));
    }
    else if (is (delayRateMS))
    {
        // A delay of 0 ms would read the sample being written; the reverser needs a window.
        const auto ms = delayRateMS->get();
        setParameterPlainValue (findNodeParameter<juce::AudioParameterFloat> (delay, "delayTimeMS"), std::max (0.1f, ms));
        setParameterPlainValue (findNodeParameter<juce::AudioParameterFloat> (delayR, "delayTimeMS"), std::max (0.1f, ms));
        setParameterPlainValue (findNodeParameter<juce::AudioParameterFloat> (reverser, "delayTimeMS"), std::max (1.0f, ms));
    }
    else if (is (delayRateBPM))
    {
        for (auto* node : timeNodes())
            setParameterPlainValue (findNodeParameter<juce::AudioParameterFloat> (node, "delayTimeBPM"), delayRateBPM->get());
    }
    else if (is (delayRateType))
    {
        for (auto* node : timeNodes())
            setParameterChoiceIndex (findNodeParameter<juce::AudioParameterChoice> (node, "delayTimeMode"),
                                     delayRateType->getIndex());
    }
    else if (is (delayPingPong))
    {
        const auto on = delayPingPong->get();
        setParameterSwitch (findNodeParameter<juce::AudioParameterBool> (delay, "pingPong"), on);
        setParameterSwitch (findNodeParameter<juce::AudioParameterBool> (delayR, "pingPong"), on);
    }
    else if (is (delayLPFCutoff) || is (delayHPFCutoff))
    {
        writeCutoffFilters();
    }
}

DelayModule::Cutoffs DelayModule::effectiveCutoffs (float lowPassHz, float highPassHz) noexcept
{
    if (! (highPassHz > lowPassHz))
        return { lowPassHz, highPassHz };

    const auto middle = std::sqrt (lowPassHz * highPassHz);
    return { middle, middle };
}

void DelayModule::writeCutoffFilters()
{
    if (delayLPFCutoff == nullptr || delayHPFCutoff == nullptr)
        return;

    // Two threads writing the pair at once could leave the one that read the older values
    // writing last. Instead one thread writes at a time, without a lock (the callers hold the
    // parameters' listener locks, so waiting here could deadlock): a thread that finds another
    // writing only counts its change, and the writer reads both values again until no change
    // came in since it last read them. A parameter's value is stored before its listeners run,
    // so the writer's next read sees it.
    if (cutoffChanges.fetch_add (1, std::memory_order_acq_rel) != 0)
        return;

    for (int taken = 1;;)
    {
        const auto cutoffs = effectiveCutoffs (delayLPFCutoff->get(), delayHPFCutoff->get());

        // In the order that keeps the filters uncrossed between the two writes too.
        if (delayPostHPF != nullptr && cutoffs.lowPass < delayPostHPF->cutoffParam->get())
        {
            writeHighPass (delayPostHPF, cutoffs.highPass);
            writeLowPass (delayPostLPF, cutoffs.lowPass);
        }
        else
        {
            writeLowPass (delayPostLPF, cutoffs.lowPass);
            writeHighPass (delayPostHPF, cutoffs.highPass);
        }

        const auto before = cutoffChanges.fetch_sub (taken, std::memory_order_acq_rel);

        if (before == taken)
            return;

        taken = before - taken;
    }
}
