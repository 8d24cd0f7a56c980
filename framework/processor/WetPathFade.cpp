#include "framework/processor/WetPathFade.h"

#include "fx/core/HotPath.h"

QZFX_HOT_PATH void WetPathFade::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (blockGains == nullptr)
        return;

    const auto n = buffer.getNumSamples();

    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), blockGains, n);

    // A host block longer than the prepared size reaches the node in pieces, in order.
    blockGains += n;
}

QZFX_HOT_PATH bool WetPathFade::skipSilentBlock (bool inputIsSilent) noexcept
{
    // A skipped piece would not move the gains on.
    return inputIsSilent && blockGains == nullptr;
}
