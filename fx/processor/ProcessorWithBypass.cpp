/*
 * Switches an effect in and out of the signal path as "paramBypass" changes, crossfading between
 * processed and dry signal. The parameter listener moves bypassRamp under the parent lock, and
 * prepareToPlay sizes that ramp and the dry copy buffer. processBlock takes one of three paths:
 * ramp running (dry copy, effect, per-sample blend), fully processed, or fully bypassed.
 * resetPending is set by bypassed blocks and by skipped silent blocks, and is cleared just before
 * the effect next runs, so resetAfterBypass runs once per bypassed stretch.
 */
#include "fx/processor/ProcessorWithBypass.h"

#include "fx/core/HotPath.h"
#include "fx/processor/DspParameter.h"

namespace qzfx
{

ProcessorWithBypass::ProcessorWithBypass (int numIns, int numOuts)
    : Processor (numIns, numOuts),
      bypassParameter (new qzfx::DspParameter<juce::AudioParameterBool> (juce::ParameterID ("paramBypass", 1), "Bypass", false))
{
    addParameter (bypassParameter);
    bypassParameter->addListener (this);
}

ProcessorWithBypass::~ProcessorWithBypass()
{
    bypassParameter->removeListener (this);
}

void ProcessorWithBypass::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const ScopedParentLock lock (*this);

    // Ten milliseconds, floored: at 48000 Hz this gives 480 samples.
    rampLengthSamples = (int) std::floor (0.01 * sampleRate);
    bypassRamp.setLength (rampLengthSamples);
    // A fresh preparation starts at the parameter's current state with no fade.
    bypassRamp.jumpTo (bypassParameter->get() ? 1.0f : 0.0f);

    const auto channels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels());
    // Sized to the wider of the input and output channel counts, so that every channel the blend
    // reads has a dry copy.
    if (dryBuffer.getNumChannels() != channels || dryBuffer.getNumSamples() != maximumBlockSize)
        dryBuffer.setSize (channels, juce::jmax (1, maximumBlockSize));

    resetPending = false;
    // From here on, parameter changes ramp instead of jumping.
    prepared = true;
}

void ProcessorWithBypass::parameterValueChanged (int parameterIndex, float)
{
    if (parameterIndex != bypassParameter->getParameterIndex())
        return;

    const ScopedParentLock lock (*this);
    const auto target = bypassParameter->get() ? 1.0f : 0.0f;

    // Before preparation the ramp has no length set, so the new state applies at once.
    if (! prepared)
        bypassRamp.jumpTo (target);
    else
        bypassRamp.setTarget (target);   // turns a running ramp round from where it is
}

void ProcessorWithBypass::parameterGestureChanged (int, bool) {}

void ProcessorWithBypass::resetAfterBypass()
{
    reset();
}

void ProcessorWithBypass::processBlockWhileBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

QZFX_HOT_PATH bool ProcessorWithBypass::skipSilentBlock (bool inputIsSilent) noexcept
{
    // Only a silent input with a settled ramp at full bypass is skipped; a running ramp or any
    // processed share still needs processBlock.
    if (! inputIsSilent || bypassRamp.isRunning() || approximatelyEqual (bypassRamp.getCurrentValue(), 0.0f))
        return false;

    resetPending = true;   // as a bypassed block would
    return true;
}

std::unique_ptr<juce::Component> ProcessorWithBypass::createView()
{
    return nullptr;
}

QZFX_HOT_PATH void ProcessorWithBypass::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const ScopedParentLock lock (*this);
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    if (bypassRamp.isRunning())
    {
        // setSize keeps its allocation when it shrinks and only grows past the prepared size.
        dryBuffer.setSize (juce::jmax (dryBuffer.getNumChannels(), numChannels),
                           juce::jmax (dryBuffer.getNumSamples(), numSamples), false, false, true);

        for (int c = 0; c < numChannels; ++c)
            dryBuffer.copyFrom (c, 0, buffer, c, 0, numSamples);

        // The dry copy is taken first, so clearing the effect's memory here cannot change what is
        // blended back in.
        if (resetPending)
        {
            resetAfterBypass();
            resetPending = false;
        }

        processBlockUnbypassed (buffer, midi);

        const auto outs = juce::jmin (getTotalNumOutputChannels(), numChannels);

        for (int i = 0; i < numSamples; ++i)
        {
            // g is the bypass amount; with g = 0.25 the output is 75% effect and 25% dry.
            const auto g = bypassRamp.getNextValue();

            for (int c = 0; c < outs; ++c)
            {
                auto* out = buffer.getWritePointer (c);
                out[i] = out[i] * (1.0f - g) + dryBuffer.getReadPointer (c)[i] * g;
            }
        }

        return;
    }

    if (approximatelyEqual (bypassRamp.getCurrentValue(), 0.0f))
    {
        if (resetPending)
        {
            resetAfterBypass();
            resetPending = false;
        }

        processBlockUnbypassed (buffer, midi);
        return;
    }

    // Fully bypassed: channels without an input carry nothing.
    for (int c = getTotalNumInputChannels(); c < numChannels; ++c)
        buffer.clear (c, 0, numSamples);

    processBlockWhileBypassed (buffer, midi);
    // The next block that runs the effect first clears its memory.
    resetPending = true;
}

} // namespace qzfx
