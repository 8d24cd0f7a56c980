#pragma once

// The editor a Standalone application should show, drawn in the test's own process: what the
// screenshot is compared with. Message thread.

#include "framework/embedded/EmbeddedResources.h"
#include "ui/SpriteTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace lumidra::test
{

/** The plug-in's editor as a fresh user first sees it (no first-run flag, no UI scale saved),
    with the plug-in's documents and images installed while it is drawn. */
juce::Image drawEditorForAFreshUser (const EmbeddedResources& documents, const SpriteTableRow* sprites,
                                     const std::function<std::unique_ptr<juce::AudioProcessor>()>& makeProcessor);

} // namespace lumidra::test
