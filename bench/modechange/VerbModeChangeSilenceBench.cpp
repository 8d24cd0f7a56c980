// Lumidra Verb: a mode change's silence on the wet path, offline against real time (see
// ModeChangeSilenceBench.h).

#include "framework/embedded/EmbeddedResources.h"
#include "verb/processor/CorvanePluginProcessor.h"

#include "modechange/ModeChangeSilenceBench.h"

#include <VerbBinaryData.h>

int main (int argc, char** argv)
{
    return lumidra::bench::runModeChangeSilenceBench<CorvanePluginProcessor> (argc, argv, "Lumidra Verb", "reverbMode", []
    {
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
    });
}
