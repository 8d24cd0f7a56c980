#pragma once

// The delay's editor widgets on the real delay processor, its images and an editor's undo
// history, inside a window of the ui test harness.

#include "UiTestSupport.h"

#include "delay/CorvanePluginProcessor.h"
#include "framework/EmbeddedResources.h"
#include "ui/GraphicsResource.h"
#include "ui/SpriteTable.h"

#include <DelayBinaryData.h>
#include <DelayBinaryDataSpriteTable.h>

#include <gtest/gtest.h>

#include <memory>

namespace delaytest
{

struct DelayWidgetFixture : public ::testing::Test
{
    DelayWidgetFixture()
    {
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData));
        lumidra::setSpriteTable (DelayBinaryData::spriteTable);
        GraphicsResource::deleteInstance();
        processor = std::make_unique<CorvanePluginProcessor>();
        reference.setUndoManager (new TargetedUndoManager (processor.get()), true);
    }

    ~DelayWidgetFixture() override
    {
        reference.setUndoManager (nullptr, false);
        GraphicsResource::deleteInstance();
        lumidra::setSpriteTable (nullptr);
    }

    TargetedUndoManager& undo()                 { return *reference.getUndoManager(); }
    juce::StringArray undoDescriptions()        { return undo().getUndoDescriptions(); }
    DelayModule& module()                       { return processor->delayModule; }

    std::unique_ptr<CorvanePluginProcessor> processor;
    TargetedUndoManagerReference reference;
    lumidra::test::TestWindow window { 1094, 425 };
};

} // namespace delaytest
