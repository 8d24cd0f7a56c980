#pragma once

// Each parameter's first change made as a host's audio thread makes it (on the rendering thread,
// between blocks): the first change after a preset was made current marks the preset modified,
// which must reach the message thread without an allocation on the rendering thread.

#include "support/RealtimeChange.h"

#include "framework/presets/PresetManager.h"
#include "framework/processor/TarmelAudioProcessor.h"

#include <gtest/gtest.h>

namespace lumidra::test
{

/** For every parameter in turn, the preset made current again (unmodified) on this thread, then
    the parameter moved on the rendering thread to the end of its range farthest from its value:
    nothing allocates there, in the change or in the blocks after it. The prepared processor's
    preset must end up marked modified at least minimumMarked times (by the parameters stored in
    presets), or the first change's path was never taken. */
inline void expectFirstChangeOfEveryParameterAllocatesNothing (TarmelAudioProcessor& processor, int minimumMarked)
{
    auto& presets = *processor.presetManager;
    int marked = 0;

    for (auto* parameter : processor.getParameters())
    {
        presets.setCurrentPresetWithoutChangingParameters (presets.getCurrentPreset().id, false);
        const auto target = parameter->getValue() < 0.5f ? 1.0f : 0.0f;
        const auto counted = countChangesOnRenderingThread (processor, { [parameter, target] { parameter->setValueNotifyingHost (target); } });

        const auto name = parameter->getName (64);
        EXPECT_EQ (counted.inChanges, 0) << name;
        EXPECT_EQ (counted.inBlocksAfter, 0) << name;
        marked += presets.isPresetModified() ? 1 : 0;
    }

    EXPECT_GE (marked, minimumMarked);
}

} // namespace lumidra::test
