#pragma once

#include "fx/core/LinearRamp.h"
#include "fx/processor/ProcessorWithBypass.h"

namespace qzfx
{

/** Saturation: a pre-gain drives the signal into one of four curves (hard clip, cubic,
    arctangent, hyperbolic tangent) whose knee the shape amount sets; a post-gain scales the
    result, which is mixed with the dry signal. Every curve has slope 1 at 0.

    Threads: every override takes the parent's processing lock; parameters may change from any
    thread. Processing never allocates. */
class Waveshaper : public ProcessorWithBypass
{
public:
    enum Type : int
    {
        off = 0,
        hardClip = 1,
        cubic = 2,
        arctan = 3,
        tanh = 4
    };

    Waveshaper();
    ~Waveshaper() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    /** A WaveshaperView of the node, 200 x 200. Message thread. */
    std::unique_ptr<juce::Component> createView() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void processBlockUnbypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using ProcessorWithBypass::processBlock;

    /** The transfer curve of a type at a shape amount (clamped to [0, 1]); Off passes u. Any
        thread: views draw with it. */
    static float shapeSample (int type, float shape, float u) noexcept;

    juce::AudioParameterChoice* const type;
    juce::AudioParameterFloat* const pregain;
    juce::AudioParameterFloat* const shape;
    juce::AudioParameterFloat* const postgain;
    juce::AudioParameterFloat* const wetMix;

private:
    double sampleRate = 44100.0;
    LinearRamp pregainRamp, shapeRamp, postgainRamp, wetRamp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Waveshaper)
};

} // namespace qzfx
