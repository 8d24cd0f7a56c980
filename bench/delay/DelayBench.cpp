// CPU cost of the whole Lumidra Delay processor, per mode and host block size, at 48 kHz, with
// the host's transport at 120 BPM and the default settings (a 1/8 note, feedback 40 %):
// process CPU seconds per second of stereo audio, the audio thread's time per block and
// allocations on the audio thread per block after warm-up.
//
//   delay_bench [seconds of audio per case, default 10]

#include "delay/CorvanePluginProcessor.h"
#include "framework/EmbeddedResources.h"

#include "ProcessorBench.h"

#include <DelayBinaryData.h>

#include <cstdlib>

namespace
{
struct Transport : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setIsPlaying (true);
        return info;
    }
};
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 10.0;

    juce::ScopedJuceInitialiser_GUI juce;
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData));

    std::printf ("Lumidra Delay, 48 kHz stereo, 120 BPM, %.0f s of noise per case\n", seconds);

    auto processor = std::make_unique<CorvanePluginProcessor>();
    juce::StringArray modeNames;
    for (const auto& mode : processor->modeManager->getModes())
        modeNames.add (mode.name);

    Transport transport;
    lumidra::bench::printProcessorTable (*processor, *processor->valueTreeState->getParameter ("delayMode"), modeNames,
                                         seconds, &transport);

    processor.reset();
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
