// Front-panel changes copied into the nodes of the module graph, on the thread that made them.

#include "delay/DelayModule.h"

#include "delay/Delay.h"
#include "delay/ParameterWrites.h"
#include "delay/Reverser.h"
#include "fx/IIRFilter.h"

#include <algorithm>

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

bool onMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}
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
    else if (is (delayLPFCutoff))
    {
        const auto hz = delayLPFCutoff->get();
        writeLowPass (delayPostLPF, hz);

        if (delayHPFCutoff != nullptr && delayHPFCutoff->get() > hz)
            pullOtherCutoff (Cutoff::highPass, hz);
    }
    else if (is (delayHPFCutoff))
    {
        const auto hz = delayHPFCutoff->get();
        writeHighPass (delayPostHPF, hz);

        if (delayLPFCutoff != nullptr && hz > delayLPFCutoff->get())
            pullOtherCutoff (Cutoff::lowPass, hz);
    }
}

void DelayModule::pullOtherCutoff (Cutoff which, float hz)
{
    // The filter node follows at once, whatever the thread, so the sound never has the two
    // cutoffs crossed.
    auto* frontPanel = which == Cutoff::highPass ? delayHPFCutoff : delayLPFCutoff;

    if (which == Cutoff::highPass)
        writeHighPass (delayPostHPF, hz);
    else
        writeLowPass (delayPostLPF, hz);

    // JUCE holds a parameter's listener lock while it notifies: a thread moving the low-pass
    // and another moving the high-pass would take the two locks in opposite orders. Only the
    // message thread writes the other front-panel cutoff in place; other threads leave it to the
    // message thread, which takes the locks one after the other.
    if (onMessageThread())
    {
        setParameterPlainValue (frontPanel, hz);
        return;
    }

    pendingPull.store (which == Cutoff::highPass ? pullHighPass : pullLowPass);
    cutoffPull.triggerAsyncUpdate();
}

void DelayModule::applyPendingCutoffPull()
{
    const auto which = pendingPull.exchange (pullNone);

    if (delayLPFCutoff == nullptr || delayHPFCutoff == nullptr)
        return;

    // The cutoffs may have moved again since: only a pair still crossed is mended, in favour of
    // the one that moved last.
    if (delayHPFCutoff->get() <= delayLPFCutoff->get())
        return;

    if (which == pullHighPass)
        setParameterPlainValue (delayHPFCutoff, delayLPFCutoff->get());
    else if (which == pullLowPass)
        setParameterPlainValue (delayLPFCutoff, delayHPFCutoff->get());
}
