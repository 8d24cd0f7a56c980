/*
 * Gathers the headers the reverb editor tests share and defines their fixture, which builds the
 * processor and its editor through PluginEditorFixture with the Verb plug-in's embedded resources
 * and sprite table.
 */
#pragma once

#include "UiTestSupport.h"

#include "framework/input/SettingsFile.h"
#include "fx/reverb/AlgorithmicReverb.h"
#include "support/PluginEditorFixture.h"
#include "support/TestSupport.h"
#include "ui/GraphicsResource.h"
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
struct ReverbEditorTest : public PluginEditorFixture<CorvanePluginProcessor, CorvanePluginEditor>
{
    ReverbEditorTest() : PluginEditorFixture (LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData), VerbBinaryData::spriteTable) {}

    // Goes through setValueNotifyingHost, so the editor and the host hear the change exactly as
    // they would from host automation.
    void setParameter (juce::AudioProcessorParameter* parameter, float value)
    {
        parameter->setValueNotifyingHost (value);
    }
};

} // namespace lumidra::test
