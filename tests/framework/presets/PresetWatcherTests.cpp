// The process-wide preset folder watcher: shared by every instance, feeding their lists from
// changes made by other processes, and stopping when its last instance goes.

#include "PresetTestProcessor.h"

#include <gtest/gtest.h>

#include <thread>

using namespace lumidra;
using namespace lumidra::test;

namespace
{
/** Counts what a watcher delivers. */
struct RecordingWatcherListener : public PresetDirectoryWatcher::Listener
{
    // Each delivery's added and removed files are appended and the call is counted, so a test can
    // check both which files were reported and how many deliveries came; the index test expects
    // fileCalls to stay 0 while only an index file changes.
    void presetFilesChanged (const juce::Array<juce::File>& added, const juce::Array<juce::File>& removed) override
    {
        addedFiles.addArray (added);
        removedFiles.addArray (removed);
        ++fileCalls;
    }

    // Every index notification adds one entry, with duplicates kept, so the size of indexCalls is
    // the number of deliveries, not the number of distinct files.
    void quickLoadIndexChanged (const juce::File& indexFile) override   { indexCalls.add (indexFile); }

    juce::Array<juce::File> addedFiles, removedFiles, indexCalls;
    int fileCalls = 0;
};

/** Runs a pass on another thread, as the watcher's own thread does: the delivery is posted. */
void updateOffTheMessageThread (PresetDirectoryWatcher& watcher)
{
    // The thread is joined before returning. The pass has therefore finished and posted its
    // delivery, but nothing has reached the list yet. The caller must run the message loop to see
    // the effect, which lets the tests interleave it with direct passes.
    std::thread other ([&] { watcher.update(); });
    other.join();
}
} // namespace

// The empty subclass gives these tests their own suite name while they reuse the PresetFolders
// fixture's folders and helpers.
class PresetWatcherScans : public PresetFolders
{
};

TEST_F (PresetWatcherScans, TwoInstancesShareOneWatcherAndSeeOtherProcessesFilesWithinTwoAndAHalfSeconds)
{
    auto first = std::make_unique<PresetTestProcessor>();
    auto second = std::make_unique<PresetTestProcessor>();

    // Only creating instances has made the watcher: it must already exist, and its thread must be
    // running.
    auto* watcher = PresetDirectoryWatcher::getInstanceWithoutCreating();
    ASSERT_NE (watcher, nullptr);
    EXPECT_TRUE (watcher->isThreadRunning());
    // getInstance hands back the existing watcher rather than making a second one.
    EXPECT_EQ (PresetDirectoryWatcher::getInstance(), watcher);
    EXPECT_EQ (watcher->getFolders(), juce::Array<juce::File> ({ userFolder(), sharedFolder() }));

    const auto listed = [] (PresetTestProcessor& p, const juce::String& name)
    {
        return p.presets().findPreset ("", name).id != 0;
    };

    // Written as another process would, without telling anyone.
    writePreset (userFolder().getChildFile ("From Elsewhere.Tarmelpr"), 4.0f);
    // The shared-folder file sits in a subfolder, so the scan has to descend into subfolders.
    writePreset (sharedFolder().getChildFile ("Library/Shared Hall.Tarmelpr"), 4.0f);

    // No test code calls update here: within the 2.5 s bound, the watcher's own thread must notice
    // the new files and deliver them to both lists.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return listed (*first, "From Elsewhere") && listed (*second, "From Elsewhere")
                                                   && listed (*first, "Shared Hall") && listed (*second, "Shared Hall"); }, 2500));

    ASSERT_TRUE (userFolder().getChildFile ("From Elsewhere.Tarmelpr").deleteFile());

    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! listed (*first, "From Elsewhere") && ! listed (*second, "From Elsewhere"); }, 2500));
    EXPECT_TRUE (listed (*first, "Shared Hall"));

    // The last instance going stops the watcher within a second.
    first.reset();
    // Destroying the first instance leaves the watcher alive, because the second instance still
    // uses it.
    EXPECT_EQ (PresetDirectoryWatcher::getInstanceWithoutCreating(), watcher);

    // Only the destruction of the last instance is timed, and that includes stopping the watcher's
    // thread.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    second.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    EXPECT_EQ (PresetDirectoryWatcher::getInstanceWithoutCreating(), nullptr);
}

TEST_F (PresetWatcherScans, BothInstancesHearTheSameChangesAndDeletionIsSeenBeforeUpdateReturns)
{
    writePreset (userFolder().getChildFile ("Keep.Tarmelpr"), 1.0f);
    PresetTestProcessor first, second;
    RecordingPresetListener firstListener, secondListener;
    first.presets().addPresetChangeListener (&firstListener);
    second.presets().addPresetChangeListener (&secondListener);

    const auto file = userFolder().getChildFile ("Keep.Tarmelpr");
    ASSERT_NE (first.presets().findPresetByFile (file).id, 0);
    ASSERT_NE (second.presets().findPresetByFile (file).id, 0);

    // An editor deleting a preset runs a pass on the message thread.
    ASSERT_TRUE (file.deleteFile());
    // A pass on the message thread delivers at once. Both lists lose the file before update
    // returns, and each listener hears exactly one list change.
    PresetDirectoryWatcher::getInstance()->update();

    EXPECT_EQ (first.presets().findPresetByFile (file).id, 0);
    EXPECT_EQ (second.presets().findPresetByFile (file).id, 0);
    EXPECT_EQ (firstListener.listChanges, 1);
    EXPECT_EQ (secondListener.listChanges, 1);
}

TEST_F (PresetWatcherScans, PostedAndDirectPassesNeverLeaveAStaleList)
{
    PresetTestProcessor processor;
    auto& manager = processor.presets();
    auto& watcher = *PresetDirectoryWatcher::getInstance();
    const auto file = userFolder().getChildFile ("Flicker.Tarmelpr");

    // A file appears and a pass off the message thread posts its delivery; before that arrives,
    // the file is deleted and a pass on the message thread runs.
    writePreset (file, 1.0f);
    // The posted delivery reports the file as added. The direct pass that follows sees it gone,
    // and the stale posting arriving afterwards must not bring it back.
    updateOffTheMessageThread (watcher);
    ASSERT_TRUE (file.deleteFile());
    watcher.update();
    runMessageLoopFor (20);
    EXPECT_EQ (manager.findPresetByFile (file).id, 0);

    // The file is listed; it goes and comes back: the posted removal arrives after the direct pass
    // that saw it again.
    writePreset (file, 1.0f);
    watcher.update();
    ASSERT_NE (manager.findPresetByFile (file).id, 0);

    ASSERT_TRUE (file.deleteFile());
    // This is the reverse case. The posted delivery reports a removal, but the direct pass after
    // the rewrite has already listed the file again, so the late removal must not drop it.
    updateOffTheMessageThread (watcher);
    writePreset (file, 2.0f);
    watcher.update();
    runMessageLoopFor (20);
    EXPECT_NE (manager.findPresetByFile (file).id, 0);
}

TEST_F (PresetWatcherScans, IndexFilesAreReportedWhenTouchedAndOnceWhenDeleted)
{
    PresetTestProcessor processor;
    auto& watcher = *PresetDirectoryWatcher::getInstance();
    const auto index = sharedFolder().getChildFile ("Quick Load/index.xml");

    RecordingWatcherListener recorder;
    {
        // Every registration and removal in these tests is done while holding watcher.lock.
        const juce::ScopedLock sl (watcher.lock);
        watcher.addListener (&recorder);
        // Registering the same listener twice must still give one registration, so each change is
        // recorded once.
        watcher.addListener (&recorder);   // twice: still one registration
    }

    // With no index file present, a pass reports nothing.
    watcher.update();
    EXPECT_TRUE (recorder.indexCalls.isEmpty());

    ASSERT_TRUE (index.getParentDirectory().createDirectory());
    ASSERT_TRUE (index.replaceWithText ("<QuickLoadIndex/>"));
    // A fixed modification time gives the later passes a known value to compare against.
    ASSERT_TRUE (index.setLastModificationTime (juce::Time (2020, 1, 1, 0, 0)));
    watcher.update();
    EXPECT_EQ (recorder.indexCalls, juce::Array<juce::File> { index });

    // The time is unchanged, so there is no new report and the count stays at 1.
    watcher.update();
    EXPECT_EQ (recorder.indexCalls.size(), 1);

    // Same content, new time.
    ASSERT_TRUE (index.setLastModificationTime (juce::Time (2021, 1, 1, 0, 0)));
    // Only the time changed, not the text, and that still counts as a change: the count goes to 2.
    watcher.update();
    EXPECT_EQ (recorder.indexCalls.size(), 2);

    ASSERT_TRUE (index.deleteFile());
    watcher.update();
    // The deletion is reported by the first pass only; the second finds nothing more, giving 2 + 1
    // = 3. The index file is never delivered as a preset, so fileCalls stays 0.
    watcher.update();
    EXPECT_EQ (recorder.indexCalls.size(), 3);
    EXPECT_EQ (recorder.fileCalls, 0);

    const juce::ScopedLock sl (watcher.lock);
    // The recorder is removed while the lock is held. sl is declared after recorder, so the lock
    // is released before the recorder is destroyed.
    watcher.removeListener (&recorder);
}

TEST_F (PresetWatcherScans, AMalformedFileIsSkippedWithADiagnosticUntilItChanges)
{
    const auto bad = userFolder().getChildFile ("Bad.Tarmelpr");
    userFolder().createDirectory();
    ASSERT_TRUE (bad.replaceWithText ("not a preset at all"));
    // An old, fixed time on the bad file means the later rewrite with a newer time is seen as a
    // change.
    ASSERT_TRUE (bad.setLastModificationTime (juce::Time (2020, 1, 1, 0, 0)));
    writePreset (userFolder().getChildFile ("Good.Tarmelpr"), 1.0f);
    writePreset (sharedFolder().getChildFile ("Other/Fine.Tarmelpr"), 1.0f);

    // Stderr covers both the construction pass and one more pass. A single output line means the
    // unchanged bad file is diagnosed only once.
    testing::internal::CaptureStderr();
    auto processor = std::make_unique<PresetTestProcessor>();
    auto& watcher = *PresetDirectoryWatcher::getInstance();
    watcher.update();
    const auto output = juce::String (testing::internal::GetCapturedStderr());

    // The list holds one entry beyond the files on disk ("Default"), then the user folder's files,
    // then the shared folder's.
    EXPECT_EQ (names (processor->presets()), juce::StringArray ({ "Default", "Good", "Fine" }));
    EXPECT_EQ (juce::StringArray::fromLines (output.trim()).size(), 1) << output;
    EXPECT_TRUE (output.contains ("Skipping preset file '" + bad.getFullPathName() + "'")) << output;

    // Mended: listed at the next pass.
    writePreset (bad, 2.0f);
    // The newer time marks the mended file as changed, so the next pass reads it again and lists
    // it.
    ASSERT_TRUE (bad.setLastModificationTime (juce::Time (2021, 1, 1, 0, 0)));
    watcher.update();
    EXPECT_NE (processor->presets().findPreset ("User Presets", "Bad").id, 0);
}

TEST_F (PresetWatcherScans, ALinkLoopDoesNotHangTheScanAndEachFileIsListedOnce)
{
    writePreset (userFolder().getChildFile ("Loop/Inside.Tarmelpr"), 1.0f);
    // "back" leads to the user folder and "self" leads to Loop itself: two cycles. The scan must
    // still end and list Inside only once.
    ASSERT_TRUE (userFolder().createSymbolicLink (userFolder().getChildFile ("Loop/back"), true));
    ASSERT_TRUE (userFolder().getChildFile ("Loop").createSymbolicLink (userFolder().getChildFile ("Loop/self"), true));

    PresetTestProcessor processor;
    EXPECT_EQ (names (processor.presets()), juce::StringArray ({ "Default", "Inside" }));
}

TEST_F (PresetWatcherScans, WithNeitherFolderEveryPassFindsAndReportsNothing)
{
    // The user folder cannot be made: a file stands where its parent should be.
    ASSERT_TRUE (userRoot.createDirectory());
    // A plain file occupies the path where the user folder's parent directory would have to be
    // created.
    ASSERT_TRUE (userRoot.getChildFile ("Ketrel Audio").replaceWithText ("in the way"));

    PresetTestProcessor processor;
    auto& watcher = *PresetDirectoryWatcher::getInstance();
    RecordingWatcherListener recorder;
    {
        const juce::ScopedLock sl (watcher.lock);
        watcher.addListener (&recorder);
    }

    // Three direct passes and one posted pass must each deliver nothing and leave the file set
    // empty.
    for (int i = 0; i < 3; ++i)
        watcher.update();

    updateOffTheMessageThread (watcher);
    runMessageLoopFor (20);

    EXPECT_EQ (recorder.fileCalls, 0);
    EXPECT_TRUE (recorder.indexCalls.isEmpty());
    EXPECT_TRUE (watcher.getFiles().isEmpty());

    const juce::ScopedLock sl (watcher.lock);
    watcher.removeListener (&recorder);
}

TEST_F (PresetWatcherScans, AListenerThatThrowsStopsNeitherTheDeliveryNorTheOtherListeners)
{
    struct ThrowingListener : public PresetDirectoryWatcher::Listener
    {
        // One method throws a PresetException and the other throws an int, so both kinds of
        // exception must be caught by the delivery.
        void presetFilesChanged (const juce::Array<juce::File>&, const juce::Array<juce::File>&) override  { throw PresetException ("boom"); }
        void quickLoadIndexChanged (const juce::File&) override                                            { throw 42; }
    };

    PresetTestProcessor processor;
    auto& watcher = *PresetDirectoryWatcher::getInstance();
    ThrowingListener thrower;
    {
        const juce::ScopedLock sl (watcher.lock);
        watcher.addListener (&thrower);
    }

    writePreset (userFolder().getChildFile ("New.Tarmelpr"), 1.0f);
    writePreset (userFolder().getChildFile ("Quick Load/index.xml"), 1.0f);

    testing::internal::CaptureStderr();
    // Both the direct delivery and the posted one must absorb the throws. The processor's own list
    // still receives New, and stderr carries one message for each kind of failure.
    EXPECT_NO_THROW (watcher.update());
    updateOffTheMessageThread (watcher);
    EXPECT_NO_THROW (runMessageLoopFor (20));
    const auto output = juce::String (testing::internal::GetCapturedStderr());

    EXPECT_NE (processor.presets().findPreset ("User Presets", "New").id, 0);
    EXPECT_TRUE (output.contains ("Preset list update failed: boom")) << output;
    EXPECT_TRUE (output.contains ("Quick-load index update failed")) << output;

    const juce::ScopedLock sl (watcher.lock);
    watcher.removeListener (&thrower);
}

// isBefore compares names case-insensitively first, and uses an exact comparison only to break
// ties. So "alpha" and "Alpha" both come before "Beta", exactly one of the pair comes before the
// other, and no file comes before itself.
TEST (PresetWatcherOrder, CaseInsensitiveOrderWithAnExactTieBreak)
{
    const juce::File a ("/p/alpha.Tarmelpr"), A ("/p/Alpha.Tarmelpr"), b ("/p/Beta.Tarmelpr");

    EXPECT_TRUE (PresetDirectoryWatcher::isBefore (A, b));
    EXPECT_TRUE (PresetDirectoryWatcher::isBefore (a, b));
    EXPECT_NE (PresetDirectoryWatcher::isBefore (a, A), PresetDirectoryWatcher::isBefore (A, a));
    EXPECT_FALSE (PresetDirectoryWatcher::isBefore (a, a));
}
