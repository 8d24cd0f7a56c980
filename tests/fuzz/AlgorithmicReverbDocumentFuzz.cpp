// libFuzzer target over algorithm documents of the algorithmic reverb.
//
// The input is document text. The target loads it as a network (with mappers over two sources),
// drives every mapped field through its mapper, runs a few blocks of audio through the network,
// including blocks while smoothed changes move, and checks that the network's structure is sound
// (links inside the node array, children pointing back to their parent) and that the output stays
// finite (auto-mute is on). A low sample rate keeps the delay rings small.

#include "fx/AlgorithmicReverb.h"
#include "fx/ParamMapperSourceSet.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
struct Sources
{
    Sources()
    {
        set.addParameterSource (&decay);
        set.addParameterSource (&size);
    }

    juce::AudioParameterFloat decay { juce::ParameterID { "reverbDecay", 1 }, "Decay", 0.0f, 1.0f, 0.5f };
    juce::AudioParameterFloat size { juce::ParameterID { "reverbSize", 1 }, "Size", 0.0f, 1.0f, 0.5f };
    qzfx::ParamMapperSourceSet set;
};

Sources& getSources()
{
    static juce::ScopedJuceInitialiser_GUI juceRuntime;
    static Sources sources;
    return sources;
}

void check (bool condition)
{
    if (! condition)
        std::abort();
}

void checkStructure (const qzfx::AlgorithmicReverb& reverb)
{
    const auto n = reverb.getNumNodes();
    check (n >= 1 && n <= qzfx::AlgorithmicReverb::maximumNodes);
    check (reverb.getNode (0).parent == -1);

    for (int i = 0; i < n; ++i)
    {
        const auto& node = reverb.getNode (i);

        for (auto c = node.firstChild; c >= 0; c = reverb.getNode (c).nextSibling)
        {
            check (c > i && c < n);
            check (reverb.getNode (c).parent == i);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > 16384)
        return 0;

    auto& sources = getSources();
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto xml = juce::parseXML (text);

    if (xml == nullptr)
        return 0;

    qzfx::AlgorithmicReverb reverb;
    reverb.setRandomSeed (1);
    reverb.setParentProcessor (nullptr, false, &sources.set);
    reverb.setRateAndBufferSizeDetails (4000.0, 64);
    reverb.prepareToPlay (4000.0, 64);
    *reverb.autoMuteParam = true;
    *reverb.smoothingTimeParam = 5.0f;

    reverb.loadNetwork (*xml);
    checkStructure (reverb);

    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    juce::Random random (42);

    for (int b = 0; b < 8; ++b)
    {
        // Move the sources: every mapper reading them writes its field (smoothed or at once).
        if (b == 2 || b == 5)
        {
            sources.decay.setValueNotifyingHost (random.nextFloat());
            sources.size.setValueNotifyingHost (random.nextFloat());
        }

        for (int s = 0; s < 64; ++s)
        {
            block.setSample (0, s, random.nextFloat() - 0.5f);
            block.setSample (1, s, random.nextFloat() - 0.5f);
        }

        reverb.processBlock (block, midi);

        // With auto-mute on, output that is not finite never leaves the reverb.
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 64; ++s)
                check (std::isfinite (block.getSample (c, s)));
    }

    reverb.reset();
    checkStructure (reverb);
    check (reverb.getNumPendingChanges() == 0);
    return 0;
}
