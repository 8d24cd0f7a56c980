#pragma once

// Rendering Lumidra Verb as a host would, with the plug-in's own embedded documents and impulse
// responses, for the sound tests: wet only at 48 kHz, one mode at a time, a fixed modulation seed.

#include "Acoustics.h"
#include "fx/nodes/Compressor.h"
#include "fx/reverb/AlgorithmicReverb.h"
#include "support/TestSupport.h"
#include "verb/processor/CorvanePluginProcessor.h"
#include "VerbTestSupport.h"

#include "framework/embedded/EmbeddedResources.h"
#include <VerbBinaryData.h>

#include <memory>

namespace soundtest
{
namespace ac = lumidra::acoustics;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

using verbtest::findNode;
using verbtest::setPlain;

using Plugin = CorvanePluginProcessor;

/** A processor with the plug-in's embedded data, in the given mode, prepared at 48 kHz. The
    algorithmic reverb's modulation is seeded, so every render is the same. */
inline std::unique_ptr<Plugin> makeProcessor (int mode = 0)
{
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
    auto processor = std::make_unique<Plugin>();
    setPlain (*processor, "reverbMode", (float) mode);

    if (auto* reverb = findNode<qzfx::AlgorithmicReverb> (processor->graph, "algorithmicReverb"))
        reverb->setRandomSeed (4711 + mode);

    processor->setRateAndBufferSizeDetails (rate, blockSize);
    processor->prepareToPlay (rate, blockSize);
    return processor;
}

inline juce::AudioBuffer<float> render (Plugin& processor, const juce::AudioBuffer<float>& input)
{
    lumidra::test::RenderOptions options;
    options.sampleRate = rate;
    options.blocks = lumidra::test::BlockPlan::fixed (blockSize);
    options.prepare = false;
    return lumidra::test::render (processor, input, options).output;
}

/** The response to a full-scale impulse, both channels, for the given number of seconds. */
inline juce::AudioBuffer<float> impulseResponse (Plugin& processor, double seconds)
{
    return render (processor, lumidra::test::makeImpulse (2, (int) (seconds * rate)));
}

/** The first sample at which either channel reaches a thousandth of the response's peak. */
inline int onsetOf (const juce::AudioBuffer<float>& b)
{
    const auto threshold = b.getMagnitude (0, b.getNumSamples()) * 1.0e-3f;

    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) > threshold || std::abs (b.getSample (1, i)) > threshold)
            return i;

    return 0;
}

/** Band energy of both channels summed, over a stretch of the response. */
inline double bandDb (const juce::AudioBuffer<float>& b, int start, int length, double lowHz, double highHz)
{
    return ac::bandEnergyDb (ac::mono (b, start, length), rate, lowHz, highHz);
}

inline double energyDb (const juce::AudioBuffer<float>& b, int start, int length)
{
    double sum = 0.0;

    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < juce::jmin (b.getNumSamples(), start + length); ++i)
            sum += (double) b.getSample (c, i) * b.getSample (c, i);

    return 10.0 * std::log10 (sum + 1.0e-30);
}

struct ModeName
{
    int index;
    const char* name;
};

/** The modes, in the order of the mode index. */
inline const ModeName modes[] = { { 0, "Hall" }, { 1, "Plate" }, { 2, "Room" }, { 3, "Space" } };

} // namespace soundtest
