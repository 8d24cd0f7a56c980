#include "delay/editor/DelayModuleDisplay.h"

#include "delay/processor/CorvanePluginProcessor.h"
#include "framework/undo/ChangeParameterAction.h"
#include "framework/undo/TargetedUndoManager.h"
#include "framework/undo/TargetedUndoManagerReference.h"

DelayModuleDisplay::DelayModuleDisplay (TarmelAudioProcessor& processorToUse, TargetedUndoManagerReference* reference,
                                        ModeManager& manager, CorvanePluginProcessor& delay)
    : ModuleDisplay (processorToUse, reference, manager), delayProcessor (&delay)
{
}

DelayModuleDisplay::~DelayModuleDisplay()
{
    // The base stops listening only after this part is gone, while automation may still call.
    if (processor.globalEnableParam != nullptr)
        processor.globalEnableParam->removeListener (this);

    if (modeParameter != nullptr)
        modeParameter->removeListener (this);
}

void DelayModuleDisplay::modeChosen (int index)
{
    ModuleDisplay::modeChosen (index);

    static const juce::Identifier pingPongProperty ("pingpong");
    const auto& modes = modeManager.getModes();

    if (! juce::isPositiveAndBelow (index, modes.size()) || delayProcessor == nullptr)
        return;

    const auto* value = modes.getReference (index).properties.getVarPointer (pingPongProperty);
    auto* pingPong = delayProcessor->delayModule.delayPingPong;
    auto* manager = undoManagerReference != nullptr ? undoManagerReference->getUndoManager() : nullptr;

    if (value == nullptr || pingPong == nullptr || manager == nullptr)
        return;

    // A mode document may hold any number; the switch only takes 0 to 1.
    const auto newValue = juce::jlimit (0.0f, 1.0f, (float) value->operator double());
    const auto* asParameter = static_cast<juce::AudioProcessorParameter*> (pingPong);

    // No transaction and no gesture of its own: it joins the mode change's undo step.
    manager->perform (new ChangeParameterAction (manager->processor, pingPong->getParameterIndex(),
                                                 asParameter->getValue(), newValue));
}
