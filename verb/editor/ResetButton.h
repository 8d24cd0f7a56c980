#pragma once

#include "ui/ParameterRefresh.h"
#include "ui/SpriteButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The reverb editor's overload button: visible exactly while the algorithmic reverb's "mute"
    is on (it mutes itself when its output runs away); a click turns "mute" off, which lets the
    reverb run again. "mute" belongs to an internal node, so the click makes no host gesture and
    no undo step.

    Message thread only, except parameterValueChanged (any thread, the audio thread when the node
    mutes itself), which refreshes on the message thread. */
class ResetButton : public SpriteButton,
                    public juce::AudioProcessorParameter::Listener
{
public:
    ResetButton() = default;
    ~ResetButton() override;

    /** Binds the parameter (null unbinds) and shows the button exactly when it is on. `lock` is
        the lock the audio thread holds while it may mute the node (the processing lock). */
    void bind (juce::AudioProcessorParameter* parameterToUse, juce::CriticalSection* lock);

    void clicked() override;
    using juce::Button::clicked;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** Shown when the bound parameter is on, hidden otherwise. */
    void updateVisibility();

    juce::AudioProcessorParameter* parameter = nullptr;

private:
    juce::CriticalSection* processingLock = nullptr;
    ParameterRefresh refresh { [this] { updateVisibility(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResetButton)
};
