/*
 * Draws the plug-in's editor inside the test's own process, as a first-time user sees it, to give
 * the image that standalone screenshots are compared with.
 */
#include "ReferenceEditor.h"

#include "framework/input/SettingsFile.h"
#include "support/PluginResources.h"

namespace lumidra::test
{

juce::Image drawEditorForAFreshUser (const EmbeddedResources& documents, const SpriteTableRow* sprites,
                                     const std::function<std::unique_ptr<juce::AudioProcessor>()>& makeProcessor)
{
    // resources lives until the function returns, so the documents and sprites stay installed
    // until the snapshot has been taken.
    const ScopedPluginResources resources (documents, sprites);
    SettingsFile::getInstance()->removeValue ("FirstRun");
    SettingsFile::getInstance()->removeValue ("uiScale");

    auto processor = makeProcessor();
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
}

} // namespace lumidra::test
