// Lumidra Verb's Standalone application, started as a user would start it on a fresh account (a
// temporary home) on an X server of its own: a screenshot of the screen must hold the whole
// editor (found by the hidden pixel in its background's corner, then compared with the editor
// drawn in this process), and the application writes nothing to its error output.

#include "framework/EmbeddedResources.h"
#include "framework/SettingsFile.h"
#include "ui/GraphicsResource.h"
#include "ui/ResizableEditor.h"
#include "ui/SpriteTable.h"
#include "verb/processor/CorvanePluginProcessor.h"

#include "support/TestSupport.h"
#include "support/standalone/StandaloneHarness.h"

#include "../../../tools/imagegen/DensityMark.h"

#include <VerbBinaryData.h>
#include <VerbBinaryDataSpriteTable.h>

#include <gtest/gtest.h>

namespace
{
/** The reverb editor as this process draws it, as a fresh user first sees it. */
juce::Image referenceEditor()
{
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
    lumidra::setSpriteTable (VerbBinaryData::spriteTable);
    GraphicsResource::deleteInstance();
    SettingsFile::getInstance()->removeValue ("FirstRun");
    SettingsFile::getInstance()->removeValue ("uiScale");

    juce::Image image;

    {
        CorvanePluginProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }

    GraphicsResource::deleteInstance();
    lumidra::setEmbeddedResources ({});
    lumidra::setSpriteTable (nullptr);
    return image;
}
} // namespace

TEST (VerbStandalone, StartsOnAFreshAccountShowingTheWholeEditorWithACleanErrorOutput)
{
    const juce::File executable (LUMIDRA_VERB_STANDALONE);
    ASSERT_TRUE (executable.existsAsFile()) << executable.getFullPathName();

    const auto reference = referenceEditor();
    ASSERT_EQ (reference.getWidth(), 1094);

    const auto run = lumidra::test::runStandalone (executable, reference, lumidra::images::densityMark[0], "verb");
    lumidra::test::expectWholeEditorShown (run, reference);
}
