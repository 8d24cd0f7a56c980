#include "framework/undo/LoadPresetAction.h"

#include "framework/presets/PresetManager.h"
#include "framework/processor/TarmelAudioProcessor.h"
#include "framework/undo/UndoNotices.h"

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

    previousState = target->createStateXml (1);
}

LoadPresetAction::~LoadPresetAction() = default;

bool LoadPresetAction::perform (TarmelAudioProcessor* processor)
{
    auto* manager = processor->presetManager.get();

    if (manager == nullptr)
        return false;

    // A redo of a load whose preset has gone since is skipped, so that the steps after it stay
    // reachable; the first load of a missing preset fails (it throws) and records nothing.
    if (performed && manager->findPreset (newPresetId).id == 0)
    {
        UndoNotices::add ("The preset of this step has gone: the step was skipped.");
        return true;
    }

    manager->setCurrentPreset (newPresetId);
    performed = true;
    return true;
}

bool LoadPresetAction::undo (TarmelAudioProcessor* processor)
{
    auto* manager = processor->presetManager.get();

    if (manager == nullptr || previousState == nullptr)
        return false;

    // Checked first: a preset that has gone since must not leave the parameters restored and the
    // current preset unchanged. The step is skipped instead of refused: a refusal would stop the
    // history here for good, and every step before it would be out of reach.
    if (manager->findPreset (previousPresetId).id == 0)
    {
        UndoNotices::add ("The preset of this step has gone: the step was skipped.");
        return true;
    }

    if (manager->loadWithFade)
    {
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
