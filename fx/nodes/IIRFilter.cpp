// The filter as a node: its parameters and their texts, designing and installing cascades as
// settings change, preparation, and the response the editors draw. The audio path is in
// IIRFilterProcessing.cpp.

#include "fx/nodes/IIRFilter.h"

#include "fx/core/ApproximatelyEqual.h"
#include "fx/nodes/IIRFilterDesign.h"
#include "fx/processor/DspParameter.h"
#include "fx/processor/ParameterFunctions.h"
#include "fx/processor/PostedCalls.h"

namespace qzfx
{

//==============================================================================
void IIRFilter::Stage::setCoefficients (const iirdesign::Section& newSection) noexcept
{
    // The designed section is kept so that getCascade can return it as designed.
    section = newSection;
    b0 = section.b0;
    b1 = section.b1;
    a1 = section.a1;

    // A first-order section runs as a second-order one with nothing in its second terms.
    b2 = section.order == 2 ? section.b2 : 0.0f;
    a2 = section.order == 2 ? section.a2 : 0.0f;
}

void IIRFilter::Stage::resetState() noexcept
{
    state[0][0] = state[0][1] = state[1][0] = state[1][1] = 0.0f;
}

//==============================================================================
void IIRFilter::Chain::setCascade (const iirdesign::Cascade& cascade) noexcept
{
    // The count is clamped to the stage capacity; sections beyond it are dropped.
    const auto count = juce::jlimit (0, (int) stages.size(), cascade.numSections);

    // Stages that did not run before start from silence.
    for (int i = numStages; i < count; ++i)
        stages[(size_t) i].resetState();

    for (int i = 0; i < count; ++i)
        stages[(size_t) i].setCoefficients (cascade.sections[(size_t) i]);

    // Stages at or above numStages keep old coefficients but are not counted as running.
    numStages = count;
}

iirdesign::Cascade IIRFilter::Chain::getCascade() const noexcept
{
    iirdesign::Cascade cascade;
    cascade.numSections = numStages;

    for (int i = 0; i < numStages; ++i)
        cascade.sections[(size_t) i] = stages[(size_t) i].section;

    return cascade;
}

void IIRFilter::Chain::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    sampleRate = spec.sampleRate;
    // Preparing clears every stage's state, not only the running ones.
    resetState();
}

void IIRFilter::Chain::resetState() noexcept
{
    for (auto& s : stages)
        s.resetState();
}

//==============================================================================
juce::String IIRFilter::getTypeName (int type)
{
    switch (type)
    {
        case Peak:                return "Peak";
        case LowPass:             return "Low Pass";
        case HighPass:            return "High Pass";
        case LowPassButterworth:  return "Low Pass Butterworth";
        case HighPassButterworth: return "High Pass Butterworth";
        case LowShelf:            return "Low Shelf";
        case HighShelf:           return "High Shelf";
        // Unknown types get a placeholder name.
        default:                  return "???";
    }
}

int IIRFilter::getTypeUseFlags (int type)
{
    switch (type)
    {
        case Peak:
        case LowShelf:
        case HighShelf:           return usesCutoff | usesQ | usesGain;
        case LowPass:
        case HighPass:            return usesCutoff | usesSlope | usesQ;
        case LowPassButterworth:
        case HighPassButterworth: return usesCutoff | usesSlope;
        // An unknown type uses only the cutoff.
        default:                  return usesCutoff;
    }
}

//==============================================================================
IIRFilter::IIRFilter (const juce::Array<int>& types, int opts)
    : Processor (1, 1), options (opts), allowedTypes (types)
{
    using Attributes = juce::AudioParameterFloatAttributes;

    // The union of flags over all allowed types decides which optional parameters exist.
    int usedFlags = 0;
    for (auto t : allowedTypes)
        usedFlags |= getTypeUseFlags (t);

    bypassParam = new qzfx::DspParameter<juce::AudioParameterBool> ({ "bypass", 1 }, "Bypass", false);
    addParameter (bypassParam);

    if ((options & optionDisplayParameter) != 0)
    {
        displayParam = new qzfx::DspParameter<juce::AudioParameterBool> ({ "display", 1 }, "Display in EQ curve view", true);
        addParameter (displayParam);
    }

    // A type parameter exists only with two or more types; with one type, getCurrentType returns
    // that type.
    if (allowedTypes.size() >= 2)
    {
        juce::StringArray names;
        for (auto t : allowedTypes)
            names.add (getTypeName (t));

        // The choice index selects from allowedTypes in order, starting at the first.
        typeParam = new qzfx::DspParameter<juce::AudioParameterChoice> ({ "type", 1 }, "Type", names, 0);
        addParameter (typeParam);
    }

    if (! allowedTypes.isEmpty())
    {
        if ((options & optionWideCutoffRange) != 0)
            cutoffParam = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "cutoff", 1 }, "Cutoff", makeLogRange (1.0f, 24000.0f), 1000.0f,
                                                         Attributes().withLabel ("Hz").withStringFromValueFunction (
                                                             formatTwoDecimals));
        else
            cutoffParam = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "cutoff", 1 }, "Cutoff", makeLogRange (20.0f, 20000.0f), 1000.0f,
                                                         Attributes().withLabel ("Hz")
                                                                     .withStringFromValueFunction (qzfx::frequencyToText)
                                                                     .withValueFromStringFunction (qzfx::textToFrequency));
        addParameter (cutoffParam);
    }

    if ((usedFlags & usesSlope) != 0)
    {
        // The slope moves in 6 dB/oct steps between 6 and 60.
        slopeParam = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "slope", 1 }, "Slope", juce::NormalisableRange<float> (6.0f, 60.0f, 6.0f), 12.0f,
                                                    Attributes().withLabel ("dB/oct"));
        addParameter (slopeParam);
    }

    if ((usedFlags & usesQ) != 0)
    {
        qParam = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "q", 1 }, "Q", juce::NormalisableRange<float> (0.1f, 10.0f, 0.0f, 0.28906482f), 1.0f,
                                                Attributes().withStringFromValueFunction (formatThreeDecimals));
        addParameter (qParam);
    }

    if ((usedFlags & usesGain) != 0)
    {
        gainParam = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "gain", 1 }, "Gain", juce::NormalisableRange<float> (-24.0f, 24.0f), 0.0f,
                                                   Attributes().withLabel ("dB").withStringFromValueFunction (decibelsToText));
        addParameter (gainParam);
    }

    crossFadeTimeParam = new qzfx::DspParameter<juce::AudioParameterFloat> ({ "crossFadeTime", 1 }, "Cross Fade Time",
                                                        juce::NormalisableRange<float> (2.2675737e-05f, 0.5f, 0.0f, 0.43062803f), 0.05f,
                                                        Attributes().withLabel ("seconds").withStringFromValueFunction (
                                                            formatThreeDecimals));
    addParameter (crossFadeTimeParam);

    // The crossfade follows the parameter from the start, so the time it shows is the time in effect.
    crossfade.crossfadeSeconds = crossFadeTimeParam->get();

    // Storage is sized once; spare and chains hold pointers into it, so it must never be resized
    // afterwards. The reserves mean that installing up to maximumChains chains allocates nothing.
    crossfade.storage.resize (maximumChains);
    crossfade.chains.reserve (maximumChains);
    crossfade.fades.reserve (maximumChains);
    crossfade.spare.reserve (maximumChains);

    for (auto& chain : crossfade.storage)
        crossfade.spare.push_back (&chain);

    // The filter listens to every parameter it added, including bypass and display.
    for (auto* p : getParameters())
        p->addListener (this);

    lumidra::detail::primeWeakReference (this);
    // Enabled states are set and a first cascade is installed, so one chain exists before
    // prepareToPlay.
    updateParameterUse();
    computeCoefficients();
}

IIRFilter::~IIRFilter()
{
    {
        // A network rebuilt on a host's thread destroys its filters while the message thread may
        // be running a posted parameter-use update: the update and this clear meet under one lock
        // (updateParameterUse takes no other lock, so the wait is short and cannot deadlock).
        const auto held = postedCallLock.hold();
        masterReference.clear();
    }

    for (auto* p : getParameters())
        p->removeListener (this);
}

//==============================================================================
int IIRFilter::getCurrentType() const
{
    if (typeParam == nullptr)
        return allowedTypes.isEmpty() ? (int) Peak : allowedTypes.getFirst();

    const auto index = typeParam->getIndex();
    // An out-of-range choice index falls back to Peak.
    return juce::isPositiveAndBelow (index, allowedTypes.size()) ? allowedTypes[index] : (int) Peak;
}

iirdesign::Cascade IIRFilter::designCascade() const noexcept
{
    iirdesign::Settings settings;
    settings.type = getCurrentType();
    settings.sampleRate = sampleRate;

    if (cutoffParam != nullptr) settings.cutoff = cutoffParam->get();
    if (slopeParam != nullptr)  settings.slope = slopeParam->get();
    if (gainParam != nullptr)   settings.gainDb = gainParam->get();
    // Without a Q parameter, Q is sqrt(2)/2, about 0.7071.
    settings.q = qParam != nullptr ? qParam->get() : juce::MathConstants<float>::sqrt2 * 0.5f;

    return iirdesign::designCascade (settings);
}

void IIRFilter::computeCoefficients()
{
    {
        const ScopedParentLock parentLock (*this);
        // The cascade is installed under the parent lock; the change message is sent after that
        // lock is released.
        installChain (designCascade());
    }

    sendChangeMessage();
}

void IIRFilter::installChain (const iirdesign::Cascade& cascade) noexcept
{
    const juce::ScopedLock sl (crossfade.lock);
    auto& chains = crossfade.chains;

    // A new chain is stacked only when the newest chain has been heard and a spare remains.
    // Otherwise the newest chain is redesigned in place.
    if (! chains.empty() && (! crossfade.newestHeard || crossfade.spare.empty()))
    {
        // The audio side has not run the newest cascade yet (its state is still silence): it
        // takes the new design rather than stack a fade. With every chain running, the newest
        // takes it in place too, keeping its state and its place in the fades.
        chains.front()->sampleRate = sampleRate;
        chains.front()->setCascade (cascade);
    }
    else
    {
        // This branch runs either with an empty list or with a non-empty spare, so when every
        // chain is spare (as after construction) the pool has one to give.
        auto* chain = crossfade.spare.back();
        crossfade.spare.pop_back();
        // Setting numStages to 0 makes setCascade clear the state of every stage it will use.
        chain->numStages = 0;
        chain->sampleRate = sampleRate;

        if (crossfade.prepared)
            chain->prepare (crossfade.spec);

        chain->setCascade (cascade);

        // The first chain has nothing beneath it, so it gets no fade.
        if (! chains.empty())
            crossfade.fades.insert (crossfade.fades.begin(), 0.0f);

        chains.insert (chains.begin(), chain);
    }

    // Cleared so that further changes replace this chain until newestHeard is set again.
    crossfade.newestHeard = false;
}

void IIRFilter::resetChains() noexcept
{
    const juce::ScopedLock sl (crossfade.lock);

    // Older chains go back to the spare pool, and only the newest keeps playing.
    while (crossfade.chains.size() > 1)
    {
        crossfade.spare.push_back (crossfade.chains.back());
        crossfade.chains.pop_back();
    }

    if (! crossfade.chains.empty())
        crossfade.chains.front()->resetState();

    crossfade.fades.clear();
}

//==============================================================================
void IIRFilter::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedParentLock parentLock (*this);

    sampleRate = newSampleRate;
    // The design runs at the new rate before the spec is stored; the installed chain is prepared
    // with that spec below.
    computeCoefficients();

    processSpec = { newSampleRate, (juce::uint32) juce::jmax (0, maximumBlockSize), 2 };
    isPrepared = true;

    {
        const juce::ScopedLock sl (crossfade.lock);
        crossfade.spec = processSpec;
        crossfade.prepared = true;
        // The step is 1 / (seconds × rate). For example, 0.05 s at 48 kHz gives 1/2400 per sample.
        crossfade.crossfadeStep = (float) (1.0 / (crossfade.crossfadeSeconds * newSampleRate));

        if (! crossfade.chains.empty())
            crossfade.chains.front()->prepare (processSpec);

        resetChains();

        const auto bufferLength = juce::jmax (1, maximumBlockSize);
        // The final setSize argument asks to keep existing memory when it is large enough.
        crossfade.inputCopy.setSize (2, bufferLength, false, false, true);
        crossfade.scratch.setSize (2, bufferLength, false, false, true);
    }

    dryBuffer.setSize (2, juce::jmax (1, maximumBlockSize), false, false, true);

    // The wet gain ramps over 50 ms. It starts at 0 when bypassed and 1 otherwise, with no ramp at
    // preparation.
    wetGain.reset (newSampleRate, 0.05);
    wetGain.setCurrentAndTargetValue (bypassParam->get() ? 0.0f : 1.0f);
}

void IIRFilter::reset()
{
    const ScopedParentLock parentLock (*this);

    resetChains();
    wetGain.reset (sampleRate, 0.05);
    wetGain.setCurrentAndTargetValue (bypassParam->get() ? 0.0f : 1.0f);
}

//==============================================================================
void IIRFilter::parameterValueChanged (int parameterIndex, float)
{
    const ScopedParentLock parentLock (*this);
    // An index outside the parameter list yields nullptr and the change is ignored.
    auto* param = getParameters()[parameterIndex];

    if (param == nullptr)
        return;

    if (param == typeParam)
    {
        // Enabling and disabling parameters happens on the message thread; from any other thread
        // the update is posted under postedCallLock.
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            updateParameterUse();
        }
        else
        {
            callAsyncSafe (this, postedCallLock, &IIRFilter::updateParameterUse);
        }
    }

    // A type change has no return, so it falls through to the redesign at the end.
    if (param == crossFadeTimeParam)
    {
        const juce::ScopedLock sl (crossfade.lock);
        crossfade.crossfadeSeconds = crossFadeTimeParam->get();

        if (crossfade.prepared)
            crossfade.crossfadeStep = (float) (1.0 / (crossfade.crossfadeSeconds * crossfade.spec.sampleRate));
        // The crossfade time only changes the fade speed; no redesign is needed.
        return;
    }

    if (param == bypassParam)
    {
        const bool on = bypassParam->get();
        const auto target = on ? 0.0f : 1.0f;

        // Nothing is done when the gain is already settled at the target, so a repeated bypass
        // value restarts no ramp.
        if (! (! wetGain.isSmoothing() && approximatelyEqual (wetGain.getCurrentValue(), target)))
        {
            // A ramp length of 0 (never prepared) makes setTargetValue jump.
            wetGain.setTargetValue (target);

            // When leaving bypass, the chains restart from silence instead of old filter state.
            if (! on)
                resetChains();
        }

        sendChangeMessage();
        return;
    }

    // Cutoff, slope, Q, gain and type changes all redesign and install a cascade.
    computeCoefficients();
}

void IIRFilter::updateParameterUse()
{
    if (typeParam == nullptr)
        return;

    const auto flags = getTypeUseFlags (getCurrentType());
    const auto& params = getParameters();

    auto setEnabled = [&] (juce::AudioProcessorParameter* p, bool enabled)
    {
        if (p != nullptr)
            setParameterEnabled (params.indexOf (p), enabled);
    };

    // The cutoff is used by every type, so it is always enabled.
    setEnabled (cutoffParam, true);
    setEnabled (slopeParam, (flags & usesSlope) != 0);
    setEnabled (qParam, (flags & usesQ) != 0);
    setEnabled (gainParam, (flags & usesGain) != 0);
}

//==============================================================================
double IIRFilter::getMagnitudeForFrequency (double frequency) const
{
    const juce::ScopedLock sl (crossfade.lock);

    // With no chain there is no response, and the magnitude reported is 0.
    if (crossfade.chains.empty())
        return 0.0;

    // The newest chain describes the response being faded towards.
    const auto& chain = *crossfade.chains.front();
    return iirdesign::magnitudeAt (chain.getCascade(), frequency, chain.sampleRate);
}

int IIRFilter::getNumActiveCascades() const
{
    const juce::ScopedLock sl (crossfade.lock);
    return (int) crossfade.chains.size();
}

juce::Array<juce::dsp::IIR::Coefficients<float>::Ptr> IIRFilter::getCurrentSections() const
{
    iirdesign::Cascade cascade;

    {
        const juce::ScopedLock sl (crossfade.lock);

        if (! crossfade.chains.empty())
            cascade = crossfade.chains.front()->getCascade();
    }

    // The conversion runs outside the lock, on a copy of the cascade.
    return iirdesign::toCoefficients (cascade);
}

} // namespace qzfx
