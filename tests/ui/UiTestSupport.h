#pragma once

// The editor test harness: a real on-screen window on the X server (without DISPLAY, as tools/test.sh
// runs them, each test program starts a private Xvfb), mouse and key events
// sent through the window's peer as the X server would, and snapshots.

#include "framework/processor/TarmelAudioProcessor.h"
#include "framework/undo/TargetedUndoManagerReference.h"
#include "framework/undo/TargetedUndoManager.h"
#include "ui/TarmelAudioProcessorEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "ImageFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace lumidra::test
{

/** A window holding the components under test, with a clock for the events sent to it. */
class TestWindow : public juce::Component
{
public:
    explicit TestWindow (int width = 600, int height = 400);
    ~TestWindow() override;

    /** Opaque: painted when a test lets the message loop run while it is on screen. */
    void paint (juce::Graphics& g) override     { g.fillAll (juce::Colours::black); }

    /** The point in window coordinates of a position inside a child (default: its centre). */
    juce::Point<float> pointIn (juce::Component& target, juce::Point<float> local) const;
    juce::Point<float> centreOf (juce::Component& target) const;

    void move (juce::Point<float> position, juce::ModifierKeys mods = {});
    void press (juce::Point<float> position, juce::ModifierKeys mods = {});
    void drag (juce::Point<float> position, juce::ModifierKeys mods = {});
    void release (juce::Point<float> position, juce::ModifierKeys mods = {});
    /** Press and release at one point (modifiers without mouse buttons). */
    void click (juce::Point<float> position, juce::ModifierKeys mods = {});
    void doubleClick (juce::Point<float> position);
    /** Press at `from`, move in `steps` even steps to `to`, release there. */
    void dragFromTo (juce::Point<float> from, juce::Point<float> to, int steps = 4, juce::ModifierKeys mods = {});
    /** Moves the pointer off every child. */
    void leave();
    /** One mouse-wheel notch at a point (deltaY > 0 turns up), 30 ms after the previous event. */
    void wheel (juce::Point<float> position, float deltaY = 0.1f);

    /** Key presses through the peer, to the focused component. */
    void type (const juce::String& text);
    void pressKey (const juce::KeyPress& key);

    /** Lets the event clock run on (for double-click detection). */
    void advanceClock (int milliseconds)        { clockMs += milliseconds; }

private:
    void send (juce::Point<float> position, juce::ModifierKeys mods);

    juce::int64 clockMs = 0;
};

/** The component drawn at the given scale (2 picks the "@2x" images). */
juce::Image snapshot (juce::Component& component, float scale = 1.0f);

/** Number of pixels of exactly this colour. */
int countPixels (const juce::Image& image, juce::Colour colour);

/** The give-up of a wait for a state the test knows will come (a fade's end, a posted update, a
    rescan's delivery): long enough that only a fault reaches it, never a slow run (sanitizers,
    every test side by side on a loaded machine). */
constexpr int waitGiveUpMs = 30000;

/** Runs the message loop until every message posted to it before the call has been delivered
    (async updates, posted clicks, change messages, callAsync), in the order they were posted: a
    check after it sees what those messages did however slowly a busy machine runs the loop.
    Messages they post in turn, and timers, may run later. False if the loop did not get there
    within a minute. Message thread only. */
bool runPostedMessages();

/** Counts the repaints a component asks for once installed: its own repaint() calls and those of
    a resize while it shows (repaints of its parent and exposes from the X server are not its
    own). The component draws as before. Installed as the component's cached image, which owns
    it: valid while the component lives and keeps it. Message thread only. */
struct RepaintRequests : public juce::CachedComponentImage
{
    explicit RepaintRequests (juce::Component& c) : owner (c) {}

    void paint (juce::Graphics& g) override                        { owner.paintEntireComponent (g, false); }
    bool invalidateAll() override                                  { ++count; return true; }
    bool invalidate (const juce::Rectangle<int>&) override         { ++count; return true; }
    void releaseResources() override                               {}

    juce::Component& owner;
    int count = 0;
};

/** Installs a RepaintRequests on the component (replacing any cached image it had), at 0. */
RepaintRequests& countRepaintRequests (juce::Component& component);

/** A processor for the widgets: "globalEnable", a 0-500 ms "time", an on/off "toggle", a decibel
    "input_gain", and a level meter node in its graph. */
class WidgetTestProcessor : public TarmelAudioProcessor
{
public:
    WidgetTestProcessor();
    ~WidgetTestProcessor() override;

    const juce::String getName() const override                  { return "Lumidra Widget Test"; }
    juce::AudioProcessorEditor* createEditor() override          { return nullptr; }
    void createParameterLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void buildGraph() override;

    juce::RangedAudioParameter* parameter (const juce::String& id) const;

    juce::RangedAudioParameter* time = nullptr;
    juce::RangedAudioParameter* toggle = nullptr;
    juce::RangedAudioParameter* gain = nullptr;
};

/** The base editor with empty plug-in hooks. */
class BareEditor : public TarmelAudioProcessorEditor
{
public:
    using TarmelAudioProcessorEditor::TarmelAudioProcessorEditor;

    void initUI_pregen() override {}
    void initModuleDisplay() override {}
    void initUI_postgen() override {}
};

/** A processor with its editor's undo history, as the base editor makes them. */
struct UndoFixture
{
    UndoFixture();

    TargetedUndoManager& undo()            { return *reference.getUndoManager(); }
    /** Names of the transactions that can be undone, oldest first. */
    juce::StringArray undoDescriptions();

    std::unique_ptr<WidgetTestProcessor> processor;
    TargetedUndoManagerReference reference;
};

/** Installs small test images as the embedded resources, with their sprite table, for as long as
    it lives (the GraphicsResource index is rebuilt on both ends). Frame (c, r) of a grid is
    filled with ImageFixture::cellColour (c, r), edges aside:
    - "button": 1 x 6 frames of 10 x 8 (and @2x);
    - "big-knob": 32 x 4 frames of 4 x 4 (and @2x);
    - "meter": 1 x 128 frames of 5 x 2;
    - "wide": 32 x 4 over 1024 x 256;
    - "value-editor": 40 x 20, white;
    - "tip": 30 x 10 green, its @2x 60 x 20 blue. */
struct WidgetImages
{
    WidgetImages();
    ~WidgetImages();

    ImageFixture fixture;
};

/** The component of that name below root (root itself included), or null. */
inline juce::Component* findByName (juce::Component& root, const juce::String& name)
{
    if (root.getName() == name)
        return &root;

    for (auto* child : root.getChildren())
        if (auto* found = findByName (*child, name))
            return found;

    return nullptr;
}

/** What a lookup found, where the test cannot go on without it: when it found nothing, a test
    failure naming what was missing, and the test ends there (GoogleTest reports the exception)
    where a dereference would have crashed the whole test program. */
template <typename T>
T& found (T* lookedUp, const juce::String& what)
{
    if (lookedUp == nullptr)
    {
        ADD_FAILURE() << "not found: " << what;
        throw std::runtime_error (("not found: " + what).toStdString());
    }

    return *lookedUp;
}

/** The colour at the centre of frame (column, row) of a grid image. */
inline juce::Colour frameColour (int column, int row)    { return ImageFixture::cellColour (column, row); }

} // namespace lumidra::test
