// Undoable parameter changes and preset loads that carry their target processor, and the
// reference through which widgets reach an editor's undo manager.

#include "../presets/PresetTestProcessor.h"

#include "framework/undo/ChangeParameterAction.h"
#include "framework/undo/LoadPresetAction.h"
#include "framework/undo/TargetedUndoManagerReference.h"
#include "framework/undo/TargetedUndoManager.h"
#include "framework/undo/UndoNotices.h"

#include <gtest/gtest.h>

using namespace lumidra;
using namespace lumidra::test;

namespace
{
using P = PresetTestProcessor;

/** A widget drag: one transaction, many value changes. */
void drag (TargetedUndoManager& undo, P& processor, int index, std::initializer_list<float> values, const char* name = "drag")
{
    // Each value becomes its own ChangeParameterAction whose old value is read from the processor
    // just before it is performed, so a drag over 0.6, 0.7, 0.8 and 0.9 from 0.5 yields the pairs
    // 0.5→0.6, 0.6→0.7 and so on, all inside the one transaction named here.
    undo.beginNewTransaction (name);

    for (auto v : values)
        undo.perform (new ChangeParameterAction (undo.processor, index, processor.value (index), v));
}
} // namespace

// Builds a fresh preset processor and an undo manager aimed at it for every test, on top of the
// preset folders the base fixture prepares.
class TargetedUndoActions : public PresetFolders
{
protected:
    void SetUp() override
    {
        PresetFolders::SetUp();
        processor = std::make_unique<P>();
        // The manager is given the processor, and the tests pass undo->processor on to the actions
        // they create, so every recorded action targets this instance.
        undo = std::make_unique<TargetedUndoManager> (processor.get());
    }

    // The manager goes first, so its stored actions, which were built with the processor's
    // pointer, are gone before the processor is; the base fixture is torn down last, mirroring
    // SetUp.
    void TearDown() override
    {
        undo.reset();
        processor.reset();
        PresetFolders::TearDown();
    }

    // Returns 1 when perform accepted the load and 0 when it declined it; a load that fails
    // outright throws PresetException instead, as the test for an unknown id shows.
    int loadPreset (int id, const char* name = "load")
    {
        undo->beginNewTransaction (name);
        return undo->perform (new LoadPresetAction (undo->processor, id)) ? 1 : 0;
    }

    std::unique_ptr<P> processor;
    std::unique_ptr<TargetedUndoManager> undo;
};

//==============================================================================
TEST_F (TargetedUndoActions, ADragInOneTransactionIsOneStepAndTwoTransactionsAreTwo)
{
    // The level's initial value, 0.5 by the later expectations, which the second undo must bring
    // back.
    const float start = processor->value (P::level);

    drag (*undo, *processor, P::level, { 0.6f, 0.7f, 0.8f, 0.9f });
    EXPECT_FLOAT_EQ (processor->value (P::level), 0.9f);
    // Four consecutive changes of one parameter are folded into a single action, so the
    // transaction holds one entry.
    EXPECT_EQ (undo->getNumActionsInCurrentTransaction(), 1);

    // A second drag opens a new transaction, so the history now holds two steps: the first undo
    // returns to 0.9, the second to the start value.
    drag (*undo, *processor, P::level, { 0.2f, 0.1f });

    ASSERT_TRUE (undo->undo());
    EXPECT_FLOAT_EQ (processor->value (P::level), 0.9f);
    ASSERT_TRUE (undo->undo());
    EXPECT_FLOAT_EQ (processor->value (P::level), start);
    EXPECT_FALSE (undo->canUndo());

    // Redo reapplies the first transaction's merged action, landing on its last value, 0.9.
    ASSERT_TRUE (undo->redo());
    EXPECT_FLOAT_EQ (processor->value (P::level), 0.9f);
}

TEST_F (TargetedUndoActions, ChangesOfDifferentParametersInOneTransactionStaySeparateActions)
{
    // Level, then bright, then level again: the change of another parameter in between keeps the
    // two level changes from merging, which gives three actions.
    drag (*undo, *processor, P::level, { 0.7f });
    undo->perform (new ChangeParameterAction (processor.get(), P::bright, 0.0f, 1.0f));
    undo->perform (new ChangeParameterAction (processor.get(), P::level, 0.7f, 0.8f));
    EXPECT_EQ (undo->getNumActionsInCurrentTransaction(), 3);

    // Undoing the whole transaction rewinds all three actions, leaving level at its initial 0.5
    // and bright at 0.
    ASSERT_TRUE (undo->undo());
    EXPECT_FLOAT_EQ (processor->value (P::level), 0.5f);
    EXPECT_FLOAT_EQ (processor->value (P::bright), 0.0f);
}

TEST_F (TargetedUndoActions, ActionsWithoutATargetOrParameterRecordNothing)
{
    undo->beginNewTransaction ("nothing");
    // A null target, a null target for a load and an index past the parameter list are each
    // refused by perform, so nothing is recorded and no value moves.
    EXPECT_FALSE (undo->perform (new ChangeParameterAction (nullptr, P::level, 0.5f, 0.9f)));
    EXPECT_FALSE (undo->perform (new LoadPresetAction (nullptr, 1)));
    EXPECT_FALSE (undo->perform (new ChangeParameterAction (processor.get(), 999, 0.5f, 0.9f)));
    EXPECT_FALSE (undo->canUndo());
    EXPECT_FLOAT_EQ (processor->value (P::level), 0.5f);
}

TEST_F (TargetedUndoActions, ParameterChangesCountOneUnitSoTheHistoryLimitApplies)
{
    // A parameter change weighs 1 unit and a preset load 10; a load never merges, not even with
    // itself.
    ChangeParameterAction change (processor.get(), P::level, 0.5f, 0.6f);
    LoadPresetAction load (processor.get(), 1);
    EXPECT_EQ (change.getSizeInUnits(), 1);
    EXPECT_EQ (load.getSizeInUnits(), 10);
    EXPECT_EQ (load.createCoalescedAction (&load), nullptr);

    // A drag merges into one action of one unit; 300 drags hold 300 units.
    for (int i = 0; i < 300; ++i)
        drag (*undo, *processor, P::level, { 0.1f, 0.2f, (float) (i % 10) / 10.0f });

    // Each drag's three values merge into one action of one unit, so 300 drags cost exactly 300
    // units.
    EXPECT_EQ (undo->getNumberOfUnitsTakenUpByStoredCommands(), 300);

    // So a manager's unit limit trims a long history of knob moves (here 50 units, at least 20
    // transactions kept).
    juce::UndoManager small (50, 20);

    // Each transaction here holds one single-unit action, so 300 transactions reach 300 units; the
    // 50-unit limit trims the oldest until 50 remain, which is still above the 20-transaction
    // minimum.
    for (int i = 0; i < 300; ++i)
    {
        small.beginNewTransaction ("knob");
        small.perform (new ChangeParameterAction (processor.get(), P::level, processor->value (P::level), (float) (i % 10) / 10.0f));
    }

    int steps = 0;

    while (small.undo())
        ++steps;

    // 50 units at one unit per step leave exactly 50 undoable steps.
    EXPECT_EQ (steps, 50);
}

//==============================================================================
TEST_F (TargetedUndoActions, UndoingAPresetLoadRestoresParametersPresetAndModifiedFlagAndRedoLoadsAgain)
{
    // The written value 9.0 is expected back as level 0.9, just as the 2.0 written later is
    // expected as 0.2.
    writePreset (userFolder().getChildFile ("Bright Room.Tarmelpr"), 9.0f, "Soft");
    // The watcher must rescan before findPreset can see the new file; an id of 0 means the preset
    // was not found.
    PresetDirectoryWatcher::getInstance()->update();
    auto& manager = processor->presets();
    const auto room = manager.findPreset ("User Presets", "Bright Room").id;
    ASSERT_NE (room, 0);

    // "Default", modified by hand.
    processor->set (P::level, 0.3f);
    processor->set (P::bright, 1.0f);
    // Lets posted notifications arrive before the modified flag is checked.
    runMessageLoopFor (20);
    ASSERT_TRUE (manager.isPresetModified());
    const auto before = processor->values();

    ASSERT_EQ (loadPreset (room), 1);
    EXPECT_EQ (manager.getCurrentPreset().id, room);
    EXPECT_FALSE (manager.isPresetModified());
    EXPECT_FLOAT_EQ (processor->value (P::level), 0.9f);
    EXPECT_FLOAT_EQ (processor->value (P::bright), 0.0f);
    const auto loaded = processor->values();

    // Undoing the load brings back the previous preset ("Default", id 1), its modified flag, and
    // every parameter value captured before the load.
    ASSERT_TRUE (undo->undo());
    EXPECT_EQ (manager.getCurrentPreset().id, 1);
    EXPECT_TRUE (manager.isPresetModified());

    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_FLOAT_EQ (processor->values()[i], before[i]) << i;

    // Redo loads the preset again and clears the modified flag, with values identical to the first
    // load.
    ASSERT_TRUE (undo->redo());
    EXPECT_EQ (manager.getCurrentPreset().id, room);
    EXPECT_FALSE (manager.isPresetModified());
    EXPECT_EQ (processor->values(), loaded);
}

TEST_F (TargetedUndoActions, UndoToAnUnmodifiedPresetTakesTheRestoredValuesAsItsSnapshot)
{
    writePreset (userFolder().getChildFile ("A.Tarmelpr"), 2.0f);
    writePreset (userFolder().getChildFile ("B.Tarmelpr"), 7.0f);
    PresetDirectoryWatcher::getInstance()->update();
    auto& manager = processor->presets();
    const auto a = manager.findPreset ("User Presets", "A").id;
    const auto b = manager.findPreset ("User Presets", "B").id;

    // Each load is its own transaction, so a single undo goes back from B to A.
    loadPreset (a);
    loadPreset (b);
    ASSERT_TRUE (undo->undo());

    EXPECT_EQ (manager.getCurrentPreset().id, a);
    EXPECT_FLOAT_EQ (processor->value (P::level), 0.2f);
    EXPECT_FALSE (manager.isPresetModified());
    // The snapshot, which serves as the unmodified reference, holds the restored values; comparing
    // against it therefore keeps A reported as not modified.
    EXPECT_FLOAT_EQ (manager.getParameterSnapshot()[P::level], 0.2f);

    // Delivered notifications end with the restored state: current preset A, not modified.
    runMessageLoopFor (20);
    EXPECT_FALSE (manager.isPresetModified());
}

TEST_F (TargetedUndoActions, AStepWhosePresetIsGoneIsSkippedWithANoticeAndTheHistoryBeforeItStaysReachable)
{
    // Save "E1", load it, change a value, load another preset, delete E1, press undo.
    const auto fileE1 = writePreset (userFolder().getChildFile ("E1.Tarmelpr"), 2.0f);
    PresetDirectoryWatcher::getInstance()->update();
    auto& manager = processor->presets();
    const auto e1 = manager.findPreset ("User Presets", "E1").id;
    const auto start = processor->value (P::level);

    loadPreset (e1);
    const auto afterE1 = processor->value (P::level);
    ASSERT_NE (afterE1, start);
    drag (*undo, *processor, P::level, { 0.3f });
    loadPreset (1);
    const auto before = processor->values();

    // Once the file is removed and the folder rescanned, looking up E1's id returns 0, which is
    // what makes its steps unreachable.
    ASSERT_TRUE (fileE1.deleteFile());
    PresetDirectoryWatcher::getInstance()->update();
    ASSERT_EQ (manager.findPreset (e1).id, 0);

    // The load's undo is skipped: nothing changes, one notice, nothing thrown.
    {
        // Notices raised while this object is in scope are collected here; the undo still reports
        // success even though the step was skipped.
        UndoNotices notices;
        EXPECT_NO_THROW (EXPECT_TRUE (undo->undo()));
        EXPECT_EQ (notices.notices.size(), 1);
        EXPECT_TRUE (notices.notices[0].contains ("skipped"));
    }

    // The skipped step changes neither the values nor the current preset.
    EXPECT_EQ (processor->values(), before);
    EXPECT_EQ (manager.getCurrentPreset().id, 1);

    // Every step before it is reached as before: the drag, then the load of E1.
    {
        UndoNotices notices;
        // The next undo reaches the drag normally, with no notice.
        ASSERT_TRUE (undo->undo());
        EXPECT_FLOAT_EQ (processor->value (P::level), afterE1);
        EXPECT_TRUE (notices.notices.isEmpty());
    }

    ASSERT_TRUE (undo->undo());
    EXPECT_FLOAT_EQ (processor->value (P::level), start);
    EXPECT_FALSE (undo->canUndo());

    // Redo: the load of E1 is skipped in turn, and the redos after it still run.
    {
        UndoNotices notices;
        // Redoing over the E1 load skips it again, with one notice, so the redos recorded after it
        // stay in reach.
        EXPECT_NO_THROW (EXPECT_TRUE (undo->redo()));
        EXPECT_EQ (notices.notices.size(), 1);
    }

    ASSERT_TRUE (undo->redo());
    EXPECT_FLOAT_EQ (processor->value (P::level), 0.3f);
    ASSERT_TRUE (undo->redo());
    EXPECT_EQ (manager.getCurrentPreset().id, 1);
    EXPECT_FALSE (undo->canRedo());

    // Without a scope the notice goes nowhere and the step is skipped all the same.
    ASSERT_TRUE (undo->undo());
    EXPECT_EQ (manager.getCurrentPreset().id, 1);
}

TEST_F (TargetedUndoActions, FailedLoadsAreNotRecordedAndAFailedRedoKeepsItsPlace)
{
    const auto file = writePreset (userFolder().getChildFile ("Fragile.Tarmelpr"), 6.0f);
    PresetDirectoryWatcher::getInstance()->update();
    auto& manager = processor->presets();
    const auto fragile = manager.findPreset ("User Presets", "Fragile").id;

    // An unknown id throws before anything is recorded, leaving the history empty.
    EXPECT_THROW (loadPreset (4242), PresetException);
    EXPECT_FALSE (undo->canUndo());

    loadPreset (fragile);
    ASSERT_TRUE (undo->undo());
    const auto before = processor->values();

    // Corrupting the file makes the redo throw; the state stays untouched and the redo remains
    // available.
    ASSERT_TRUE (file.replaceWithText ("garbage"));
    EXPECT_THROW (undo->redo(), PresetException);

    EXPECT_EQ (processor->values(), before);
    EXPECT_EQ (manager.getCurrentPreset().id, 1);
    EXPECT_TRUE (undo->canRedo());

    // Mended file: the same redo now works.
    writePreset (file, 6.0f);
    // With the file restored, the very same redo step now succeeds.
    ASSERT_TRUE (undo->redo());
    EXPECT_EQ (manager.getCurrentPreset().id, fragile);
}

//==============================================================================
namespace
{
// Counts the change callbacks a widget would receive through the reference.
struct CountingChangeListener : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override   { ++count; }
    int count = 0;
};

// Sets the caller's flag when destroyed, so the test can tell whether the reference deleted it; it
// has no target processor.
struct TrackedUndoManager : public TargetedUndoManager
{
    explicit TrackedUndoManager (bool& deletedFlag) : TargetedUndoManager (nullptr), deleted (deletedFlag) {}
    ~TrackedUndoManager() override   { deleted = true; }
    bool& deleted;
};
} // namespace

TEST (TargetedUndoManagerReferenceTarget, ReBroadcastsTheManagersChangesAtOnce)
{
    bool firstDeleted = false, secondDeleted = false;
    CountingChangeListener widget;
    TrackedUndoManager second (secondDeleted);

    {
        TargetedUndoManagerReference reference;
        reference.addChangeListener (&widget);

        auto* first = new TrackedUndoManager (firstDeleted);
        // Passing true hands ownership to the reference, which then deletes this manager when it
        // is replaced.
        reference.setUndoManager (first, true);
        EXPECT_EQ (reference.getUndoManager(), first);

        first->beginNewTransaction ("x");
        // With a null target nothing is recorded; the callback below is called directly instead of
        // relying on a broadcast.
        first->perform (new ChangeParameterAction (nullptr, 0, 0, 1));   // records nothing
        // Calling the reference's callback with its own manager rebroadcasts straight away, so the
        // count goes up before any message loop runs.
        reference.changeListenerCallback (first);
        EXPECT_EQ (widget.count, 1);   // synchronously, not posted

        // A pending asynchronous message of the reference is folded into the synchronous one.
        reference.sendChangeMessage();
        // The synchronous rebroadcast absorbs the asynchronous message still pending, so running
        // the loop adds nothing beyond 2.
        reference.changeListenerCallback (first);
        runMessageLoopFor (20);
        EXPECT_EQ (widget.count, 2);

        // Messages from anything else are ignored.
        juce::ChangeBroadcaster stranger;
        // A broadcaster other than the current manager produces no rebroadcast.
        reference.changeListenerCallback (&stranger);
        EXPECT_EQ (widget.count, 2);

        // The manager's own (asynchronous) change messages arrive through the reference.
        first->sendChangeMessage();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return widget.count == 3; }, 1000));

        // Replacing the manager is announced too, asynchronously.
        reference.setUndoManager (&second, false);
        // The owned manager is deleted synchronously at replacement, while the announcement is
        // only counted once the loop runs.
        EXPECT_TRUE (firstDeleted);
        EXPECT_EQ (widget.count, 3);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return widget.count == 4; }, 1000));

        // The pointer now dangles because the reference deleted its target, so the test drops it.
        first = nullptr;
        // Only the newly set manager's messages are relayed now.
        second.sendChangeMessage();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return widget.count == 5; }, 1000));
    }

    EXPECT_FALSE (secondDeleted);   // not owned: the reference left it alone
}
