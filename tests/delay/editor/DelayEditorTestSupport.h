#pragma once

// The delay's editor widgets and its whole editor on the real delay processor and images, inside
// the ui test harness (an X server for the windows, simulated mouse events, snapshots).

#include "UiTestSupport.h"

#include "delay/editor/CorvanePluginEditor.h"
#include "delay/processor/CorvanePluginProcessor.h"
#include "support/PluginEditorFixture.h"
#include "support/PluginResources.h"

#include <DelayBinaryData.h>
#include <DelayBinaryDataSpriteTable.h>

#include <gtest/gtest.h>

#include <memory>

namespace delaytest
{

using lumidra::test::findByName;

/** Installs the delay's documents and images for as long as it lives. */
struct DelayResources : lumidra::test::ScopedPluginResources
{
    DelayResources() : ScopedPluginResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData), DelayBinaryData::spriteTable) {}
};

/** The delay processor with an editor's undo history, for single widgets in a window. */
struct DelayWidgetFixture : public ::testing::Test
{
    DelayWidgetFixture()
    {
        processor = std::make_unique<CorvanePluginProcessor>();
        reference.setUndoManager (new TargetedUndoManager (processor.get()), true);
    }

    ~DelayWidgetFixture() override
    {
        reference.setUndoManager (nullptr, false);
    }

    TargetedUndoManager& undo()                 { return *reference.getUndoManager(); }
    juce::StringArray undoDescriptions()        { return undo().getUndoDescriptions(); }
    DelayModule& module()                       { return processor->delayModule; }

    DelayResources resources;
    std::unique_ptr<CorvanePluginProcessor> processor;
    TargetedUndoManagerReference reference;
    lumidra::test::TestWindow window { 1094, 425 };
};

/** Lumidra Delay and its editor as the host gets it. */
struct DelayEditorTest : public lumidra::test::PluginEditorFixture<CorvanePluginProcessor, CorvanePluginEditor>
{
    DelayEditorTest() : PluginEditorFixture (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData), DelayBinaryData::spriteTable) {}

    juce::StringArray undoDescriptions()        { return editor->undoManagerReference.getUndoManager()->getUndoDescriptions(); }
    DelayModule& module()                       { return processor->delayModule; }

    static void setPlain (juce::RangedAudioParameter* p, float value)   { p->setValueNotifyingHost (p->convertTo0to1 (value)); }
    static float normalised (juce::AudioProcessorParameter* p)          { return p->getValue(); }
};

} // namespace delaytest
