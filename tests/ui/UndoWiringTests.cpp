// The editor's own undo history: made by the base editor, handed owned to its reference, one per
// editor, acting on that editor's processor.

#include "UiTestSupport.h"

#include "framework/undo/ChangeParameterAction.h"
#include "ui/TarmelAudioProcessorEditor.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;

namespace
{
// Counts the change messages that reach it, so a test can tell how many messages the reference's
// broadcaster delivered and whether one change was sent twice.
struct CountingListener : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override    { ++count; }
    int count = 0;
};

/** An action of a given size, to fill the history. */
struct SizedAction : public juce::UndoableAction
{
    // Perform and undo do nothing and succeed, so the only thing it brings to the history is the
    // size it reports, which drives trimming in the size test.
    explicit SizedAction (int unitsToUse) : units (unitsToUse) {}
    bool perform() override             { return true; }
    bool undo() override                { return true; }
    int getSizeInUnits() override       { return units; }
    int units;
};
} // namespace

TEST (UndoWiring, EachEditorOwnsAFreshHistoryOnItsOwnProcessor)
{
    WidgetTestProcessor first, second;
    auto editorA = std::make_unique<BareEditor> (first);
    BareEditor editorB (second);

    auto* undoA = editorA->undoManagerReference.getUndoManager();
    auto* undoB = editorB.undoManagerReference.getUndoManager();
    ASSERT_NE (undoA, nullptr);
    ASSERT_NE (undoB, nullptr);
    EXPECT_NE (undoA, undoB);
    EXPECT_EQ (undoA->processor, &first);
    EXPECT_EQ (undoB->processor, &second);
    EXPECT_FALSE (undoA->canUndo());
    EXPECT_FALSE (undoA->canRedo());

    undoA->beginNewTransaction ("Slider change Pre Delay");
    // The action is given the parameter's current value as the old one and 0.5 as the new one, and
    // it acts on the processor held by undoA.
    undoA->perform (new ChangeParameterAction (undoA->processor, first.time->getParameterIndex(), first.time->getValue(), 0.5f));
    EXPECT_FLOAT_EQ (first.time->getValue(), 0.5f);
    // The second processor's time still reads 0.04, so the action reached only the processor of
    // the history it was performed on.
    EXPECT_FLOAT_EQ (second.time->getValue(), 0.04f);
    EXPECT_TRUE (undoA->canUndo());
    EXPECT_FALSE (undoB->canUndo());

    // Closing and reopening starts an empty history; the processor keeps its state.
    editorA.reset();
    // A new editor on the same processor makes a new, empty history, while the parameter keeps the
    // 0.5 set through the old one.
    BareEditor reopened (first);
    EXPECT_FALSE (reopened.undoManagerReference.getUndoManager()->canUndo());
    EXPECT_FLOAT_EQ (first.time->getValue(), 0.5f);

    EXPECT_EQ (reopened.getWidth(), 1094);
    EXPECT_EQ (reopened.getHeight(), 425);
    EXPECT_EQ (&reopened.getLookAndFeel(), &reopened.lookAndFeel);
}

TEST (UndoWiring, ReplacingTheManagerTellsTheReferencesListenersLater)
{
    WidgetTestProcessor processor;
    BareEditor editor (processor);
    CountingListener listener;
    editor.undoManagerReference.addChangeListener (&listener);

    // Replacing the manager notifies the reference's listeners asynchronously: the count is still
    // 0 right after the call and becomes 1 only once the message loop runs.
    editor.initUndoManager();
    EXPECT_EQ (listener.count, 0);
    runMessageLoopUntil ([&] { return listener.count > 0; }, waitGiveUpMs);
    EXPECT_EQ (listener.count, 1);

    // Every change of the manager reaches them, once per change message.
    auto& undo = *editor.undoManagerReference.getUndoManager();
    undo.beginNewTransaction ("x");
    undo.perform (new SizedAction (1));
    // Waits for the message from the perform, then drains everything already posted, so a
    // duplicate message for the same change would show as a count of 3.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return listener.count == 2; }, waitGiveUpMs));
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (listener.count, 2) << "a second message for the same change";

    // The listener is declared after the editor and is destroyed before it, so it must leave the
    // reference's listener list first.
    editor.undoManagerReference.removeChangeListener (&listener);
}

TEST (UndoWiring, KeepsAMillionUnitsAndAtLeastTwoHundredTransactions)
{
    WidgetTestProcessor processor;

    // Worked cases: 300 x 4000 is 1,200,000 units, and 250 x 4000 fits exactly in 1,000,000. At
    // 10000 each the unit limit alone would keep 100, but at least 200 transactions are kept. 300
    // x 100 is 30,000 units, so all 300 stay.
    struct Case { int transactions; int unitsEach; int kept; };
    const Case cases[] = {
        { 300, 4000, 250 },     // trimmed to 1,000,000 units
        { 300, 10000, 200 },    // never below 200 transactions
        { 300, 100, 300 },      // 30,000 units: nothing dropped
    };

    for (const auto& c : cases)
    {
        // A fresh editor for each case, so each one starts on an empty history over the same
        // processor.
        BareEditor editor (processor);
        auto& undo = *editor.undoManagerReference.getUndoManager();

        for (int i = 0; i < c.transactions; ++i)
        {
            undo.beginNewTransaction ("t" + juce::String (i));
            undo.perform (new SizedAction (c.unitsEach));
        }

        EXPECT_EQ (undo.getUndoDescriptions().size(), c.kept) << c.unitsEach << " units each";
    }
}
