/*
 * Hosts a meter's left and right bars, stacked with a 5-pixel gap.
 */
#include "fx/meters/VolumeMeterEditor.h"

#include "fx/meters/VolumeMeter.h"

namespace qzfx
{

VolumeMeterEditor::VolumeMeterEditor (VolumeMeter& m)
    : juce::AudioProcessorEditor (m), meter (m)
{
    left = std::make_unique<VolumeMeterComponent> (meter, 0);
    right = std::make_unique<VolumeMeterComponent> (meter, 1);

    for (auto* bar : { left.get(), right.get() })
        addAndMakeVisible (bar);

    setSize (200, 55);
}

VolumeMeterEditor::~VolumeMeterEditor()
{
    left.reset();
    right.reset();
}

void VolumeMeterEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void VolumeMeterEditor::resized()
{
    const auto w = getWidth(), h = getHeight();
    // Each bar gets half of what the gap leaves. Example: height 55 gives bars of 25, the right
    // one from y 30.
    const auto half = (h - 5) / 2;
    const auto top = juce::jmin (h, half);
    const auto bottom = juce::jmin (h - top, half);

    left->setBounds (0, 0, w, top);
    right->setBounds (0, h - bottom, w, bottom);
}

} // namespace qzfx
