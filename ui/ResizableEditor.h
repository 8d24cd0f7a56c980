#pragma once

#include "ui/TarmelAudioProcessorEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

/** The editor the host receives: owns a plug-in editor of fixed design size and shows it scaled,
    either at the UI size chosen on the credit screen ("uiScale" in percent, 50 to 150, stored
    values above clamped) or, for a stored value below 1, freely resizable with a corner handle
    at the design's aspect ratio (never below a quarter of the design size). Answers the host's
    question which parameter lies under the mouse. Message thread only. */
class ResizableEditorBase : public juce::AudioProcessorEditor,
                            public juce::ChangeListener,
                            public juce::ComponentListener
{
public:
    static constexpr float minimumFreeScale = 0.25f;

    ~ResizableEditorBase() override;

    /** Applies the stored "uiScale" (100 when absent). */
    void applyUiScale();

    void paint (juce::Graphics&) override {}
    void resized() override;
    int getControlParameterIndex (juce::Component&) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    /** Has a resizer corner (free resizing). */
    bool hasResizerCorner() const noexcept                { return resizableCorner != nullptr; }

    std::unique_ptr<TarmelAudioProcessorEditor> editor;
    juce::Rectangle<int> baseBounds;
    float scale = 1.0f;
    juce::ComponentBoundsConstrainer constrainer;

protected:
    ResizableEditorBase (juce::AudioProcessor& processor,
                         const std::function<std::unique_ptr<TarmelAudioProcessorEditor>()>& createEditor);

    static constexpr int settledRepaintDelayMs = 150;

private:
    void takeBaseSize();
    /** Repaints the whole window now and again after the window system has applied a resize. */
    void repaintWhenSettled();

    bool settledRepaintPending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizableEditorBase)
};

/** The wrapper for one plug-in's editor class. */
template <class EditorType>
class ResizableEditor : public ResizableEditorBase
{
public:
    template <class ProcessorType>
    explicit ResizableEditor (ProcessorType& processorToUse)
        : ResizableEditorBase (processorToUse, [&processorToUse] { return std::make_unique<EditorType> (processorToUse); })
    {
    }

    EditorType& getPluginEditor() const      { return static_cast<EditorType&> (*editor); }
};
