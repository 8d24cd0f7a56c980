// Lumidra Delay: every automatable parameter changed on the rendering thread between 128-sample
// blocks at 48 kHz (see AutomationBench.h for the columns).
//
//   delay_automation_bench [--immediate]   (--immediate: the mode loads at once, without the fade)

#include "delay/CorvanePluginProcessor.h"
#include "framework/EmbeddedResources.h"

#include "AutomationBench.h"

#include <DelayBinaryData.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData));

    auto processor = std::make_unique<CorvanePluginProcessor>();
    const auto immediate = lumidra::bench::immediateModeLoads (argc, argv);
    processor->modeManager->loadWithFade = ! immediate;

    std::printf ("Lumidra Delay, 48 kHz, 128-sample blocks, changes on the rendering thread%s\n\n",
                 immediate ? ", modes loaded at once (no fade)" : "");

    {
        lumidra::bench::AutomationBench bench (*processor);
        bench.run ("delayMode");
    }

    processor.reset();
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
