#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class TargetedUndoManagerReference;

namespace lumidra::ui
{

/** The widgets' approximate equality for normalised values (smallest normal float absolute,
    1.1920929e-7 relative; values that are not finite only equal themselves). */
bool isSameValue (float a, float b) noexcept;

/** Sets a parameter to a normalised value as a user change, on the message thread. With an undo
    manager behind the reference: a new transaction of that name (when the name is not empty)
    and a ChangeParameterAction for the manager's processor. Without one: setValueNotifyingHost.
    No host gesture is sent here. */
void changeParameter (juce::RangedAudioParameter& parameter, float newValue,
                      TargetedUndoManagerReference* reference, const juce::String& transactionName);

} // namespace lumidra::ui
