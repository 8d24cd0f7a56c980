#pragma once

#include "UiTestSupport.h"

#include "framework/EmbeddedResources.h"
#include "framework/SettingsFile.h"
#include "fx/AlgorithmicReverb.h"
#include "support/TestSupport.h"
#include "ui/GraphicsResource.h"
#include "ui/ResizableEditor.h"
#include "ui/SpriteTable.h"
#include "verb/editor/CorvanePluginEditor.h"
#include "verb/processor/CorvanePluginProcessor.h"

#include <VerbBinaryData.h>
#include <VerbBinaryDataSpriteTable.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace lumidra::test
{

/** Lumidra Verb with its real resources, and its editor as the host gets it. */
struct ReverbEditorTest : public ::testing::Test
{
    ReverbEditorTest()
    {
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData));
        lumidra::setSpriteTable (VerbBinaryData::spriteTable);
        GraphicsResource::deleteInstance();
        SettingsFile::getInstance()->removeValue ("uiScale");
        SettingsFile::getInstance()->setValue ("FirstRun", false);
        processor = std::make_unique<CorvanePluginProcessor>();
    }

    ~ReverbEditorTest() override
    {
        closeEditor();
        processor.reset();
        SettingsFile::getInstance()->removeValue ("uiScale");
        GraphicsResource::deleteInstance();
        lumidra::setEmbeddedResources ({});
        lumidra::setSpriteTable (nullptr);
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

    void setParameter (juce::AudioProcessorParameter* parameter, float value)
    {
        parameter->setValueNotifyingHost (value);
    }

    std::unique_ptr<CorvanePluginProcessor> processor;
    std::unique_ptr<ResizableEditorBase> wrapper;
    CorvanePluginEditor* editor = nullptr;
};

} // namespace lumidra::test
