#pragma once

#include "ui/TarmelAudioProcessorEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

/** The editor the host receives: owns a plug-in editor of fixed design size and shows it scaled,
    either at the UI size chosen on the credit screen ("uiScale" in percent, 50 to 150, stored
    values above clamped) or, for a stored value below 1, freely resizable with a corner handle
    at the design's aspect ratio (never below a quarter of the design size). Answers the host's
    question which parameter lies under the mouse. Whatever asks for a size (the host, the window
    system, the Standalone's window, the corner), the editor keeps its aspect ratio and stays
    within its room on the screen (roomOnScreen). Message thread only. */
class ResizableEditorBase : public juce::AudioProcessorEditor,
                            public juce::ChangeListener,
                            public juce::ComponentListener
{
public:
    static constexpr float minimumFreeScale = 0.25f;

    /** The wrapper's constrainer. JUCE's keeps a fixed aspect ratio by taking the width from the
        height whenever a new size is relatively taller than the old, so a size imposed whole (a
        window resized by the window system or the host) could come out wider than asked and run
        off the screen. Here a size asked for in both directions gives the largest size of the
        kept aspect inside it, except while the corner is dragged (JUCE's rule, the corner follows
        the pointer); an edge dragged alone with the pointer leads. Either way the result never exceeds the room,
        and while the corner or one edge is dragged, nor the room from where the editor is to the
        screen's right and bottom edges, in each direction it grows that way: the corner and the
        edges stay on the screen, where they can be taken again. */
    class Constrainer : public juce::ComponentBoundsConstrainer
    {
    public:
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                          const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                          bool isStretchingBottom, bool isStretchingRight) override;
        void resizeStart() override     { dragging = true; }
        void resizeEnd() override       { dragging = false; }

        /** The largest size of the fixed aspect ratio inside the box, never below the minimum. */
        juce::Rectangle<int> fitInside (juce::Rectangle<int> box) const;

        /** The size the editor may take at most (the origin does not count); empty for no limit. */
        std::function<juce::Rectangle<int>()> room;
        /** The size the editor may take with its window where it is (the origin does not count),
            which a drag of its corner keeps to; empty for no limit. */
        std::function<juce::Rectangle<int>()> roomWhereItIs;
        /** Whether the pointer is dragged now (a window's border, which asks this constrainer
            without resizeStart); empty: the desktop's main mouse source. */
        std::function<bool()> pointerDragged;

    private:
        bool dragging = false;
    };

    ~ResizableEditorBase() override;

    /** Applies the stored "uiScale" (100 when absent); again whenever that setting changes. */
    void applyUiScale();

    void paint (juce::Graphics&) override {}
    void resized() override;
    int getControlParameterIndex (juce::Component&) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    /** The largest size the wrapper can take on the screen: the work area of its display (the
        editor's screenArea, as the UI sizes fit it) less what its window adds around it (title
        bar, borders, the window manager's frame, the Standalone's notice above it); empty
        while no screen is known. */
    juce::Rectangle<int> roomOnScreen() const;

    /** The largest size the wrapper can take with its window where it is: from its place on the
        screen to the right and bottom edges of the work area, less what its window adds to the
        right and below; empty while no screen is known or when it has no room there. */
    juce::Rectangle<int> roomWhereItIs() const;

    /** Has a resizer corner (free resizing). */
    bool hasResizerCorner() const noexcept                { return resizableCorner != nullptr; }

    std::unique_ptr<TarmelAudioProcessorEditor> editor;
    juce::Rectangle<int> baseBounds;
    float scale = 1.0f;
    Constrainer constrainer;

protected:
    ResizableEditorBase (juce::AudioProcessor& processor,
                         const std::function<std::unique_ptr<TarmelAudioProcessorEditor>()>& createEditor);

    static constexpr int settledRepaintDelayMs = 150;

private:
    void takeBaseSize();
    /** What lies around the wrapper inside its window's outer edge on the screen. */
    juce::BorderSize<int> aroundOnScreen() const;
    /** Repaints the whole window now and again after the window system has applied a resize. */
    void repaintWhenSettled();

    bool settledRepaintPending = false;
    /** The stored "uiScale" the editor last applied. */
    int uiScaleApplied = 0;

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
