// libFuzzer target over the reverb processor's host state (setStateInformation).
//
// The first input byte chooses the form: odd, the rest is the host's byte block as it is; even,
// the rest is document text that the target wraps in a valid envelope, so that the fuzzer spends
// its time in the document rather than on the magic number. After every load each parameter must
// hold a finite normalised value, and the processor's own state must load back to the same values.

#include "framework/embedded/EmbeddedResources.h"
#include "verb/processor/CorvanePluginProcessor.h"

#include <VerbTestData.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
CorvanePluginProcessor& getProcessor()
{
    // Both live until the process ends: destroying them from exit handlers would race JUCE's own
    // static teardown.
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    static auto* processor = [] () -> CorvanePluginProcessor*
    {
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbTestData));
        return new CorvanePluginProcessor();
    }();

    juce::ignoreUnused (juceRuntime);
    return *processor;
}

juce::Array<float> values (CorvanePluginProcessor& processor)
{
    juce::Array<float> result;

    for (auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();

        if (! (std::isfinite (value) && value >= 0.0f && value <= 1.0f))
            std::abort();

        result.add (value);
    }

    return result;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > (1 << 20))
        return 0;

    auto& processor = getProcessor();

    if ((data[0] & 1) != 0)
    {
        processor.setStateInformation (data + 1, (int) (size - 1));
    }
    else
    {
        juce::MemoryBlock block;
        {
            juce::MemoryOutputStream out (block, false);
            out.writeInt (0x21324356);
            out.writeInt ((int) (size - 1));
            out.write (data + 1, size - 1);
            out.writeByte (0);
        }
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    const auto loaded = values (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());

    const auto reloaded = values (processor);

    for (int i = 0; i < loaded.size(); ++i)
        if (std::abs (reloaded[i] - loaded[i]) > 1.0e-5f)
        {
            std::fprintf (stderr, "%s: %g after loading, %g after saving and loading again\n",
                          processor.getParameters()[i]->getName (100).toRawUTF8(), (double) loaded[i], (double) reloaded[i]);
            std::abort();
        }

    return 0;
}
