#include "ui/WheelGesture.h"

#include "framework/undo/TargetedUndoManager.h"
#include "framework/undo/TargetedUndoManagerReference.h"
#include "ui/ParameterChange.h"

#include <utility>

WheelGesture::~WheelGesture()
{
    end();
}

const juce::UndoableAction* WheelGesture::newestAction (TargetedUndoManagerReference* reference)
{
    auto* manager = reference != nullptr ? reference->getUndoManager() : nullptr;

    if (manager == nullptr)
        return nullptr;

    juce::Array<const juce::UndoableAction*> actions;
    manager->getActionsInCurrentTransaction (actions);
    return actions.getLast();
}

bool WheelGesture::continues (const juce::RangedAudioParameter& p, TargetedUndoManagerReference* reference) const
{
    if (parameter != &p || clock() - lastNotchMs >= timeoutMs)
        return false;

    // Something else changed the value (automation, an undo): the next notch starts afresh.
    if (! lumidra::ui::isSameValue (p.getValue(), lastValue))
        return false;

    // With a history, the notch joins the transaction only while the wheel's action is still the
    // newest one of the open transaction; after another control's step or an undo it would land
    // in someone else's transaction.
    if (reference == nullptr || reference->getUndoManager() == nullptr)
        return true;

    return lastAction != nullptr && newestAction (reference) == lastAction;
}

void WheelGesture::open (juce::RangedAudioParameter& p)
{
    end();
    parameter = &p;
    lastAction = nullptr;
}

void WheelGesture::notched (TargetedUndoManagerReference* reference)
{
    if (parameter == nullptr)
        return;

    lastNotchMs = clock();
    lastValue = parameter->getValue();
    lastAction = newestAction (reference);
    startTimer ((int) timeoutMs);
}

void WheelGesture::end()
{
    stopTimer();

    if (auto* p = std::exchange (parameter, nullptr))
        p->endChangeGesture();
}
