#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qzfx
{

class Compressor;

/** Debugging view of a compressor: its static transfer curve (with makeup gain) against the
    unity line on a -80 to +12 dB grid, and its threshold. Repaints on any parameter change. */
class CompressorView : public juce::Component,
                       public juce::AudioProcessorListener
{
public:
    explicit CompressorView (Compressor& compressor);
    ~CompressorView() override;

    void paint (juce::Graphics&) override;
    void resized() override {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}

    /** The curve's points for a square of side s (s points, one per pixel column). */
    juce::Path createTransferCurve (int side) const;

    /** Level-to-position mapping of both axes: -80 dB to +12 dB, logarithmic. */
    const juce::NormalisableRange<float> displayRange;

private:
    Compressor& compressor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorView)
};

} // namespace qzfx
