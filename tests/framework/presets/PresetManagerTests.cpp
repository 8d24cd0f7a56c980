// The preset list, current preset, modified flag, saving and the quick-load slot table.

#include "PresetTestProcessor.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

using namespace lumidra;
using namespace lumidra::test;

namespace
{
using P = PresetTestProcessor;

/** Expects the call to throw a PresetException with exactly this message. */
template <typename Fn>
void expectPresetException (Fn&& fn, const juce::String& message)
{
    // If fn returns normally, ADD_FAILURE records a non-fatal failure and the test goes on; if it
    // throws a PresetException, the message is compared. Any other exception type is not caught
    // here and leaves the helper.
    try
    {
        fn();
        // Reached only when fn returned without throwing, so a call that should have been refused
        // shows up with the message it was expected to give.
        ADD_FAILURE() << "no exception, expected: " << message;
    }
    catch (const PresetException& e)
    {
        // The comparison is exact, so callers build the expected text from the same path and error
        // strings the manager uses, down to spacing and quotes.
        EXPECT_EQ (e.getMessage(), message);
    }
}

// Builds a bare PresetInfo for the ordering test so getRank and comesBefore can be called without
// a manager; fields other than these six keep PresetInfo's defaults.
PresetInfo entry (juce::int32 id, const juce::String& group, const juce::String& name,
                  bool isUser, bool isFactory, bool isQuickLoad)
{
    PresetInfo p;
    p.id = id;
    p.group = group;
    p.name = name;
    p.isUserPreset = isUser;
    p.isFactory = isFactory;
    p.isQuickLoad = isQuickLoad;
    return p;
}
} // namespace

// PresetFolders supplies the folder helpers used throughout (root, userRoot, userFolder,
// sharedFolder, writePreset); this fixture adds a recording listener and a way to make processors
// wired to it.
class PresetManagerPresets : public PresetFolders
{
protected:
    // The listener is attached only after construction, so whatever the processor's own first
    // listing sends is not recorded, and counts such as listChanges start from zero in each test.
    std::unique_ptr<P> makeProcessor()
    {
        auto p = std::make_unique<P>();
        p->presets().addPresetChangeListener (&listener);
        return p;
    }

    // Each processor is a local of its test and is destroyed before this member, so the listener
    // outlives every manager it is registered with. Tests assign {} to it to restart the counts at
    // a known point.
    RecordingPresetListener listener;
};

//==============================================================================
TEST (PresetManagerHome, AFreshHomeListsOnlyDefaultAndCreatesTheUserFolder)
{
    // The real (temporary) home of the test run, through JUCE's own special location.
    presets::setFolderRootsForTesting ({}, juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-shared-presets"));

    {
        // Kept in its own block so the processor is gone before the message loop runs and the
        // folder roots are reset below.
        PresetTestProcessor processor;
        auto& manager = processor.presets();

        // With no preset files anywhere, the list holds only the built-in Default entry.
        ASSERT_EQ (manager.getPresets().size(), 1);
        const auto& preset = manager.getPresets().getFirst();
        EXPECT_EQ (preset.id, 1);
        EXPECT_EQ (preset.group, "Factory Presets");
        EXPECT_EQ (preset.name, "Default");
        EXPECT_TRUE (preset.isFactory);
        EXPECT_FALSE (preset.isUserPreset);
        EXPECT_FALSE (preset.isQuickLoad);
        // Default has no file behind it, unlike every listed file preset.
        EXPECT_TRUE (preset.file.isEmpty());

        EXPECT_EQ (manager.getCurrentPreset().id, 1);
        EXPECT_FALSE (manager.isPresetModified());
        // No quick-load index exists, so the slot table is empty rather than holding stale
        // entries.
        EXPECT_TRUE (manager.getQuickLoadSlots().empty());

        // The user folder is derived from the test home under .config, then company and product
        // names, then "User Presets".
        const auto expected = getTestHome().getChildFile (".config/Ketrel Audio/Preset Test/User Presets");
        EXPECT_EQ (PresetManager::getUserPresetsFolder(), expected);
        // Constructing the processor alone creates the user folder; no save is needed for it to
        // exist.
        EXPECT_TRUE (expected.isDirectory());
    }

    // Gives any messages posted while the processor lived a chance to run before the roots change
    // under them.
    runMessageLoopFor (10);
    // Resets the roots so later tests do not inherit this home.
    presets::setFolderRootsForTesting ({}, {});
}

TEST_F (PresetManagerPresets, AnUnusableHomeStillGivesAWorkingProcessorThatCannotSave)
{
    // A plain file where the company folder should be makes the user folder impossible to create.
    ASSERT_TRUE (userRoot.createDirectory());
    ASSERT_TRUE (userRoot.getChildFile ("Ketrel Audio").replaceWithText ("in the way"));
    // writePreset's number is the level as stored in the file; the processor reads it back as a
    // tenth of that, so 2.0 here loads as 0.2.
    writePreset (sharedFolder().getChildFile ("Shared One.Tarmelpr"), 2.0f);

    auto processor = makeProcessor();
    auto& manager = processor->presets();

    EXPECT_EQ (names (manager), juce::StringArray ({ "Default", "Shared One" }));

    // The expected message calls createDirectory again to obtain the same error text the manager
    // saw, which also shows the folder still cannot be made.
    expectPresetException ([&] { manager.savePreset ("Mine"); },
                           "Failed to create preset directory '" + userFolder().getFullPathName() + "' : "
                               + userFolder().createDirectory().getErrorMessage());
    // A failed save adds no entry: the list still holds Default and the shared preset.
    EXPECT_EQ (manager.getPresets().size(), 2);
    // The current preset stays Default after the failed save.
    EXPECT_EQ (manager.getCurrentPreset().id, 1);

    // Loading still works.
    manager.setCurrentPreset (manager.findPreset ("", "Shared One").id);
    // The shared file still loads even though saving is impossible.
    EXPECT_FLOAT_EQ (processor->value (P::level), 0.2f);
}

//==============================================================================
TEST_F (PresetManagerPresets, SavedPresetLoadsBackToTheSameParameters)
{
    auto processor = makeProcessor();
    auto& manager = processor->presets();

    // Several parameters are moved away from their defaults so the round trip proves something.
    processor->set (P::level, 0.73f);
    processor->set (P::shape, 1.0f);
    processor->set (P::bright, 1.0f);
    processor->set (P::held, 0.9f);
    // Taken before saving, to compare with what loading the file gives back.
    const auto saved = processor->values();

    manager.savePreset ("My Hall");

    const auto file = userFolder().getChildFile ("My Hall.Tarmelpr");
    ASSERT_TRUE (file.existsAsFile());
    // The saved file must parse as XML with a "Tarmel" root, no "PRESET" child and no entry for
    // the lock parameter.
    auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Tarmel"));
    EXPECT_EQ (xml->getChildByName ("PRESET"), nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("id", "lock"), nullptr);

    const auto saved_entry = manager.getCurrentPreset();
    EXPECT_EQ (saved_entry.name, "My Hall");
    EXPECT_EQ (saved_entry.group, "User Presets");
    EXPECT_TRUE (saved_entry.isUserPreset);
    // Presets found in files get ids of 1000 and up, leaving Default its id 1.
    EXPECT_GE (saved_entry.id, 1000);
    EXPECT_EQ (juce::File (saved_entry.file), file);
    // Saving a new name adds one entry and so sends exactly one list change.
    EXPECT_EQ (listener.listChanges, 1);

    // Loading Default first changes the values, so the later load of the saved preset is proven to
    // restore them.
    manager.setCurrentPreset (1);
    EXPECT_NE (processor->values(), saved);

    manager.setCurrentPreset (saved_entry.id);
    const auto loaded = processor->values();
    ASSERT_EQ (loaded.size(), saved.size());

    // Compares every parameter except held, which the file stores but loading ignores.
    for (size_t i = 0; i < saved.size(); ++i)
        if (i != P::held)   // stored in the file but never loaded from it
        {
            EXPECT_FLOAT_EQ (loaded[i], saved[i]) << "parameter " << i;
        }

    EXPECT_EQ (manager.getCurrentPreset().id, saved_entry.id);
    // Loading a preset clears the modified flag.
    EXPECT_FALSE (manager.isPresetModified());
}

TEST_F (PresetManagerPresets, OverwritingKeepsTheIdMakesItCurrentAndSendsNoListChange)
{
    auto processor = makeProcessor();
    auto& manager = processor->presets();

    manager.savePreset ("Room");
    const auto id = manager.getCurrentPreset().id;
    // Moves to Default and changes a value so the overwrite starts from a modified state.
    manager.setCurrentPreset (1);
    processor->set (P::level, 0.1f);
    ASSERT_TRUE (manager.isPresetModified());

    // Restarts the counts so only what the overwrite sends is seen.
    listener = {};
    manager.savePreset ("Room");

    // Saving an existing name reuses its entry: same id, and it becomes current again.
    EXPECT_EQ (manager.getCurrentPreset().id, id);
    EXPECT_EQ (manager.getPresets().size(), 2);
    // The list itself did not change, so no list change is sent; only the current-preset and
    // modified notifications arrive.
    EXPECT_EQ (listener.listChanges, 0);
    ASSERT_EQ (listener.changed.size(), 1u);
    EXPECT_EQ (listener.changed[0].id, id);
    EXPECT_EQ (listener.modified, std::vector<bool> { false });
    EXPECT_FALSE (manager.isPresetModified());

    // The watcher's next scan finds the file and adds nothing.
    PresetDirectoryWatcher::getInstance()->update();
    // The watcher's scan sees the overwritten file as already known, so the list stays at two with
    // no list change.
    EXPECT_EQ (manager.getPresets().size(), 2);
    EXPECT_EQ (listener.listChanges, 0);
}

TEST_F (PresetManagerPresets, SavingMakesCurrentTheFileItWroteNotANameThatDiffersInCase)
{
    auto processor = makeProcessor();
    auto& manager = processor->presets();

    manager.savePreset ("Pad");
    const auto upper = manager.getCurrentPreset();
    // On a file system whose names are case-sensitive, "pad" is a different file from "Pad", so it
    // gets its own entry and id.
    manager.savePreset ("pad");
    const auto lower = manager.getCurrentPreset();

    EXPECT_NE (upper.id, lower.id);
    EXPECT_EQ (juce::File (lower.file), userFolder().getChildFile ("pad.Tarmelpr"));
    // Default, Pad and pad: three entries.
    EXPECT_EQ (manager.getPresets().size(), 3);

    // Saving "Pad" again picks the entry of the exact file it wrote, not the case-insensitive
    // match that findPreset would give.
    manager.savePreset ("Pad");
    EXPECT_EQ (manager.getCurrentPreset().id, upper.id);
}

TEST_F (PresetManagerPresets, HostileNamesWriteNothingAndChangeNothing)
{
    auto processor = makeProcessor();
    auto& manager = processor->presets();

    // Names with path separators, a leading dot, or nothing but blanks are all refused.
    for (const juce::String name : { "../x", "../../etc/evil", "a/b", ".hidden", "", "   ", "\t" })
    {
        // The message quotes the trimmed name, so the blank-only names report an empty pair of
        // quotes.
        expectPresetException ([&] { manager.savePreset (name); }, "Invalid preset name '" + name.trim() + "'");
    }

    EXPECT_EQ (manager.getPresets().size(), 1);
    EXPECT_EQ (listener.listChanges, 0);
    // A recursive search of the whole test root finds no file, so no refused name wrote anything
    // anywhere.
    EXPECT_EQ (root.findChildFiles (juce::File::findFiles, true, "*").size(), 0);
}

TEST_F (PresetManagerPresets, BlanksAroundATypedNameAreNotPartOfIt)
{
    auto processor = makeProcessor();
    auto& manager = processor->presets();

    // Leading and trailing spaces and tabs are dropped before the name is used for the file and
    // the entry.
    manager.savePreset ("  Warm Pad \t");

    EXPECT_TRUE (userFolder().getChildFile ("Warm Pad.Tarmelpr").existsAsFile());
    // Only one file exists, so no variant carrying the blanks was written beside it.
    EXPECT_EQ (userFolder().findChildFiles (juce::File::findFiles, false, "*").size(), 1);
    EXPECT_EQ (manager.getCurrentPreset().name, "Warm Pad");
    EXPECT_EQ (manager.findPreset ("User Presets", "Warm Pad").id, manager.getCurrentPreset().id);
}

TEST_F (PresetManagerPresets, AFileNamedWithBytesThatAreNotUtf8IsShownWithAReplacementCharacterAndLoads)
{
    // A valid preset is written under an ordinary name, then renamed by raw bytes with POSIX
    // rename, since a juce::File name cannot carry those bytes.
    const auto written = writePreset (userFolder().getChildFile ("template.Tarmelpr"), 8.0f);
    const std::string path = userFolder().getFullPathName().toStdString() + "/Odd \x80\xff Name.Tarmelpr";
    ASSERT_EQ (::rename (written.getFullPathName().toRawUTF8(), path.c_str()), 0);

    // Removed by its bytes before the fixture's clean-up: JUCE's directory listing cannot take it.
    const struct Removal { std::string path; ~Removal() { ::unlink (path.c_str()); } } removal { path };

    auto processor = makeProcessor();
    auto& manager = processor->presets();
    // Each of the two raw bytes shows as one U+FFFD replacement character.
    const auto shown = "Odd " + juce::String::charToString (0xfffd) + juce::String::charToString (0xfffd) + " Name";
    EXPECT_EQ (names (manager), juce::StringArray (juce::String ("Default"), shown));

    // The shown name, replacement characters included, is what findPreset matches.
    const auto preset = manager.findPreset ("User Presets", shown);
    ASSERT_NE (preset.id, 0);
    // pathFromFileSystem turns the raw byte path into the same File the manager keeps, so a lookup
    // by file finds the same entry.
    EXPECT_EQ (manager.findPresetByFile (juce::File (presets::pathFromFileSystem (path.data(), path.size()))).id, preset.id);

    manager.setCurrentPreset (preset.id);
    EXPECT_FLOAT_EQ (processor->value (P::level), 0.8f);

    // A host state names it by its shown name and finds it again.
    juce::MemoryBlock state;
    // The host state saved here is restored into a second processor, which must find the preset by
    // its shown group and name.
    processor->getStateInformation (state);
    auto other = makeProcessor();
    other->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (other->presets().getCurrentPreset().id, other->presets().findPreset ("User Presets", shown).id);
    EXPECT_EQ (other->presets().getCurrentPreset().name, shown);

    // Saving under the shown name writes that same file.
    processor->set (P::level, 0.3f);
    // Saving under the shown name must overwrite the file with the raw bytes, not create a second
    // file whose name holds replacement characters.
    manager.savePreset (shown);
    juce::String error;
    auto document = presets::readPresetFile (juce::File (presets::pathFromFileSystem (path.data(), path.size())), error);
    ASSERT_NE (document, nullptr) << error;
    // The level was set to 0.3, so the file now stores 3.0.
    EXPECT_FLOAT_EQ ((float) document->getChildByAttribute ("id", "level")->getDoubleAttribute ("value"), 3.0f);
    // Still only Default and the odd-named preset, so no second file was listed.
    EXPECT_EQ (names (manager), juce::StringArray (juce::String ("Default"), shown));
    // The overwrite kept the entry's id.
    EXPECT_EQ (manager.getCurrentPreset().id, preset.id);
}

TEST_F (PresetManagerPresets, AFileIsListedByItsHeadAndAFaultFurtherOnIsReportedWhenItLoads)
{
    // Only the head is read while listing, so a long preset costs an instance nothing more; what
    // the head cannot tell shows when the preset loads.
    const auto good = writePreset (userFolder().getChildFile ("Long.Tarmelpr"), 7.0f);
    // Long gets a comment longer than the head placed before its closing tag, so the file is valid
    // yet longer than what listing reads.
    const auto text = good.loadFileAsString();
    ASSERT_TRUE (good.replaceWithText (text.replace ("</Tarmel>", "<!--" + juce::String::repeatedString ("x", presets::presetHeadBytes) + "--></Tarmel>")));
    const auto broken = userFolder().getChildFile ("Cut.Tarmelpr");
    // Cut opens its root and a parameter within the head, then runs past the head without closing,
    // so the head alone looks fine while the full parse fails.
    ASSERT_TRUE (broken.replaceWithText ("<Tarmel><PARAM id=\"level\" value=\"9\"/>" + juce::String::repeatedString (" ", presets::presetHeadBytes)));

    auto processor = makeProcessor();
    auto& manager = processor->presets();
    // Both files are listed, in name order, because listing only looks at the head.
    EXPECT_EQ (names (manager), juce::StringArray ({ "Default", "Cut", "Long" }));

    manager.setCurrentPreset (manager.findPreset ("User Presets", "Long").id);
    // Long loads in full despite its size.
    EXPECT_FLOAT_EQ (processor->value (P::level), 0.7f);

    const auto before = processor->values();
    const auto current = manager.getCurrentPreset().id;
    juce::String error;
    // The parser's own error text for Cut is kept to build the expected exception message.
    ASSERT_EQ (presets::readPresetFile (broken, error), nullptr);

    expectPresetException ([&] { manager.setCurrentPreset (manager.findPreset ("User Presets", "Cut").id); },
                           "Error when parsing '" + broken.getFullPathName() + "': " + error);
    // A failed load leaves every parameter and the current preset as they were.
    EXPECT_EQ (processor->values(), before);
    EXPECT_EQ (manager.getCurrentPreset().id, current);
}

//==============================================================================
TEST_F (PresetManagerPresets, EntriesFollowTheFolderTheyLieIn)
{
    // Files at several depths of the shared folder, including below its Quick Load folder, and in
    // the user folder.
    writePreset (sharedFolder().getChildFile ("A/B/Deep.Tarmelpr"), 1.0f);
    writePreset (sharedFolder().getChildFile ("Top.Tarmelpr"), 1.0f);
    writePreset (sharedFolder().getChildFile ("Quick Load/Sub/Quick.Tarmelpr"), 1.0f);
    writePreset (userFolder().getChildFile ("Sub/Mine.Tarmelpr"), 1.0f);
    writePreset (userFolder().getChildFile ("Quick Load/Fast.Tarmelpr"), 1.0f);

    auto processor = makeProcessor();
    const auto& manager = processor->presets();

    struct Expected { const char* name; const char* group; bool isUser; bool isQuickLoad; };
    // The expected order follows the ranks: Default, user presets, shared presets, then quick-load
    // entries. A file at the shared folder's top gets "." as its group, a deeper one its relative
    // path, and anything under a Quick Load folder keeps only that folder as its group.
    const Expected expected[] = {
        { "Default", "Factory Presets", false, false },
        { "Mine", "User Presets", true, false },
        { "Top", ".", false, false },
        { "Deep", "A/B", false, false },
        { "Quick", "Quick Load", false, true },
        { "Fast", "User Presets/Quick Load", true, true },
    };

    // The joined names are printed on failure, since a wrong count says little by itself.
    ASSERT_EQ (manager.getPresets().size(), (int) std::size (expected)) << names (manager).joinIntoString (", ").toStdString();

    for (int i = 0; i < (int) std::size (expected); ++i)
    {
        const auto& p = manager.getPresets()[i];
        EXPECT_EQ (p.name, expected[i].name) << i;
        EXPECT_EQ (p.group, expected[i].group) << i;
        EXPECT_EQ (p.isUserPreset, expected[i].isUser) << i;
        EXPECT_EQ (p.isQuickLoad, expected[i].isQuickLoad) << i;
        // Only the first entry, Default, may be marked factory.
        EXPECT_FALSE (p.isFactory && i > 0);
    }
}

TEST (PresetOrder, RankThenGroupThenNameInNaturalOrderIgnoringCase)
{
    // Ids play no part in ordering; only rank, group and name do.
    const auto def = entry (1, "Factory Presets", "Default", false, true, false);
    const auto user = entry (1000, "User Presets", "Zed", true, false, false);
    const auto shared = entry (1001, "A", "Alpha", false, false, false);
    const auto quick = entry (1002, "Quick Load", "Aaa", false, false, true);
    const auto userQuick = entry (1003, "User Presets/Quick Load", "Aaa", true, false, true);

    // Factory ranks 0, user 1, shared 2, and any quick-load entry 100 whether it is a user preset
    // or not.
    EXPECT_EQ (PresetManager::getRank (def), 0);
    EXPECT_EQ (PresetManager::getRank (user), 1);
    EXPECT_EQ (PresetManager::getRank (shared), 2);
    EXPECT_EQ (PresetManager::getRank (quick), 100);
    EXPECT_EQ (PresetManager::getRank (userQuick), 100);

    // aFirst and bFirst give comesBefore in each direction; both false means the two compare
    // equal.
    struct Case { PresetInfo a, b; bool aFirst, bFirst; };
    // Rank decides first; then group, then name, both compared ignoring case and in natural order:
    // "Hall 2" before "Hall 10", "Hall A" before "hall b", group "A" before "b". The last pair
    // differs only in case, so neither comes before the other, which makes comesBefore a strict
    // order.
    const Case cases[] = {
        { def, user, true, false },
        { user, shared, true, false },
        { shared, quick, true, false },
        { quick, userQuick, true, false },        // same rank: "Quick Load" < "User Presets/..."
        { entry (5, "g", "Hall 2", false, false, false), entry (6, "g", "Hall 10", false, false, false), true, false },
        { entry (5, "g", "hall b", false, false, false), entry (6, "g", "Hall A", false, false, false), false, true },
        { entry (5, "b", "Z", false, false, false), entry (6, "A", "A", false, false, false), false, true },
        { entry (5, "g", "Hall", false, false, false), entry (6, "G", "hall", false, false, false), false, false },
    };

    // Each pair is tested both ways so a comparison that always returns true is caught.
    for (const auto& c : cases)
    {
        EXPECT_EQ (PresetManager::comesBefore (c.a, c.b), c.aFirst) << c.a.name << " / " << c.b.name;
        EXPECT_EQ (PresetManager::comesBefore (c.b, c.a), c.bFirst) << c.b.name << " / " << c.a.name;
    }
}

TEST_F (PresetManagerPresets, EqualNamesKeepTheOrderTheyWereAddedIn)
{
    auto processor = makeProcessor();
    auto& manager = processor->presets();

    // Case-sensitive file names: two files whose names differ only in case, plus natural order.
    const auto upper = writePreset (userFolder().getChildFile ("Hall.Tarmelpr"), 1.0f);
    const auto lower = writePreset (userFolder().getChildFile ("hall.Tarmelpr"), 1.0f);
    const auto ten = writePreset (userFolder().getChildFile ("Hall 10.Tarmelpr"), 1.0f);
    const auto two = writePreset (userFolder().getChildFile ("Hall 2.Tarmelpr"), 1.0f);

    // lower is reported before upper; since they compare equal, they keep that order, while "Hall
    // 2" still sorts before "Hall 10".
    manager.presetFilesChanged ({ lower, ten, upper, two }, {});
    EXPECT_EQ (names (manager), juce::StringArray ({ "Default", "hall", "Hall", "Hall 2", "Hall 10" }));
    // Four files in one call give a single list change.
    EXPECT_EQ (listener.listChanges, 1);

    // Reported twice: nothing is added again.
    manager.presetFilesChanged ({ upper }, {});
    // A file already in the list is not added again and sends no list change.
    EXPECT_EQ (manager.getPresets().size(), 5);
    EXPECT_EQ (listener.listChanges, 1);

    // Removal goes by exact file.
    manager.presetFilesChanged ({}, { upper });
    // Removing upper by its exact file leaves lower, although the two names are equal ignoring
    // case.
    EXPECT_EQ (names (manager), juce::StringArray ({ "Default", "hall", "Hall 2", "Hall 10" }));
    EXPECT_EQ (listener.listChanges, 2);
}

TEST_F (PresetManagerPresets, FindPresetMatchesIgnoringCaseAndAnEmptyGroupSkipsQuickLoad)
{
    writePreset (sharedFolder().getChildFile ("Quick Load/Snap.Tarmelpr"), 1.0f);
    writePreset (sharedFolder().getChildFile ("Rooms/Snap.Tarmelpr"), 2.0f);

    auto processor = makeProcessor();
    const auto& manager = processor->presets();

    // Group and name both match ignoring case.
    const auto quick = manager.findPreset ("quick load", "SNAP");
    EXPECT_TRUE (quick.isQuickLoad);
    // With an empty group, quick-load entries are skipped, so the Rooms preset is found instead of
    // the Quick Load one.
    const auto room = manager.findPreset ("", "snap");
    EXPECT_EQ (room.group, "Rooms");
    EXPECT_EQ (manager.findPreset ("ROOMS", "Snap").id, room.id);
    // Lookup by id finds Default at id 1.
    EXPECT_EQ (manager.findPreset (1).name, "Default");
    EXPECT_EQ (manager.findPreset ("factory presets", "default").id, 1);

    // Id 0, an unknown id and an unknown name in a known group all give the not-found result.
    const PresetInfo notFound[] = { manager.findPreset (0), manager.findPreset (99999), manager.findPreset ("Rooms", "Nope") };

    for (const auto& p : notFound)
    {
        // The not-found result has id 0 and empty strings, and is marked factory; callers tell it
        // apart by its id.
        EXPECT_EQ (p.id, 0);
        EXPECT_TRUE (p.isFactory);
        EXPECT_FALSE (p.isUserPreset);
        EXPECT_FALSE (p.isQuickLoad);
        EXPECT_TRUE (p.name.isEmpty() && p.group.isEmpty() && p.file.isEmpty());
    }
}

//==============================================================================
TEST_F (PresetManagerPresets, SmallChangesLeaveTheFlagAndTheFirstLargerOnePostsOneNotification)
{
    auto processor = makeProcessor();
    auto& manager = processor->presets();
    const float start = processor->value (P::level);

    // A change this small stays under the threshold and does not mark the preset modified.
    processor->set (P::level, start + 0.000005f);
    // The lock parameter never marks the preset, whatever its change.
    processor->set (P::lock, 1.0f);                // kept out of presets: never marks
    // Runs the loop so a notification, had one been posted, would have arrived.
    runMessageLoopFor (20);
    EXPECT_FALSE (manager.isPresetModified());
    EXPECT_TRUE (listener.modified.empty());

    // The flag is set at once by the call, before any notification is delivered.
    processor->set (P::level, start + 0.01f);
    EXPECT_TRUE (manager.isPresetModified());
    processor->set (P::level, start + 0.02f);
    // Returning to the recorded value does not clear the flag.
    processor->set (P::level, start);              // back to the recorded value: still modified
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! listener.modified.empty(); }, 1000));
    runMessageLoopFor (20);

    // Three marking changes produce a single notification, carrying true.
    EXPECT_EQ (listener.modified, std::vector<bool> { true });
    EXPECT_TRUE (manager.isPresetModified());
}

TEST_F (PresetManagerPresets, ChangesFromAnotherThreadArePostedToTheMessageThread)
{
    auto processor = makeProcessor();

    // The change is made on another thread, as the audio thread would.
    std::thread audio ([&] { processor->set (P::bright, 1.0f); });
    audio.join();

    // The flag is readable as set as soon as the thread has finished.
    EXPECT_TRUE (processor->presets().isPresetModified());
    // Nothing is delivered on the other thread; the notification waits for the message loop.
    EXPECT_TRUE (listener.modified.empty());   // nothing delivered on the other thread
    EXPECT_TRUE (runMessageLoopUntil ([&] { return listener.modified.size() == 1; }, 1000));
    EXPECT_TRUE (listener.modified[0]);
}

TEST_F (PresetManagerPresets, APostedModifiedNotificationReportsTheFlagWhenItRuns)
{
    auto processor = makeProcessor();
    auto& manager = processor->presets();

    // The first marking change posts a modified notification.
    processor->set (P::level, 0.9f);            // posts "modified"
    // Loading Default clears the flag before that notification runs.
    manager.setCurrentPreset (1);               // clears it before the post is delivered
    runMessageLoopFor (30);

    ASSERT_FALSE (listener.modified.empty());
    // The delivered notification reports the flag as it is when it runs, false, not as it was when
    // posted.
    EXPECT_FALSE (listener.modified.back());
    EXPECT_FALSE (manager.isPresetModified());
}

TEST_F (PresetManagerPresets, LoadingDefaultResetsTheLoadableParametersWithoutMarkingModified)
{
    auto processor = makeProcessor();
    auto& manager = processor->presets();

    processor->set (P::level, 0.9f);
    processor->set (P::lock, 1.0f);
    processor->set (P::held, 1.0f);
    // Lets the modified notification arrive before the counts are restarted.
    runMessageLoopFor (20);
    listener = {};

    // Loading Default resets only the parameters that presets load.
    manager.setCurrentPreset (1);

    EXPECT_FLOAT_EQ (processor->value (P::level), 0.5f);
    // lock and held are not loaded from presets, so they keep the values set above.
    EXPECT_FLOAT_EQ (processor->value (P::lock), 1.0f);     // not loaded from presets
    EXPECT_FLOAT_EQ (processor->value (P::held), 1.0f);
    EXPECT_FALSE (manager.isPresetModified());
    // One current-preset change and one modified notification carrying false.
    ASSERT_EQ (listener.changed.size(), 1u);
    EXPECT_EQ (listener.changed[0].id, 1);
    EXPECT_EQ (listener.modified, std::vector<bool> { false });

    const auto snapshot = manager.getParameterSnapshot();
    EXPECT_FLOAT_EQ (snapshot[P::level], 0.5f);

    // "held" kept its value and its earlier recording (0.25): it still compares with that.
    EXPECT_FLOAT_EQ (snapshot[P::held], 0.25f);

    // Running the loop afterwards brings no further modified notification.
    runMessageLoopFor (20);
    EXPECT_EQ (listener.modified, std::vector<bool> { false });
}

TEST_F (PresetManagerPresets, LoadingAFileRecordsEveryParameter)
{
    const auto file = writePreset (userFolder().getChildFile ("Soft.Tarmelpr"), 8.0f, "Soft");
    auto processor = makeProcessor();
    auto& manager = processor->presets();

    // held is changed before the load, and the file load does not change it.
    processor->set (P::held, 0.8f);
    manager.setCurrentPreset (manager.findPreset ("User Presets", "Soft").id);

    // The file's values are applied: level from the stored 8.0, shape back to 0.
    EXPECT_FLOAT_EQ (processor->value (P::level), 0.8f);
    EXPECT_FLOAT_EQ (processor->value (P::shape), 0.0f);
    EXPECT_FALSE (manager.isPresetModified());

    // After a file load the snapshot records every parameter at its current value, held included
    // at 0.8, unlike the Default load above, where held kept its earlier recording.
    const auto snapshot = manager.getParameterSnapshot();
    const auto values = processor->values();
    ASSERT_EQ (snapshot.size(), (int) values.size());

    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_FLOAT_EQ (snapshot[(int) i], values[i]) << i;

    EXPECT_FLOAT_EQ (snapshot[P::held], 0.8f);
}

TEST_F (PresetManagerPresets, MakingCurrentWithoutChangingParameters)
{
    writePreset (userFolder().getChildFile ("Other.Tarmelpr"), 1.0f);
    auto processor = makeProcessor();
    auto& manager = processor->presets();
    const auto other = manager.findPreset ("User Presets", "Other").id;
    const auto before = processor->values();

    // With true, the current preset changes, the parameters stay, the snapshot stays and the
    // preset is reported modified.
    manager.setCurrentPresetWithoutChangingParameters (other, true);

    EXPECT_EQ (processor->values(), before);
    EXPECT_EQ (manager.getCurrentPreset().id, other);
    EXPECT_TRUE (manager.isPresetModified());
    EXPECT_EQ (listener.modified, std::vector<bool> { true });

    // The snapshot was left alone; moving away and back does not clear the flag.
    processor->set (P::level, 0.1f);
    processor->set (P::level, before[P::level]);
    EXPECT_TRUE (manager.isPresetModified());

    // With the flag off the current values become the snapshot.
    processor->set (P::level, 0.3f);
    // With false, the current values become the snapshot and the flag is cleared.
    manager.setCurrentPresetWithoutChangingParameters (other, false);
    EXPECT_FLOAT_EQ (manager.getParameterSnapshot()[P::level], 0.3f);
    // A change far under the threshold from the new snapshot does not mark the preset.
    processor->set (P::level, 0.300001f);
    EXPECT_FALSE (manager.isPresetModified());
}

TEST_F (PresetManagerPresets, MakingCurrentOnAnotherThreadNotifiesOnTheMessageThread)
{
    writePreset (userFolder().getChildFile ("Other.Tarmelpr"), 1.0f);
    auto processor = makeProcessor();
    auto& manager = processor->presets();
    const auto other = manager.findPreset ("User Presets", "Other").id;

    // A host restoring its state from its own thread.
    std::thread host ([&] { manager.setCurrentPresetWithoutChangingParameters (other, true); });
    // After the host thread's call returns, nothing has reached the listener yet; its notification
    // was posted.
    host.join();
    EXPECT_TRUE (listener.changed.empty());

    // The posted call reports what the members hold when it runs.
    manager.setCurrentPresetWithoutChangingParameters (1, false);
    // Restarts the counts so only what the message loop delivers is seen.
    listener = {};
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! listener.changed.empty(); }, 1000));
    // The posted call from the host thread reports id 1, what the members hold when it runs, not
    // the preset it was made for.
    EXPECT_EQ (listener.changed.back().id, 1);
    EXPECT_EQ (listener.modified, std::vector<bool> { false });
}

TEST_F (PresetManagerPresets, InvalidIdsAndUnreadableFilesThrowAndChangeNothing)
{
    const auto broken = writePreset (userFolder().getChildFile ("Broken.Tarmelpr"), 3.0f);
    const auto gone = writePreset (userFolder().getChildFile ("Gone.Tarmelpr"), 3.0f);
    auto processor = makeProcessor();
    auto& manager = processor->presets();
    // Ids are taken while both files are still intact and listed.
    const auto brokenId = manager.findPreset ("User Presets", "Broken").id;
    const auto goneId = manager.findPreset ("User Presets", "Gone").id;

    // Marks the preset modified, so the test can show a failed load leaves the flag set.
    processor->set (P::level, 0.9f);
    runMessageLoopFor (20);
    listener = {};

    // Spoiled after the scan, and deleted after the scan (the list only changes in the message
    // loop, which does not run from here on).
    ASSERT_TRUE (broken.replaceWithText ("<Tarmel><PARAM id=\"level\""));
    ASSERT_TRUE (gone.deleteFile());
    const auto before = processor->values();
    const auto snapshot = manager.getParameterSnapshot();

    // Id 0 and an unknown id are refused in both kinds of call.
    expectPresetException ([&] { manager.setCurrentPreset (0); }, "Invalid preset id");
    expectPresetException ([&] { manager.setCurrentPreset (4242); }, "Invalid preset id");
    expectPresetException ([&] { manager.setCurrentPresetWithoutChangingParameters (4242, false); }, "Invalid preset id");

    juce::String error;
    // Reads the spoiled file directly to get the parser's exact error text.
    presets::readPresetFile (broken, error);
    expectPresetException ([&] { manager.setCurrentPreset (brokenId); },
                           "Error when parsing '" + broken.getFullPathName() + "': " + error);
    // A listed file that no longer exists gives "file not found" as its error.
    expectPresetException ([&] { manager.setCurrentPreset (goneId); },
                           "Error when parsing '" + gone.getFullPathName() + "': file not found");

    // After every refused call, values, snapshot, current preset, flag and listener are all as
    // they were before.
    EXPECT_EQ (processor->values(), before);
    EXPECT_EQ (manager.getParameterSnapshot(), snapshot);
    EXPECT_EQ (manager.getCurrentPreset().id, 1);
    EXPECT_TRUE (manager.isPresetModified());
    EXPECT_TRUE (listener.changed.empty());
    EXPECT_TRUE (listener.modified.empty());
}

TEST_F (PresetManagerPresets, TheCurrentPresetSurvivesTheRemovalOfItsFile)
{
    const auto file = writePreset (userFolder().getChildFile ("Short Lived.Tarmelpr"), 3.0f);
    auto processor = makeProcessor();
    auto& manager = processor->presets();
    const auto id = manager.findPreset ("User Presets", "Short Lived").id;
    // Makes the preset current before its file disappears.
    manager.setCurrentPreset (id);

    ASSERT_TRUE (file.deleteFile());
    // The watcher's scan drops the entry of the deleted file.
    PresetDirectoryWatcher::getInstance()->update();

    // The entry is gone from the list, so lookup by its id fails.
    EXPECT_EQ (manager.findPreset (id).id, 0);
    // The current preset keeps its id and name although no entry holds them any more.
    EXPECT_EQ (manager.getCurrentPreset().id, id);
    EXPECT_EQ (manager.getCurrentPreset().name, "Short Lived");
}

TEST_F (PresetManagerPresets, APresetSavedAndDeletedBeforeTheNextScanLeavesTheList)
{
    auto processor = makeProcessor();
    auto& manager = processor->presets();
    // Saving adds the entry at once, before any scan has seen the file.
    manager.savePreset ("Brief");
    const auto id = manager.getCurrentPreset().id;

    listener = {};
    ASSERT_TRUE (userFolder().getChildFile ("Brief.Tarmelpr").deleteFile());
    // The scan finds the file missing and drops the entry, with one list change.
    PresetDirectoryWatcher::getInstance()->update();

    EXPECT_EQ (manager.findPreset (id).id, 0);
    EXPECT_EQ (listener.listChanges, 1);
}

//==============================================================================
class PresetManagerQuickLoad : public PresetManagerPresets
{
protected:
    // Creates the Quick Load folder if needed and wraps the entries in a QuickLoadIndex root.
    // Being a void helper, its ASSERT_TRUE ends only this function on failure, not the calling
    // test.
    static void writeIndex (const juce::File& file, const juce::String& entries)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText ("<QuickLoadIndex>" + entries + "</QuickLoadIndex>"));
    }

    // The shared and user indexes both live in their folder's Quick Load subfolder.
    juce::File sharedIndex() const  { return sharedFolder().getChildFile ("Quick Load/index.xml"); }
    juce::File userIndex() const    { return userFolder().getChildFile ("Quick Load/index.xml"); }
};

TEST_F (PresetManagerQuickLoad, TheSharedIndexAssignsSlotsToKnownPresets)
{
    writePreset (sharedFolder().getChildFile ("Quick Load/Snap.Tarmelpr"), 1.0f);
    writePreset (sharedFolder().getChildFile ("Rooms/Big.Tarmelpr"), 1.0f);
    // Slot numbers are used as written. An unknown preset leaves its slot out, and repeating slot
    // 2 with the same preset changes nothing. Slot 0 ends up holding Snap, which only the entries
    // without a numeric slot name. An empty group skips quick-load entries and finds Rooms/Big.
    writeIndex (sharedIndex(), R"(<QuickLoad slot="1" name="Snap"/>
                                  <QuickLoad slot="2" group="" name="big"/>
                                  <QuickLoad slot="3" name="Missing"/>
                                  <QuickLoad name="Snap"/>
                                  <QuickLoad slot="seven" name="Snap"/>
                                  <QuickLoad slot="2" group="Rooms" name="Big"/>)");

    auto processor = makeProcessor();
    const auto& manager = processor->presets();
    // Ids are looked up after listing, so the expected table uses the manager's own ids.
    const auto snap = manager.findPreset ("Quick Load", "Snap").id;
    const auto big = manager.findPreset ("Rooms", "Big").id;

    const std::map<int, int> expected { { 0, snap }, { 1, snap }, { 2, big } };
    EXPECT_EQ (manager.getQuickLoadSlots(), expected);
}

TEST_F (PresetManagerQuickLoad, TheUserIndexHidesTheSharedOneEvenWhenItAssignsNothing)
{
    writePreset (sharedFolder().getChildFile ("Quick Load/Snap.Tarmelpr"), 1.0f);
    writePreset (userFolder().getChildFile ("Quick Load/Mine.Tarmelpr"), 1.0f);
    writeIndex (sharedIndex(), R"(<QuickLoad slot="1" name="Snap"/>)");
    writeIndex (userIndex(), "");

    auto processor = makeProcessor();
    auto& manager = processor->presets();
    // An empty user index still replaces the shared one, leaving no slots.
    EXPECT_TRUE (manager.getQuickLoadSlots().empty());

    writeIndex (userIndex(), R"(<QuickLoad slot="5" group="User Presets/Quick Load" name="Mine"/>)");
    // The path passed does not matter as long as it is a watched index; the table is read again
    // from scratch.
    manager.quickLoadIndexChanged (sharedIndex());   // any watched index triggers a re-read
    EXPECT_EQ (manager.getQuickLoadSlots(), (std::map<int, int> { { 5, manager.findPreset ("User Presets/Quick Load", "Mine").id } }));

    ASSERT_TRUE (userIndex().deleteFile());
    manager.quickLoadIndexChanged (userIndex());
    // With the user index deleted, the shared index applies again.
    EXPECT_EQ (manager.getQuickLoadSlots(), (std::map<int, int> { { 1, manager.findPreset ("Quick Load", "Snap").id } }));

    // Unparsable: an empty table, and the listeners hear of it each time.
    listener = {};
    // Cut off mid-attribute, so the index cannot be parsed.
    writeIndex (sharedIndex(), "<QuickLoad slot=");
    manager.quickLoadIndexChanged (sharedIndex());
    EXPECT_TRUE (manager.getQuickLoadSlots().empty());
    // A path that is no index of these folders sends no notification, so the two counted are the
    // two reads of the shared index.
    manager.quickLoadIndexChanged (juce::File ("/some/other/index.xml"));
    manager.quickLoadIndexChanged (sharedIndex());
    EXPECT_EQ (listener.slotChanges, 2);
}

TEST_F (PresetManagerQuickLoad, EachIndexEntryGetsThePresetFindPresetFinds)
{
    // Names that repeat across groups, differ in case (ASCII and not), and quick-load entries that
    // an empty group skips: the slot table must agree with findPreset entry by entry.
    const char* files[] = { "Quick Load/Snap.Tarmelpr", "Rooms/Snap.Tarmelpr", "Halls/snap.Tarmelpr",
                            "Rooms/R\xc3\xa4um.Tarmelpr", "Halls/Big.Tarmelpr", "Quick Load/Only Quick.Tarmelpr" };

    for (auto* f : files)
        writePreset (sharedFolder().getChildFile (juce::String::fromUTF8 (f)), 1.0f);

    // A user preset of the same name, so a lookup by the "User Presets" group has its own answer.
    writePreset (userFolder().getChildFile ("Snap.Tarmelpr"), 1.0f);

    struct Entry { const char* group; const char* name; };
    // A null group writes the entry without a group attribute; an empty one writes group="".
    const Entry entries[] = {
        { nullptr, "Snap" }, { "", "SNAP" }, { "", "snap" }, { "rooms", "snap" }, { "HALLS", "Snap" },
        { "User Presets", "sNAP" }, { "Rooms", "R\xc3\x84UM" }, { "", "r\xc3\xa4um" }, { "", "Only Quick" },
        { "Quick Load", "only quick" }, { "Halls", "Missing" }, { "Nowhere", "Big" }, { "", "big" },
    };

    juce::String index;

    // Entry i is written with slot i, so the expected table can be built by index.
    for (int i = 0; i < (int) std::size (entries); ++i)
        index << "<QuickLoad slot=\"" << i << "\"" << (entries[i].group != nullptr ? " group=\"" + juce::String::fromUTF8 (entries[i].group) + "\"" : juce::String())
              << " name=\"" << juce::String::fromUTF8 (entries[i].name) << "\"/>";

    writeIndex (sharedIndex(), index);

    auto processor = makeProcessor();
    const auto& manager = processor->presets();
    std::map<int, int> expected;

    for (int i = 0; i < (int) std::size (entries); ++i)
    {
        // An entry without a group is looked up in "Quick Load", the same rule the index follows.
        const auto group = entries[i].group != nullptr ? juce::String::fromUTF8 (entries[i].group) : juce::String ("Quick Load");
        const auto id = manager.findPreset (group, juce::String::fromUTF8 (entries[i].name)).id;

        // Entries findPreset does not find are left out of the table, as the manager leaves them
        // out.
        if (id != 0)
            expected[i] = id;
    }

    // At least nine found entries ensure the comparison below is not between two nearly empty
    // tables.
    EXPECT_GE (expected.size(), 9u) << "the table covers found and missing entries";
    EXPECT_EQ (manager.getQuickLoadSlots(), expected);
}

//==============================================================================
TEST_F (PresetManagerPresets, LoadsBehindTheFadeRunLaterAndTheirFailuresStayInside)
{
    const auto good = writePreset (userFolder().getChildFile ("Good.Tarmelpr"), 7.0f);
    const auto bad = writePreset (userFolder().getChildFile ("Bad.Tarmelpr"), 7.0f);
    auto processor = makeProcessor();
    auto& manager = processor->presets();
    // With this set, loads are queued behind a fade instead of applied at once.
    manager.loadWithFade = true;

    // Without running audio the queued change is posted to the message thread.
    manager.setCurrentPreset (manager.findPreset ("User Presets", "Good").id);
    // The current preset changes at once, while the parameters follow later.
    EXPECT_EQ (manager.getCurrentPreset().name, "Good");
    // With no audio running, the queued load runs from the message thread; the wait allows up to
    // two seconds.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (processor->value (P::level) - 0.7f) < 1.0e-6f; }, 2000));

    // A load that fails on the message thread prints a line; nothing escapes the event loop.
    ASSERT_TRUE (bad.replaceWithText ("<Tarmel"));
    // Catches what the failed load prints on stderr.
    testing::internal::CaptureStderr();
    // No exception is expected here: the file is read later, on the message thread.
    manager.setCurrentPreset (manager.findPreset ("User Presets", "Bad").id);
    runMessageLoopFor (200);
    const auto output = juce::String (testing::internal::GetCapturedStderr());

    // The failure is reported as a printed line carrying the parse error for the file.
    EXPECT_TRUE (output.contains ("Preset load failed: Error when parsing '" + bad.getFullPathName() + "'")) << output;
    // The failed load changed nothing: level keeps the value from Good.
    EXPECT_FLOAT_EQ (processor->value (P::level), 0.7f);
    juce::ignoreUnused (good);
}
