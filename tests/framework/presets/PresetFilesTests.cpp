// Preset file names, reading and writing preset files, and the quick-load index format.

#include "PresetTestProcessor.h"

#include "framework/presets/PresetException.h"
#include "framework/presets/PresetFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumidra;
using lumidra::test::PresetFolders;

// Names are checked as typed, with no trimming. The length limit counts UTF-8 bytes, not
// characters: 200 'a' pass and 201 fail, and 101 copies of a two-byte letter (202 bytes) fail. Any
// "..", any slash or backslash, a leading dot, control characters, DEL and leading or trailing
// blanks refuse a name, while inner runs of spaces are kept.
TEST (PresetFileNames, OnlySafeNamesBecomeFileNames)
{
    struct Case { juce::String name; bool safe; };
    const Case cases[] = {
        { "Big Hall", true },
        { "Plate 2 (dark)", true },
        { juce::String::fromUTF8 ("R\xc3\xa4um \xe2\x80\x94 gro\xc3\x9f"), true },
        { juce::String::repeatedString ("a", 200), true },
        { juce::String::repeatedString ("a", 201), false },
        { juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa4"), 101), false },   // 202 bytes
        { "", false },
        { "   ", false },                      // blank: would write "   .Tarmelpr"
        { "\t \t", false },
        { " Pad", false },                     // callers trim what was typed
        { "Pad ", false },
        { "Pad  Two", true },
        { "../x", false },
        { "..", false },
        { "a..b", false },
        { "sub/dir", false },
        { "back\\slash", false },
        { ".hidden", false },
        { "tab\there", false },
        { "new\nline", false },
        { juce::String::charToString (0x7f), false },
    };

    // The streamed name identifies which case failed. Blank names print as nothing, so the label
    // column of the failure matters.
    for (const auto& c : cases)
        EXPECT_EQ (presets::isSafePresetName (c.name), c.safe) << c.name;
}

// Each row runs one byte string through pathFromFileSystem, then checks both that pathToFileSystem
// returns the exact bytes and that withReplacementCharacters shows each bad byte as one U+FFFD.
// For example, the surrogate ED A0 80 gives three replacement characters after "a", not one.
TEST (PresetFileNames, FileSystemBytesKeepTheirFileAndShowInvalidBytesAsReplacementCharacters)
{
    // Names as the file system hands them over: bytes that need not be UTF-8.
    struct Case { const char* label; std::string bytes; juce::String shown; };
    // This is the replacement character U+FFFD that the expected display strings are built from.
    const juce::String r = juce::String::charToString (0xfffd);
    const Case cases[] = {
        { "ascii", "Pad", "Pad" },
        { "valid UTF-8", "R\xc3\xa4um \xe2\x80\x94 \xf0\x9f\x8e\xb9", juce::String::fromUTF8 ("R\xc3\xa4um \xe2\x80\x94 \xf0\x9f\x8e\xb9") },
        { "lone continuation byte", "Pad \x80 " + std::string (300, 'A'), "Pad " + r + " " + juce::String::repeatedString ("A", 300) },
        { "overlong slash", "a\xc0\xaf" "b", "a" + r + r + "b" },
        { "surrogate", "a\xed\xa0\x80", "a" + r + r + r },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r },
        { "cut sequence at the end", "a\xe2\x82", "a" + r + r },
        { "cut sequence before ASCII", "\xe2\x82z", r + r + "z" },
        { "bytes F5 and FF", "\xf5\xff", r + r },
    };

    for (const auto& c : cases)
    {
        const auto path = presets::pathFromFileSystem (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (presets::pathToFileSystem (path), c.bytes) << c.label;
        EXPECT_EQ (presets::withReplacementCharacters (path), c.shown) << c.label;
        // The juce::String must hold valid UTF-8 even when the file system bytes do not. The round
        // trip in the line above therefore cannot rely on storing the raw bytes as they are.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (path.toRawUTF8(), (int) path.getNumBytesAsUTF8())) << c.label;
    }
}

// The extension is compared ignoring case, but it must end the name ("Hall.Tarmelpr.bak" fails).
// Any name that starts with a dot is refused, including a bare ".Tarmelpr" and temp-style names.
TEST (PresetFileNames, PresetFilesAreRecognisedIgnoringCaseButNotHidden)
{
    EXPECT_TRUE (presets::isPresetFileName ("Hall.Tarmelpr"));
    EXPECT_TRUE (presets::isPresetFileName ("Hall.TARMELPR"));
    EXPECT_TRUE (presets::isPresetFileName ("Hall.tarmelpr"));
    EXPECT_FALSE (presets::isPresetFileName (".Hall_temp1a2b.Tarmelpr"));
    EXPECT_FALSE (presets::isPresetFileName (".Tarmelpr"));
    EXPECT_FALSE (presets::isPresetFileName ("Hall.Tarmelpr.bak"));
    EXPECT_FALSE (presets::isPresetFileName ("Hall.xml"));
}

// The PresetFolders fixture supplies root, userRoot, userFolder() and sharedFolder().
// getQuickLoadIndexPath's flag picks the user folder when true and the shared folder when false.
TEST_F (PresetFolders, FoldersFollowTheRootsAndOnlyTheUserFolderIsCreated)
{
    EXPECT_EQ (presets::getSharedPresetsFolder(), sharedFolder());
    EXPECT_EQ (presets::getQuickLoadIndexPath (false), sharedFolder().getChildFile ("Quick Load/index.xml"));
    EXPECT_EQ (presets::getQuickLoadIndexPath (true), userFolder().getChildFile ("Quick Load/index.xml"));

    // This must be checked before the call on the next line, because getUserPresetsFolder creates
    // the user folder as a side effect.
    EXPECT_FALSE (userFolder().exists());
    EXPECT_EQ (presets::getUserPresetsFolder(), userFolder());
    EXPECT_TRUE (userFolder().isDirectory());
    // Asking for the shared folder or its index path never creates it, so it is still missing
    // here.
    EXPECT_FALSE (sharedFolder().exists());

    EXPECT_EQ (presets::getUserPresetFile ("Hall"), userFolder().getChildFile ("Hall.Tarmelpr"));
}

TEST_F (PresetFolders, UnsafeNamesAndBlockedFoldersThrowWithoutWritingAnything)
{
    try
    {
        // The name is refused before any folder is touched. The exception message quotes the name
        // exactly as given.
        presets::getUserPresetFile ("../x");
        FAIL() << "no exception";
    }
    catch (const PresetException& e)
    {
        EXPECT_EQ (e.getMessage(), "Invalid preset name '../x'");
    }

    // A file where the maker's folder should be: the folder cannot be made.
    ASSERT_TRUE (userRoot.createDirectory());
    // A regular file sits where a parent folder of userFolder() has to be created, so directory
    // creation fails.
    ASSERT_TRUE (userRoot.getChildFile ("Ketrel Audio").replaceWithText ("in the way"));

    try
    {
        presets::getUserPresetsFolder();
        FAIL() << "no exception";
    }
    catch (const PresetException& e)
    {
        EXPECT_TRUE (e.getMessage().startsWith ("Failed to create preset directory '" + userFolder().getFullPathName() + "' : "))
            << e.getMessage();
        // The message must go on past the ": " with a reason, so an empty reason text would fail
        // here.
        EXPECT_GT (e.getMessage().length(), (int) ("Failed to create preset directory '" + userFolder().getFullPathName() + "' : ").length());
    }

    // Only the blocking file exists anywhere under root, which proves neither failed call left a
    // folder or file behind.
    EXPECT_EQ (root.findChildFiles (juce::File::findFiles, true, "*").size(), 1);
}

TEST_F (PresetFolders, WrittenPresetHasNoPresetChildAndTheDefaultTextFormat)
{
    juce::XmlElement state ("Tarmel");
    state.setAttribute ("pluginName", "Preset Test");
    auto* param = state.createNewChildElement ("PARAM");
    param->setAttribute ("id", "level");
    param->setAttribute ("value", "3.5");
    // Two preset children, one upper-case and one lower-case, check that the writer drops such
    // children whatever their letter case.
    state.createNewChildElement ("PRESET")->setAttribute ("name", "Default");
    state.createNewChildElement ("preset");

    const auto file = presets::getUserPresetFile ("Written");
    presets::writePresetFile (state, file);

    const auto text = file.loadFileAsString();
    // The file must start with the XML declaration followed by "\r\n".
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    EXPECT_FALSE (text.containsIgnoreCase ("<PRESET"));

    juce::String error;
    auto back = presets::readPresetFile (file, error);
    ASSERT_NE (back, nullptr) << error;
    // Only PARAM survives, because both preset children were dropped on write.
    EXPECT_EQ (back->getNumChildElements(), 1);
    EXPECT_EQ (back->getChildByAttribute ("id", "level")->getStringAttribute ("value"), "3.5");

    // The caller's document is untouched, and no temporary file is left behind.
    EXPECT_EQ (state.getNumChildElements(), 3);
    EXPECT_EQ (userFolder().findChildFiles (juce::File::findFiles, true, "*").size(), 1);
}

// writePresetFile does not create missing parent folders. The message names the full target path.
TEST_F (PresetFolders, AFailedWriteIsReportedWithThePath)
{
    juce::XmlElement state ("Tarmel");
    const auto file = userFolder().getChildFile ("missing folder/x.Tarmelpr");

    try
    {
        presets::writePresetFile (state, file);
        FAIL() << "no exception";
    }
    catch (const PresetException& e)
    {
        EXPECT_EQ (e.getMessage(), "Couldn't write to file '" + file.getFullPathName() + "'");
    }
}

TEST_F (PresetFolders, ReadingRefusesWhatIsNotAPresetDocument)
{
    // This file's contents must never appear in a parsed document. The "external entity" case
    // below points at it, and the check near the end of the loop relies on that.
    ASSERT_TRUE (root.getChildFile ("secret.txt").replaceWithText ("TOPSECRET"));

    struct Case { const char* name; juce::String text; bool readable; };
    // readable means both that a document comes back and that error stays empty. The root must be
    // Tarmel in any letter case, and any DOCTYPE entity, too-deep nesting, instruction inside the
    // root or cut-off text refuses the file.
    const Case cases[] = {
        { "good", "<Tarmel><PARAM id=\"a\" value=\"1\"/></Tarmel>", true },
        { "tag case", "<tarmel/>", true },
        { "other root", "<Settings/>", false },
        { "not xml", "this is not xml", false },
        { "truncated", "<Tarmel><PARAM id=\"a\"", false },
        { "unterminated", "<Tarmel>", false },
        { "cut in the start tag", "<Tarmel pluginName=\"x\"", false },
        { "bad escape", "<Tarmel><PARAM id=\"a&bogus;\" value=\"1\"/></Tarmel>", false },
        { "empty", "", false },
        { "deep", juce::String::repeatedString ("<a>", 5000) + juce::String::repeatedString ("</a>", 5000), false },
        { "deep inside", "<Tarmel>" + juce::String::repeatedString ("<a>", 300) + juce::String::repeatedString ("</a>", 300) + "</Tarmel>", false },
        { "instruction inside", "<Tarmel> <?\n?>/></Tarmel>", false },
        { "entity expansion", "<!DOCTYPE r [<!ENTITY a \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY b \"&c;&c;&c;&c;&c;&c;&c;&c;\">"
                              "<!ENTITY c \"0123456789\">]><Tarmel>&a;</Tarmel>", false },
        { "non-ascii name", "<Tarmel name=\"" + juce::String::fromUTF8 ("\xc3\xa4") + "\"/>", true },
        { "external entity",
          "<!DOCTYPE Tarmel [<!ENTITY leak SYSTEM \"" + root.getChildFile ("secret.txt").getFullPathName() + "\">]>"
          "<Tarmel><PARAM id=\"a\" value=\"&leak;\"/></Tarmel>", false },
    };

    for (const auto& c : cases)
    {
        const auto file = root.getChildFile (juce::String (c.name) + ".Tarmelpr");
        ASSERT_TRUE (file.replaceWithText (c.text));

        juce::String error;
        auto document = presets::readPresetFile (file, error);

        // The error text is streamed too, so a wrongly refused case shows its reason.
        EXPECT_EQ (document != nullptr, c.readable) << c.name << ": " << error;
        // Success and an empty error must agree, so a reader that returns a document while setting
        // an error fails.
        EXPECT_EQ (error.isEmpty(), c.readable) << c.name;

        if (document != nullptr)
        {
            EXPECT_FALSE (document->toString().contains ("TOPSECRET")) << c.name;
        }
    }

    // Broken UTF-8 (JUCE's parser can loop on some such bytes); UTF-16 with a byte order is fine.
    const auto raw = root.getChildFile ("raw.Tarmelpr");
    // The bytes D8 D8 FF inside the attribute value are not valid UTF-8.
    const unsigned char brokenUtf8[] = { '<', 'T', 'a', 'r', 'm', 'e', 'l', ' ', 'n', '=', '"', 0xd8, 0xd8, 0xff, '"', '/', '>' };
    ASSERT_TRUE (raw.replaceWithData (brokenUtf8, sizeof (brokenUtf8)));
    juce::String error;
    EXPECT_EQ (presets::readPresetFile (raw, error), nullptr);
    EXPECT_EQ (error, "not valid UTF-8 text");

    // replaceWithText with both flags set writes UTF-16 with a byte order mark, which the reader
    // accepts.
    ASSERT_TRUE (raw.replaceWithText ("<Tarmel/>", true, true));
    EXPECT_NE (presets::readPresetFile (raw, error), nullptr) << error;
}

TEST_F (PresetFolders, OnlyRegularFilesAreRead)
{
    juce::String error;

    // A missing file gives the exact message "file not found".
    EXPECT_EQ (presets::readXmlFile (root.getChildFile ("nothing.xml"), error), nullptr);
    EXPECT_EQ (error, "file not found");

    // A directory is refused too.
    EXPECT_EQ (presets::readXmlFile (root, error), nullptr);

    // A named pipe would block the reader for ever.
    const auto fifo = root.getChildFile ("pipe.Tarmelpr");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // If readXmlFile opened the pipe, this test would hang instead of failing, because no writer
    // ever connects.
    EXPECT_EQ (presets::readXmlFile (fifo, error), nullptr);
}

TEST_F (PresetFolders, ListingLooksOnlyAtTheHeadOfAFile)
{
    // What the folder watcher asks before listing a file; the whole file is read on load.
    struct Case { const char* label; std::string bytes; bool listed; };
    // utf16 interleaves each ASCII byte with a zero, which is little-endian and matches the FF FE
    // mark.
    const std::string bom = "\xef\xbb\xbf", utf16Bom = "\xff\xfe";
    std::string utf16;

    for (auto c : std::string ("<Tarmel/>"))
        utf16 += std::string (1, c) + '\0';

    // listed is true when the head holds a Tarmel root (any case, exact name) after an optional
    // byte order mark, declaration, comments, instructions and DOCTYPE. A '>' inside a comment or
    // entity value must not end the skip early. Text after the root tag's name is never read,
    // which is why "broken after the head" is still listed.
    const Case cases[] = {
        { "as written", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Tarmel pluginName=\"x\">\r\n</Tarmel>\r\n", true },
        { "tag case, no attributes", "<tarmel>", true },
        { "empty element", "<TARMEL/>", true },
        { "broken after the head", "<Tarmel><PARAM id=\"level\"", true },
        { "byte order mark, comments, instructions, document type",
          bom + " <?xml version=\"1.0\"?><!-- a > b --><?pi x?>\n<!DOCTYPE Tarmel [<!ENTITY e \">\">]>\n<Tarmel\tx=\"1\"/>", true },
        { "UTF-16", utf16Bom + utf16, true },
        { "longer root name", "<TarmelX/>", false },
        { "other root", "<Settings/>", false },
        { "not xml", "not a preset at all", false },
        { "empty", "", false },
        { "unterminated comment", "<!-- <Tarmel/>", false },
        { "root beyond the head", "<!--" + std::string ((size_t) presets::presetHeadBytes, '-') + "--><Tarmel/>", false },
        { "a crafted state that hangs JUCE's parser", "<a><x b<![CDATA[<?p?>c]]></a>", false },
    };

    for (const auto& c : cases)
    {
        const auto file = root.getChildFile ("head.Tarmelpr");
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        juce::String error;
        EXPECT_EQ (presets::looksLikePresetFile (file, error), c.listed) << c.label;
        // Every refusal has to explain itself with a non-empty error, and every listed file must
        // leave error empty.
        EXPECT_EQ (error.isNotEmpty(), ! c.listed) << c.label;
    }

    // Neither a file beyond the size limit nor anything but a regular file is opened for reading.
    const auto large = root.getChildFile ("large.Tarmelpr");
    ASSERT_TRUE (large.replaceWithText ("<Tarmel/>"));
    // truncate grows the file to maximumFileBytes + 1 bytes, padding with zeros, so the file is
    // one byte over the limit. The size alone must be enough to refuse it, whatever it contains.
    ASSERT_EQ (::truncate (large.getFullPathName().toRawUTF8(), (off_t) presets::maximumFileBytes + 1), 0);
    const auto fifo = root.getChildFile ("pipe.Tarmelpr");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // The too-large file, the pipe, a directory and a missing file each have to be refused by both
    // the head check and the full reader.
    for (const auto& file : { large, fifo, root, root.getChildFile ("missing.Tarmelpr") })
    {
        juce::String error;
        EXPECT_FALSE (presets::looksLikePresetFile (file, error)) << file.getFileName();
        EXPECT_EQ (presets::readXmlFile (file, error), nullptr) << file.getFileName();
    }
}

// Parsing skips leading white space, reads an optional sign and digits up to the first non-digit,
// and returns 0 when there are none. Values out of range clamp to the int limits, so "99999999999"
// gives INT_MAX.
TEST (QuickLoadIndexFormat, SlotNumbersReadLikeAtoi)
{
    struct Case { const char* text; int slot; };
    const Case cases[] = {
        { "3", 3 }, { "  12", 12 }, { "7abc", 7 }, { "abc", 0 }, { "", 0 }, { "-4", -4 }, { "+9", 9 },
        { "1e3", 1 }, { "99999999999", INT_MAX }, { "-99999999999", INT_MIN },
    };

    for (const auto& c : cases)
        EXPECT_EQ (presets::parseSlotNumber (c.text), c.slot) << c.text;
}

// The root tag is not checked and QuickLoad tags match in any case, but attribute names must be
// lower-case. An entry needs both slot and name. A non-numeric slot reads as 0 and is kept, a
// negative slot drops the entry, and duplicate slots are all kept in document order.
TEST (QuickLoadIndexFormat, EntriesNeedASlotAndANameAndDefaultToTheQuickLoadGroup)
{
    auto root = juce::parseXML (R"(<Whatever>
        <QuickLoad slot="1" name="Room"/>
        <quickload slot="2" group="User Presets" name="Mine"/>
        <QuickLoad name="No Slot"/>
        <QuickLoad slot="4"/>
        <QuickLoad slot="x" name="Not A Number"/>
        <QuickLoad slot="-1" name="Minus One"/>
        <Other slot="5" name="Other Tag"/>
        <QuickLoad Slot="6" NAME="Attribute Case"/>
        <QuickLoad slot="1" name="Later"/>
    </Whatever>)");
    ASSERT_NE (root, nullptr);

    const auto entries = presets::parseQuickLoadIndex (*root);
    // Of the nine children, only Room, Mine, Not A Number and Later make up the four entries.
    ASSERT_EQ (entries.size(), 4u);

    EXPECT_EQ (entries[0].slot, 1);
    // The group attribute is missing here, so the default "Quick Load" is used.
    EXPECT_EQ (entries[0].group, "Quick Load");
    EXPECT_EQ (entries[0].name, "Room");
    EXPECT_EQ (entries[1].slot, 2);
    EXPECT_EQ (entries[1].group, "User Presets");
    EXPECT_EQ (entries[2].slot, 0);
    EXPECT_EQ (entries[2].name, "Not A Number");
    EXPECT_EQ (entries[3].slot, 1);
    EXPECT_EQ (entries[3].name, "Later");
}
