#pragma once

#include "ui/ParameterRefresh.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qzfx
{

class Waveshaper;

/** Inspection view of a waveshaper: its transfer curve for the current type, shape and gains
    (the mix aside) over a square plot from -1.5 to +1.5 with full-scale and silence lines.

    Threads: parameter notifications may come from any thread and only lead to a repaint on the
    message thread (from another thread through the view's pre-made message); painting reads the node's parameters without a lock. The node outlives the
    view. */
class WaveshaperView : public juce::Component,
                       public juce::AudioProcessorListener
{
public:
    /** Listens to the node; the node's createView gives it its size. */
    explicit WaveshaperView (Waveshaper& waveshaper);
    ~WaveshaperView() override;

    void paint (juce::Graphics&) override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}

    /** The curve through one point per pixel column of a square of side s, y clamped to [0, s]. */
    juce::Path createTransferCurve (int side) const;

private:
    Waveshaper& waveshaper;
    ParameterRefresh repaintRefresh { [this] { repaint(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveshaperView)
};

} // namespace qzfx
