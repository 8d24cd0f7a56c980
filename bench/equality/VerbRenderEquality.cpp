// Lumidra Verb's render-equality table: every mode at every block size and rate against the
// render at 1024 samples. Argument: the render's length in seconds (default 4).

#include "framework/embedded/EmbeddedResources.h"
#include "verb/processor/CorvanePluginProcessor.h"

#include "RenderEqualityTable.h"

#include <VerbBinaryData.h>

int main (int argc, char** argv)
{
    return lumidra::equality::runRenderEqualityBench<CorvanePluginProcessor> (argc, argv, "Lumidra Verb", "reverbMode", []
    {
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
    });
}
