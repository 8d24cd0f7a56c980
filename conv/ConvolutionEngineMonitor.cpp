/*
 * Holds a pointer to a convolution engine and repaints every 60 ms from its timer, but its paint
 * only fills the look-and-feel's background colour and shows nothing from the engine.
 */
#include "conv/ConvolutionEngineMonitor.h"

namespace qzconv
{

ConvolutionEngineMonitor::ConvolutionEngineMonitor (ConvolutionEngine& engineToShow)
    : engine (&engineToShow)
{
    startTimer (60);
}

ConvolutionEngineMonitor::~ConvolutionEngineMonitor()
{
    // Stops the timer first, so no callback can call repaint on a component that is being
    // destroyed.
    stopTimer();
}

void ConvolutionEngineMonitor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void ConvolutionEngineMonitor::resized() {}

void ConvolutionEngineMonitor::timerCallback()
{
    repaint();
}

} // namespace qzconv
