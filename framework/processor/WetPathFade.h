#pragma once

#include "fx/processor/Processor.h"

/** A node on the wet path of a plug-in's network that multiplies its stereo block, sample by
    sample, by gains its owning processor hands it for the block to come (the state-change fade
    and the fade-out after a stall), so that these fades leave the dry path playing.

    Threads: setBlockGains and processBlock on the audio thread, under the processing lock. */
class WetPathFade : public qzfx::Processor
{
public:
    WetPathFade() : qzfx::Processor (1, 1) {}

    /** The gains of the next host block (at least its length), or null to pass it unchanged.
        The processor keeps them alive until the block has run. */
    void setBlockGains (const float* gains) noexcept        { blockGains = gains; }

    void prepareToPlay (double, int) override {}
    void reset() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using qzfx::Processor::processBlock;
    bool skipSilentBlock (bool inputIsSilent) noexcept override;

private:
    const float* blockGains = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WetPathFade)
};
