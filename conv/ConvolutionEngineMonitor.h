#pragma once

#include "conv/ConvolutionEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qzconv
{

/** A plain panel tied to a convolution engine, repainted every 60 ms. */
class ConvolutionEngineMonitor : public juce::Component,
                                 private juce::Timer
{
public:
    explicit ConvolutionEngineMonitor (ConvolutionEngine& engineToShow);
    ~ConvolutionEngineMonitor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;

    [[maybe_unused]] ConvolutionEngine* engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionEngineMonitor)
};

} // namespace qzconv
