// A settings file larger than settings can be, whose compressed content inflates beyond that, or
// holding more values than settings have, is refused before it is read: the settings start from
// their defaults, memory and time stay bounded and one line on stderr says so.

#include "framework/input/SettingsFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace lumidra::test;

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

/** A settings file of JUCE's own writing in `format`, holding uiScale 150 and more keys up to
    `keys`, with empty values and short names (the most a file within the size limit can hold). */
void writeSettingsWithKeys (const juce::File& file, juce::PropertiesFile::StorageFormat format, int keys)
{
    file.deleteFile();
    auto options = SettingsFile::getOptions();
    options.storageFormat = format;
    options.millisecondsBeforeSaving = -1;   // saved once, below

    std::map<juce::String, juce::String> values { { "uiScale", "150" } };

    for (int i = 1; i < keys; ++i)
        values.emplace (juce::String::toHexString (i), juce::String());

    juce::PropertiesFile juceFile (file, options);
    juceFile.getAllProperties().addMap (values);
    ASSERT_TRUE (juceFile.save());
}

/** The settings object made afresh, as a new process would make it. */
SettingsFile* recreateSettings()
{
    delete SettingsFile::getInstance();
    return SettingsFile::getInstance();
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

    // Nor may a file take the values held beyond that: what is saved must read back.
    auto* settings = recreateSettings();
    settings->getAllProperties().clear();
    settings->setValue ("FirstRun", false);
    settings->setValue ("uiScale", 120);
    aside.deleteFile();
    writeSettingsWithKeys (file, juce::PropertiesFile::storeAsCompressedBinary, SettingsFile::maximumKeys);

    testing::internal::CaptureStderr();
    settings = SettingsFile::getInstance();
    const auto errors = juce::String (testing::internal::GetCapturedStderr());
    EXPECT_TRUE (errors.contains ("more than " + juce::String (SettingsFile::maximumKeys) + " values")) << errors;
    EXPECT_TRUE (aside.existsAsFile());
    EXPECT_EQ (settings->getIntValue ("uiScale", 100), 120);
    EXPECT_EQ (settings->getAllProperties().size(), 2);

    aside.deleteFile();
    settings->getAllProperties().clear();
    settings->setValue ("uiScale", 100);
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
