// CPU cost of the whole Lumidra Verb processor, per mode and host block size, at 48 kHz:
// process CPU seconds (every thread, the convolution workers included) per second of stereo
// audio, the audio thread's own time per block, and heap allocations on the audio thread per
// block after warm-up.
//
//   verb_bench [seconds of audio per case, default 10]

#include "framework/embedded/EmbeddedResources.h"
#include "verb/processor/CorvanePluginProcessor.h"

#include "ProcessorBench.h"

#include <VerbBinaryData.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 10.0;

    juce::ScopedJuceInitialiser_GUI juce;
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));

    std::printf ("Lumidra Verb, 48 kHz stereo, %.0f s of noise per case\n", seconds);

    auto processor = std::make_unique<CorvanePluginProcessor>();
    juce::StringArray modeNames;
    for (const auto& mode : processor->modeManager->getModes())
        modeNames.add (mode.name);

    lumidra::bench::printProcessorTable (*processor, *processor->valueTreeState->getParameter ("reverbMode"), modeNames, seconds);

    processor.reset();
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
