// The plug-in's entry point: the format wrappers call it for every new instance.

#include "verb/CorvanePluginProcessor.h"
#include "framework/EmbeddedResources.h"

#include <VerbBinaryData.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The processor reads its mode list from the embedded archive while it is constructed.
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
    return new CorvanePluginProcessor();
}
