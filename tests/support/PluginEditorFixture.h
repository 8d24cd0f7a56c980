#pragma once

// A plug-in processor with its resources, and its editor as the host gets it (in the resizable
// wrapper), past the first-run screen and at the default UI size. Message thread.

#include "framework/input/SettingsFile.h"
#include "support/PluginResources.h"
#include "ui/ResizableEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace lumidra::test
{

template <typename PluginProcessor, typename PluginEditor>
struct PluginEditorFixture : public ::testing::Test
{
    PluginEditorFixture (const EmbeddedResources& documents, const SpriteTableRow* sprites) : resources (documents, sprites)
    {
        SettingsFile::getInstance()->removeValue ("uiScale");
        SettingsFile::getInstance()->setValue ("FirstRun", false);
        processor = std::make_unique<PluginProcessor>();
    }

    ~PluginEditorFixture() override
    {
        closeEditor();
        processor.reset();
        SettingsFile::getInstance()->removeValue ("uiScale");
    }

    void openEditor()
    {
        wrapper.reset (dynamic_cast<ResizableEditorBase*> (processor->createEditor()));
        ASSERT_NE (wrapper, nullptr);
        editor = dynamic_cast<PluginEditor*> (wrapper->editor.get());
        ASSERT_NE (editor, nullptr);
    }

    void closeEditor()
    {
        editor = nullptr;
        wrapper.reset();
    }

    ScopedPluginResources resources;
    std::unique_ptr<PluginProcessor> processor;
    std::unique_ptr<ResizableEditorBase> wrapper;
    PluginEditor* editor = nullptr;
};

} // namespace lumidra::test
