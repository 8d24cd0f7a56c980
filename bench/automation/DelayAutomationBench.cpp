// Lumidra Delay: every automatable parameter changed on the rendering thread between 128-sample
// blocks at 48 kHz (see AutomationBench.h for the columns).
//
//   delay_automation_bench [--immediate]   (--immediate: the mode loads at once, without the fade)

#include "delay/processor/CorvanePluginProcessor.h"
#include "framework/embedded/EmbeddedResources.h"

#include "AutomationBench.h"

#include <DelayBinaryData.h>

int main (int argc, char** argv)
{
    return lumidra::bench::runAutomationBench<CorvanePluginProcessor> (argc, argv, "Lumidra Delay", "delayMode", []
    {
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData));
    });
}
