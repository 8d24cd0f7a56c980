#pragma once

// The delay's editor widgets and its whole editor on the real delay processor and images, inside
// the ui test harness (an X server for the windows, simulated mouse events, snapshots).

#include "UiTestSupport.h"

#include "delay/editor/CorvanePluginEditor.h"
#include "delay/processor/CorvanePluginProcessor.h"
#include "framework/EmbeddedResources.h"
#include "framework/SettingsFile.h"
#include "ui/GraphicsResource.h"
#include "ui/ResizableEditor.h"
#include "ui/SpriteTable.h"

#include <DelayBinaryData.h>
#include <DelayBinaryDataSpriteTable.h>

#include <gtest/gtest.h>

#include <memory>

namespace delaytest
{

using lumidra::test::findByName;

/** Installs the delay's documents and images for as long as it lives. */
struct DelayResources
{
    DelayResources()
    {
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData));
        lumidra::setSpriteTable (DelayBinaryData::spriteTable);
        GraphicsResource::deleteInstance();
    }

    ~DelayResources()
    {
        GraphicsResource::deleteInstance();
        lumidra::setSpriteTable (nullptr);
    }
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
struct DelayEditorTest : public ::testing::Test
{
    DelayEditorTest()
    {
        SettingsFile::getInstance()->removeValue ("uiScale");
        SettingsFile::getInstance()->setValue ("FirstRun", false);
        processor = std::make_unique<CorvanePluginProcessor>();
    }

    ~DelayEditorTest() override
    {
        closeEditor();
        processor.reset();
        SettingsFile::getInstance()->removeValue ("uiScale");
    }

    void openEditor()
    {
        wrapper.reset (dynamic_cast<ResizableEditorBase*> (processor->createEditor()));
        ASSERT_NE (wrapper, nullptr);
        editor = dynamic_cast<CorvanePluginEditor*> (wrapper->editor.get());
        ASSERT_NE (editor, nullptr);
    }

    void closeEditor()
    {
        editor = nullptr;
        wrapper.reset();
    }

    juce::StringArray undoDescriptions()        { return editor->undoManagerReference.getUndoManager()->getUndoDescriptions(); }
    DelayModule& module()                       { return processor->delayModule; }

    static void setPlain (juce::RangedAudioParameter* p, float value)   { p->setValueNotifyingHost (p->convertTo0to1 (value)); }
    static float normalised (juce::AudioProcessorParameter* p)          { return p->getValue(); }

    DelayResources resources;
    std::unique_ptr<CorvanePluginProcessor> processor;
    std::unique_ptr<ResizableEditorBase> wrapper;
    CorvanePluginEditor* editor = nullptr;
};

} // namespace delaytest
