// Lumidra Delay: a mode change's silence on the wet path, offline against real time (see
// ModeChangeSilenceBench.h).

#include "framework/embedded/EmbeddedResources.h"
#include "delay/processor/CorvanePluginProcessor.h"

#include "modechange/ModeChangeSilenceBench.h"

#include <DelayBinaryData.h>

int main (int argc, char** argv)
{
    return lumidra::bench::runModeChangeSilenceBench<CorvanePluginProcessor> (argc, argv, "Lumidra Delay", "delayMode", []
    {
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData));
    });
}
