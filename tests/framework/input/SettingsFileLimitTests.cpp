// A settings file larger than settings can be, whose compressed content inflates beyond that, or
// holding more values than settings have, is refused before it is read: the settings start from
// their defaults, memory and time stay bounded and one line on stderr says so.

#include "framework/input/SettingsFile.h"
#include "SettingsFileTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace lumidra::test;
using namespace lumidra::test::settings;

namespace
{
long peakResidentKilobytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/** JUCE's compressed settings format holding one key whose text runs for `bytes` without an end:
    a reader without a bound keeps all of it. */
void writeInflatingSettings (const juce::File& file, juce::int64 bytes)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    out.writeInt (juce::ByteOrder::makeInt ('C', 'P', 'R', 'P'));
    juce::GZIPCompressorOutputStream zipped (out, 9);
    zipped.writeInt (1);

    juce::HeapBlock<char> chunk (1 << 20);
    std::fill (chunk.get(), chunk.get() + (1 << 20), 'a');

    for (juce::int64 written = 0; written < bytes; written += 1 << 20)
        zipped.write (chunk, 1 << 20);
}

/** A settings file of JUCE's own writing in `format` holding these values. */
void writeSettings (const juce::File& file, juce::PropertiesFile::StorageFormat format,
                    const std::map<juce::String, juce::String>& values)
{
    file.deleteFile();
    auto options = SettingsFile::getOptions();
    options.storageFormat = format;
    options.millisecondsBeforeSaving = -1;   // saved once, below

    juce::PropertiesFile juceFile (file, options);
    juceFile.getAllProperties().addMap (values);
    ASSERT_TRUE (juceFile.save());
}

/** Values of other programs' keys (short names, empty values, the most a file within the size
    limit can hold), with numbers from `first` on. */
std::map<juce::String, juce::String> foreignValues (int count, int first = 1)
{
    std::map<juce::String, juce::String> values;

    for (int i = first; i < first + count; ++i)
        values.emplace (juce::String::toHexString (i), juce::String());

    return values;
}

/** A settings file of JUCE's own writing in `format`, holding uiScale 150 and more keys up to
    `keys`. */
void writeSettingsWithKeys (const juce::File& file, juce::PropertiesFile::StorageFormat format, int keys)
{
    auto values = foreignValues (keys - 1);
    values.emplace ("uiScale", "150");
    writeSettings (file, format, values);
}
} // namespace

TEST (SettingsFileLimits, OversizedAndInflatingFilesAreRefusedWithBoundedMemory)
{
    const auto file = SettingsFile::getDefaultLocation();
    const auto aside = file.getSiblingFile (file.getFileName() + ".refused");

    struct Case
    {
        const char* name;
        std::function<void()> write;
    };

    const Case cases[] = {
        { "inflates to 200 MB", [&] { writeInflatingSettings (file, 200 << 20); } },
        { "1 MB on disk", [&] { file.replaceWithData (juce::MemoryBlock (1 << 20, true).getData(), 1 << 20); } },
    };

    for (const auto& c : cases)
    {
        for (const bool atConstruction : { true, false })
        {
            SCOPED_TRACE (juce::String (c.name) + (atConstruction ? ", at construction" : ", when it changes"));

            auto* settings = SettingsFile::getInstance();
            ASSERT_NE (settings, nullptr);
            settings->setValue ("uiScale", 120);
            aside.deleteFile();
            c.write();
            ASSERT_LE (file.getSize(), 4 * SettingsFile::maximumBytes);

            const auto peakBefore = peakResidentKilobytes();
            testing::internal::CaptureStderr();
            // A new object reads the file in its constructor; an existing one when it sees the
            // change (getInstance catches up while nobody listens).
            settings = atConstruction ? recreateSettings() : SettingsFile::getInstance();
            const auto errors = juce::String (testing::internal::GetCapturedStderr());

            ASSERT_NE (settings, nullptr);
            EXPECT_LT (peakResidentKilobytes() - peakBefore, 32 * 1024) << "kB more at the peak";
            EXPECT_EQ (juce::StringArray::fromLines (errors.trim()).size(), 1) << errors;
            EXPECT_TRUE (errors.contains ("Refused settings file '" + file.getFullPathName() + "'")) << errors;

            // Set aside, so that nobody reads it again; the settings go on and save as usual.
            EXPECT_FALSE (file.exists());
            EXPECT_TRUE (aside.existsAsFile());

            if (atConstruction)
            {
                EXPECT_EQ (settings->getIntValue ("uiScale", 100), 100) << "defaults, as for an unreadable file";
            }

            settings->setValue ("uiScale", 80);
            EXPECT_EQ (recreateSettings()->getIntValue ("uiScale", 100), 80);
        }
    }

    aside.deleteFile();
}

TEST (SettingsFileLimits, FilesWithMoreValuesThanSettingsHaveAreRefusedUnread)
{
    // Some 40,000 keys fit within the size limit; each key read used to search all those before
    // it, which held the message thread for half a minute whenever an editor opened.
    const auto file = SettingsFile::getDefaultLocation();
    const auto aside = file.getSiblingFile (file.getFileName() + ".refused");
    using Format = juce::PropertiesFile::StorageFormat;

    struct Case
    {
        const char* name;
        Format format;
        int keys;
        bool refused;
    };

    const Case cases[] = {
        { "40,000 keys, compressed", juce::PropertiesFile::storeAsCompressedBinary, 40000, true },
        { "40,000 keys, plain binary", juce::PropertiesFile::storeAsBinary, 40000, true },
        { "one too many, XML", juce::PropertiesFile::storeAsXML, SettingsFile::maximumKeys + 1, true },
        { "as many as may be, compressed", juce::PropertiesFile::storeAsCompressedBinary, SettingsFile::maximumKeys, false },
    };

    for (const auto& c : cases)
    {
        for (const bool atConstruction : { true, false })
        {
            SCOPED_TRACE (juce::String (c.name) + (atConstruction ? ", at construction" : ", when it changes"));

            auto* settings = SettingsFile::getInstance();
            ASSERT_NE (settings, nullptr);
            settings->getAllProperties().clear();
            settings->setValue ("uiScale", 120);
            aside.deleteFile();
            writeSettingsWithKeys (file, c.format, c.keys);
            ASSERT_LE (file.getSize(), SettingsFile::maximumBytes) << "refused for its values, not its size";

            testing::internal::CaptureStderr();
            settings = atConstruction ? recreateSettings() : SettingsFile::getInstance();
            const auto errors = juce::String (testing::internal::GetCapturedStderr());
            ASSERT_NE (settings, nullptr);

            if (c.refused)
            {
                EXPECT_TRUE (errors.contains ("more than " + juce::String (SettingsFile::maximumKeys) + " values")) << errors;
                EXPECT_FALSE (file.exists());
                EXPECT_TRUE (aside.existsAsFile());
                EXPECT_EQ (settings->getIntValue ("uiScale", 100), atConstruction ? 100 : 120) << "nothing read from it";
                EXPECT_LE (settings->getAllProperties().size(), 1);
            }
            else
            {
                EXPECT_TRUE (errors.isEmpty()) << errors;
                EXPECT_EQ (settings->getIntValue ("uiScale", 100), 150);
                EXPECT_EQ (settings->getAllProperties().size(), c.keys);
            }
        }
    }

    aside.deleteFile();
    recreateSettings()->getAllProperties().clear();
    SettingsFile::getInstance()->setValue ("uiScale", 100);
}

TEST (SettingsFileLimits, WhatASaveWritesAFreshReadTakesWhole)
{
    // A file holding as many values as may be is read whole; an editor then sets a value of ours
    // the file did not hold. A save of one value more than that used to report success, and the
    // next read refused the file: every setting back at its default.
    const auto file = SettingsFile::getDefaultLocation();
    const auto aside = file.getSiblingFile (file.getFileName() + ".refused");
    const auto full = foreignValues (SettingsFile::maximumKeys);

    struct Case
    {
        const char* name;
        std::map<juce::String, juce::String> inFile;
        std::map<juce::String, juce::var> set;
    };

    auto fullWithScale = foreignValues (SettingsFile::maximumKeys - 1);
    fullWithScale.emplace ("uiScale", "150");

    const Case cases[] = {
        { "FirstRun into a full file", full, { { "FirstRun", false } } },
        { "uiScale into a full file", full, { { "uiScale", 80 } } },
        { "both into a full file", full, { { "FirstRun", false }, { "uiScale", 80 } } },
        { "FirstRun into a full file holding uiScale", fullWithScale, { { "FirstRun", false } } },
        { "another program's key into a full file", full, { { "zz", "1" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        aside.deleteFile();
        writeSettings (file, juce::PropertiesFile::storeAsCompressedBinary, c.inFile);

        bool takenWhole = false;
        ASSERT_EQ (readBack (takenWhole).size(), (int) c.inFile.size());
        ASSERT_TRUE (takenWhole);

        auto* settings = SettingsFile::getInstance();

        for (const auto& [key, value] : c.set)
            settings->setValue (key, value);

        EXPECT_FALSE (settings->needsToBeSaved()) << "each change saved, and the save succeeded";
        EXPECT_TRUE (settings->save());
        const auto held = settings->getAllProperties();
        EXPECT_LE (held.size(), SettingsFile::maximumKeys);

        // Another process reads what this one holds, its values of ours included.
        const auto read = readBack (takenWhole);
        EXPECT_TRUE (takenWhole);
        EXPECT_EQ (read, held);
        EXPECT_EQ (read.size(), SettingsFile::maximumKeys);

        for (const auto& [key, value] : c.set)
            if (key != "zz")
                EXPECT_EQ (read[key], value.toString()) << key;

        if (c.inFile.count ("uiScale") != 0 && c.set.count ("uiScale") == 0)
            EXPECT_EQ (read["uiScale"], "150");

        // The others the bound left are the file's, unchanged.
        for (const auto& key : read.getAllKeys())
            if (c.set.count (key) == 0)
                EXPECT_EQ (c.inFile.count (key), 1u) << key;
    }

    aside.deleteFile();
    recreateSettings()->getAllProperties().clear();
    SettingsFile::getInstance()->setValue ("uiScale", 100);
}

TEST (SettingsFileLimits, AFileAnotherProcessSavedIsTakenBesideTheValuesHeld)
{
    // Another process's save kept its own values within the bound and dropped others this one
    // still holds, or added ones this one never saw: each file is within the bound, and used to
    // be set aside when the values held and the file's came to more together.
    const auto file = SettingsFile::getDefaultLocation();
    const auto aside = file.getSiblingFile (file.getFileName() + ".refused");
    const auto limit = SettingsFile::maximumKeys;

    auto ownAndForeign = foreignValues (limit - 2);
    ownAndForeign.emplace ("FirstRun", "0");
    ownAndForeign.emplace ("uiScale", "150");

    struct Case
    {
        const char* name;
        std::map<juce::String, juce::String> held, saved;
    };

    const Case cases[] = {
        { "full, then FirstRun in place of one", foreignValues (limit), [&] { auto v = foreignValues (limit - 1); v.emplace ("FirstRun", "0"); return v; }() },
        { "full, then all others new", foreignValues (limit), foreignValues (limit, 1000) },
        { "ours held, then a full file without them", ownAndForeign, foreignValues (limit, 1000) },
        { "two held, then the file JUCE would write with as many as may be", { { "FirstRun", "0" }, { "uiScale", "120" } },
          [&] { auto v = foreignValues (limit - 1); v.emplace ("uiScale", "150"); return v; }() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        aside.deleteFile();
        writeSettings (file, juce::PropertiesFile::storeAsCompressedBinary, c.held);
        bool takenWhole = false;
        ASSERT_EQ (readBack (takenWhole).size(), (int) c.held.size());

        writeSettings (file, juce::PropertiesFile::storeAsCompressedBinary, c.saved);

        // Without listeners getInstance catches up with the change.
        testing::internal::CaptureStderr();
        auto* settings = SettingsFile::getInstance();
        const auto errors = juce::String (testing::internal::GetCapturedStderr());
        EXPECT_TRUE (errors.isEmpty()) << errors;
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_FALSE (aside.exists());

        // Ours kept, the file's taken as far as ours leave room, what is held within the bound.
        const auto held = settings->getAllProperties();
        EXPECT_EQ (held.size(), limit);
        int ownHeldOnly = 0, fileValuesHeld = 0;

        for (const auto* own : { "FirstRun", "uiScale" })
        {
            if (c.held.count (own) != 0 || c.saved.count (own) != 0)
                EXPECT_TRUE (held.containsKey (own)) << own;

            if (c.held.count (own) != 0 && c.saved.count (own) == 0)
                ++ownHeldOnly;
        }

        for (const auto& [key, value] : c.saved)
        {
            if (held.containsKey (key))
            {
                ++fileValuesHeld;
                EXPECT_EQ (held[key], value) << key;
            }
        }

        EXPECT_EQ (fileValuesHeld, std::min ((int) c.saved.size(), limit - ownHeldOnly));

        // And saved, it reads back as held.
        ASSERT_TRUE (settings->save());
        EXPECT_EQ (readBack (takenWhole), held);
        EXPECT_TRUE (takenWhole);
    }

    aside.deleteFile();
    recreateSettings()->getAllProperties().clear();
    SettingsFile::getInstance()->setValue ("uiScale", 100);
}

TEST (SettingsFileLimits, SmallFilesAreReadAsBeforeGarbageIncluded)
{
    const auto file = SettingsFile::getDefaultLocation();
    recreateSettings()->setValue ("uiScale", 150);

    testing::internal::CaptureStderr();
    EXPECT_EQ (recreateSettings()->getIntValue ("uiScale", 100), 150);

    // Garbage within the limit is no settings file, as before: defaults, nothing set aside.
    ASSERT_TRUE (file.replaceWithText ("not settings"));
    EXPECT_EQ (recreateSettings()->getIntValue ("uiScale", 100), 100);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (juce::String (testing::internal::GetCapturedStderr()).isEmpty());

    recreateSettings()->setValue ("uiScale", 100);
}

TEST (SettingsFileLimits, NoFileMakesTheReadWaitOrLoop)
{
    // A FIFO of that name blocked a plain open until someone wrote to it; an XML form with a
    // processing instruction before text looped JUCE's parser for ever, when an editor opened and
    // when another process wrote the file (the watcher's read).
    const auto file = SettingsFile::getDefaultLocation();
    const auto aside = file.getSiblingFile (file.getFileName() + ".refused");
    const char* hanging = "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"uiScale\" val=\"150\"/><a><?x?>b</a></PROPERTIES>\n";

    struct Case
    {
        const char* name;
        std::function<void()> write;
        bool setAside;
    };

    const Case cases[] = {
        { "a FIFO", [&] { file.deleteFile(); ASSERT_EQ (mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0); }, true },
        { "a folder", [&] { file.deleteFile(); ASSERT_TRUE (file.createDirectory()); }, true },
        { "XML JUCE loops on", [&] { ASSERT_TRUE (file.replaceWithText (hanging)); }, false },
    };

    for (const auto& c : cases)
    {
        for (const bool atConstruction : { true, false })
        {
            SCOPED_TRACE (juce::String (c.name) + (atConstruction ? ", at construction" : ", when it changes"));

            recreateSettings()->setValue ("uiScale", 120);
            aside.deleteRecursively();
            c.write();

            testing::internal::CaptureStderr();
            auto* settings = atConstruction ? recreateSettings() : SettingsFile::getInstance();
            const auto errors = juce::String (testing::internal::GetCapturedStderr());
            ASSERT_NE (settings, nullptr);

            EXPECT_EQ (settings->getIntValue ("uiScale", 100), atConstruction ? 100 : 120) << "nothing read from it";
            EXPECT_EQ (aside.exists(), c.setAside);
            EXPECT_EQ (errors.contains ("Refused settings file"), c.setAside) << errors;

            file.deleteRecursively();
            settings->setValue ("uiScale", 80);
            EXPECT_EQ (recreateSettings()->getIntValue ("uiScale", 100), 80) << "saved as usual afterwards";
        }
    }

    aside.deleteRecursively();
}

namespace
{
/** A settings file in JUCE's plain ("PROP") or compressed ("CPRP") binary form holding these keys
    and values as their bytes are, whether UTF-8 or not. */
void writeBinarySettings (const juce::File& file, bool compressed, const RawValues& values)
{
    juce::MemoryOutputStream binary;
    binary.writeInt ((int) values.size());

    for (const auto& [key, value] : values)
    {
        binary.write (key.c_str(), key.size() + 1);
        binary.write (value.c_str(), value.size() + 1);
    }

    juce::MemoryOutputStream out;

    if (compressed)
    {
        out.writeInt (juce::ByteOrder::makeInt ('C', 'P', 'R', 'P'));
        juce::GZIPCompressorOutputStream zipped (out, 9);
        zipped.write (binary.getData(), binary.getDataSize());
    }
    else
    {
        out.writeInt (juce::ByteOrder::makeInt ('P', 'R', 'O', 'P'));
        out.write (binary.getData(), binary.getDataSize());
    }

    file.deleteFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

/** What JUCE's binary form takes for these values: the count, then each key and value with its
    end. */
size_t binaryBytes (const RawValues& values)
{
    size_t bytes = 4;

    for (const auto& [key, value] : values)
        bytes += key.size() + 1 + value.size() + 1;

    return bytes;
}

/** Bytes that deflate cannot make smaller (no zero among them: each ends a string), from a
    generator whose output has no pattern for it to find (juce::Random's does). */
std::string incompressible (size_t bytes, juce::uint64 seed)
{
    std::string text (bytes, ' ');
    auto state = seed * 0x9e3779b97f4a7c15ull + 1;

    for (auto& c : text)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = (char) (1 + (state >> 32) % 255);
    }

    return text;
}
} // namespace

TEST (SettingsFileLimits, ASaveStaysWithinEveryByteBoundOfTheRead)
{
    // Files a read takes whole, at or near the bounds of what a read takes: their bytes, and what
    // a compressed file inflates to. An editor's first opening then saves FirstRun and uiScale. A
    // save reported success and wrote a file the next read refused: every setting back at its
    // default and the Standalone's second run a first run again. What does not fit now goes, the
    // plug-ins' own values last, and what is kept reads back byte for byte.
    const auto file = SettingsFile::getDefaultLocation();
    const auto aside = file.getSiblingFile (file.getFileName() + ".refused");
    const auto bound = (size_t) SettingsFile::maximumBytes;
    const auto filler = [] (size_t bytes) { return std::string (bytes, 'a'); };

    // 200 values that do not compress, as near the bound as the first-open saves leave room for:
    // deflated, they come out some dozens of bytes larger than the bound.
    RawValues manyRaw;
    const auto inflatedAfterOpening = bound - 8;
    const auto ownAfterOpening = binaryBytes ({ { "FirstRun", "0" }, { "uiScale", "120" } }) - 4;

    for (int i = 0; i < 200; ++i)
        manyRaw.emplace_back ("v" + std::to_string (1000 + i), std::string());

    const auto room = inflatedAfterOpening - ownAfterOpening - binaryBytes (manyRaw);

    for (size_t i = 0; i < manyRaw.size(); ++i)
        manyRaw[i].second = incompressible (i + 1 < manyRaw.size() ? room / manyRaw.size() : room - i * (room / manyRaw.size()), (juce::uint64) i);

    ASSERT_EQ (binaryBytes (manyRaw) + ownAfterOpening, inflatedAfterOpening);

    struct Case
    {
        const char* name;
        std::function<void()> write;
        std::vector<std::string> kept;   // the file's other values a fresh read finds after the saves
        size_t leastKept = 0;            // or at least as many of them, the earliest first
    };

    const Case cases[] = {
        { "plain binary, 256 kB exactly, one value",
          [&] { writeBinarySettings (file, false, { { "x", filler (bound - 4 - binaryBytes ({ { "x", "" } })) } }); }, {} },
        { "compressed, inflating to 256 kB exactly, one value",
          [&] { writeBinarySettings (file, true, { { "x", filler (bound - binaryBytes ({ { "x", "" } })) } }); }, {} },
        { "compressed, inflating to 262,130 bytes, a small value after a large one",
          [&] { writeBinarySettings (file, true, { { "x", filler (262130 - binaryBytes ({ { "x", "" }, { "y", "1" } })) }, { "y", "1" } }); },
          { "y" } },
        { "XML of 100 kB, a value holding CDATA of '<', written out as &lt;",
          [&] {
              ASSERT_TRUE (file.getParentDirectory().createDirectory());
              ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"x\"><a><![CDATA["
                                                 + juce::String::repeatedString ("<", 100000) + "]]></a></VALUE>\n  <VALUE name=\"y\" val=\"1\"/>\n</PROPERTIES>\n"));
          },
          { "y" } },
        { "plain binary, 256 kB exactly, ours included and the rest of bytes that do not compress",
          [&] {
              const RawValues own { { "FirstRun", "0" }, { "uiScale", "150" } };
              auto values = own;
              values.emplace_back ("x", std::string());
              values.back().second = incompressible (bound - 4 - binaryBytes (values), 1);
              writeBinarySettings (file, false, values);
          },
          {} },
        { "plain binary, 200 values of bytes that do not compress", [&] { writeBinarySettings (file, false, manyRaw); }, {}, 190 },
        { "values of bytes that are no UTF-8",
          [&] { writeBinarySettings (file, false, { { "x", "a\x80" "b" }, { "y", "\xc1\x81\xe0\x80\x80z" }, { "z", "1" } }); },
          { "x", "y", "z" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        aside.deleteFile();
        c.write();
        ASSERT_LE (file.getSize(), SettingsFile::maximumBytes);

        bool takenWhole = false;
        const auto first = readBack (takenWhole);
        ASSERT_TRUE (takenWhole) << "the file is one a read takes";
        ASSERT_GE (first.size(), 1);

        // The editor's first opening: each change saved at once.
        auto* settings = SettingsFile::getInstance();
        settings->setValue ("FirstRun", false);
        EXPECT_FALSE (settings->needsToBeSaved());
        settings->setValue ("uiScale", 120);
        EXPECT_FALSE (settings->needsToBeSaved());
        EXPECT_TRUE (settings->save());
        const auto held = rawValues (settings->getAllProperties());

        EXPECT_LE (file.getSize(), SettingsFile::maximumBytes);
        const auto read = readBack (takenWhole);
        EXPECT_TRUE (takenWhole) << "refused: " << aside.existsAsFile();
        EXPECT_TRUE (rawValues (read) == held) << "what a fresh read finds is what the saving process holds: "
                                                << describe (rawValues (read)) << "; held " << describe (held);
        EXPECT_EQ (read["FirstRun"].toStdString(), "0");
        EXPECT_EQ (read["uiScale"].toStdString(), "120");

        std::vector<std::string> others;

        for (const auto& [key, value] : rawValues (read))
            if (key != "FirstRun" && key != "uiScale")
                others.push_back (key);

        if (c.leastKept == 0)
        {
            EXPECT_EQ (others, c.kept);
        }
        else
        {
            // Only the last go, as few as the bound asks.
            EXPECT_GE (others.size(), c.leastKept);
            EXPECT_LT (others.size(), manyRaw.size());

            for (size_t i = 0; i < others.size() && i < manyRaw.size(); ++i)
                EXPECT_EQ (others[i], manyRaw[i].first);
        }
    }

    aside.deleteFile();
    recreateSettings()->getAllProperties().clear();
    SettingsFile::getInstance()->setValue ("uiScale", 100);
}
