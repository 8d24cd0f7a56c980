/*
 * Records at construction what undoing a preset load needs: the earlier preset id, its modified
 * flag and the whole parameter state as XML. Perform switches presets through the target's
 * PresetManager, and undo restores that snapshot.
 */
#include "framework/LoadPresetAction.h"

#include "framework/PresetManager.h"
#include "framework/TarmelAudioProcessor.h"

LoadPresetAction::LoadPresetAction (TarmelAudioProcessor* targetToUse, int newPresetIdToUse)
    : TargetedUndoableAction (targetToUse), newPresetId (newPresetIdToUse)
{
    if (target == nullptr)
        return;

    if (auto* manager = target->presetManager.get())
    {
        previousPresetId = manager->getCurrentPreset().id;
        previousModified = manager->isPresetModified();
    }

    // Written with the same argument 1 that undo later passes to loadStateXml.
    previousState = target->createStateXml (1);
}

LoadPresetAction::~LoadPresetAction() = default;

bool LoadPresetAction::perform (TarmelAudioProcessor* processor)
{
    auto* manager = processor->presetManager.get();

    if (manager == nullptr)
        return false;

    manager->setCurrentPreset (newPresetId);
    return true;
}

bool LoadPresetAction::undo (TarmelAudioProcessor* processor)
{
    auto* manager = processor->presetManager.get();

    if (manager == nullptr || previousState == nullptr)
        return false;

    // Checked first: a preset that has gone since must not leave the parameters restored and the
    // current preset unchanged.
    if (manager->findPreset (previousPresetId).id == 0)
        throw PresetException ("Invalid preset id");

    if (manager->loadWithFade)
    {
        // With fading on, the load runs later from a queued callback. The state is copied into a
        // shared pointer so it outlives this action, and the weak reference makes the callback do
        // nothing if the processor has gone.
        processor->enqueueStateChangeWithFade ([weak = juce::WeakReference<TarmelAudioProcessor> (processor),
                                                state = std::make_shared<juce::XmlElement> (*previousState)]
        {
            if (auto* p = weak.get())
                p->loadStateXml (*state, 1);
        });
    }
    else
    {
        processor->loadStateXml (*previousState, 1);
    }

    manager->setCurrentPresetWithoutChangingParameters (previousPresetId, previousModified);
    return true;
}
