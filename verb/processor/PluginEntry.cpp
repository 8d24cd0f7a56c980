// The plug-in's entry point: JUCE's wrappers call it to create each instance. The plug-in's own
// resources (the mode archive and its pad, the editor images and fonts) and its sprite table are
// installed first, since the processor reads its mode list while it is constructed. The new
// processor is announced to a format layer of ours that may wait for it (the LV2 entry layer).

#include "framework/embedded/EmbeddedResources.h"
#include "framework/hosts/CreatedProcessorCapture.h"
#include "ui/SpriteTable.h"
#include "verb/processor/CorvanePluginProcessor.h"

#include <VerbBinaryData.h>
#include <VerbBinaryDataSpriteTable.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
    lumidra::setSpriteTable (VerbBinaryData::spriteTable);
    auto* processor = new CorvanePluginProcessor();
    lumidra::CreatedProcessorCapture::announce (*processor);
    return processor;
}
