/*
 * Flips the sign of every sample, skipping buffers already flagged as cleared.
 */
#include "fx/nodes/PhaseInverter.h"

namespace qzfx
{

PhaseInverter::PhaseInverter() : Processor (1, 1) {}

void PhaseInverter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (! buffer.hasBeenCleared())
        buffer.applyGain (-1.0f);
}

} // namespace qzfx
