// Lumidra Delay's render-equality table: every mode at every block size and rate against the
// render at 1024 samples. Argument: the render's length in seconds (default 4).

#include "delay/processor/CorvanePluginProcessor.h"
#include "framework/embedded/EmbeddedResources.h"

#include "RenderEqualityTable.h"

#include <DelayBinaryData.h>

int main (int argc, char** argv)
{
    return lumidra::equality::runRenderEqualityBench<CorvanePluginProcessor> (argc, argv, "Lumidra Delay", "delayMode", []
    {
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData));
    });
}
