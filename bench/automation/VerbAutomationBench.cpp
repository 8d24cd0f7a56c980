// Lumidra Verb: every automatable parameter changed on the rendering thread between 128-sample
// blocks at 48 kHz (see AutomationBench.h for the columns).
//
//   verb_automation_bench [--immediate]   (--immediate: the mode loads at once, without the fade)

#include "verb/processor/CorvanePluginProcessor.h"
#include "framework/embedded/EmbeddedResources.h"

#include "AutomationBench.h"

#include <VerbBinaryData.h>

int main (int argc, char** argv)
{
    return lumidra::bench::runAutomationBench<CorvanePluginProcessor> (argc, argv, "Lumidra Verb", "reverbMode", []
    {
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
    });
}
