#pragma once

#include "fx/core/LinearRamp.h"
#include "fx/processor/Processor.h"

namespace qzfx
{

/** A processor that a "paramBypass" parameter switches out of the signal path. Changes crossfade
    between the processed and the unprocessed signal over 10 ms; while fully bypassed the effect is
    not called, and before it runs again it may clear its memory (resetAfterBypass).

    Subclasses implement processBlockUnbypassed; one that overrides prepareToPlay or
    parameterValueChanged calls the base version first. */
class ProcessorWithBypass : public Processor,
                            public juce::AudioProcessorParameter::Listener
{
public:
    ProcessorWithBypass (int numInputBuses, int numOutputBuses);
    ~ProcessorWithBypass() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using Processor::processBlock;
    /** Skips a silent input while fully bypassed, as the bypassed processBlock would pass it on.
        A subclass whose processBlockWhileBypassed does anything overrides this to return false. */
    bool skipSilentBlock (bool inputIsSilent) noexcept override;
    std::unique_ptr<juce::Component> createView() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    /** Called before processing resumes after a bypassed stretch; the base calls reset. */
    virtual void resetAfterBypass();

    /** The effect's processing, in place. */
    virtual void processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;

    /** Called in place of processBlockUnbypassed while fully bypassed; the base leaves the input
        as it is. */
    virtual void processBlockWhileBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** True while the bypass crossfade runs. */
    bool isBypassRampRunning() const noexcept         { return bypassRamp.isRunning(); }
    /** The current bypass amount: 0 fully processed, 1 fully bypassed. */
    float getBypassAmount() const noexcept            { return bypassRamp.getCurrentValue(); }

    /** ID "paramBypass"; owned by the processor's parameter list. */
    juce::AudioParameterBool* const bypassParameter;

protected:
    bool prepared = false;
    LinearRamp bypassRamp;
    juce::AudioBuffer<float> dryBuffer;
    bool resetPending = false;

private:
    int rampLengthSamples = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorWithBypass)
};

} // namespace qzfx
