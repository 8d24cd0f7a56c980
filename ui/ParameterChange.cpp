/*
 * Widget helpers: an approximate equality for normalised values, and one entry point for user
 * parameter changes. A change goes through the undo manager when the reference leads to one, and
 * straight to the host otherwise.
 */
#include "ui/ParameterChange.h"

#include "framework/undo/ChangeParameterAction.h"
#include "framework/undo/TargetedUndoManagerReference.h"
#include "fx/core/ApproximatelyEqual.h"
#include "framework/undo/TargetedUndoManager.h"

namespace lumidra::ui
{

bool isSameValue (float a, float b) noexcept
{
    return qzfx::approximatelyEqual (a, b);
}

void changeParameter (juce::RangedAudioParameter& parameter, float newValue,
                      TargetedUndoManagerReference* reference, const juce::String& transactionName)
{
    auto* manager = reference != nullptr ? reference->getUndoManager() : nullptr;

    if (manager == nullptr)
    {
        parameter.setValueNotifyingHost (newValue);
        return;
    }

    // With an empty name, the action joins the transaction the caller already opened.
    if (transactionName.isNotEmpty())
        manager->beginNewTransaction (transactionName);

    // The old value is read now, at the time of the change, so an undo restores exactly what the
    // user saw before.
    manager->perform (new ChangeParameterAction (manager->processor, parameter.getParameterIndex(),
                                                 parameter.getValue(), newValue));
}

} // namespace lumidra::ui
