/*
 * Declares a stateless node whose preparing and resetting do nothing; the using line keeps the
 * base's other processBlock overloads visible.
 */
#pragma once

#include "fx/processor/Processor.h"

namespace qzfx
{

/** Multiplies every channel by -1. */
class PhaseInverter : public Processor
{
public:
    PhaseInverter();

    void prepareToPlay (double, int) override {}
    void reset() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
    using Processor::processBlock;
};

} // namespace qzfx
