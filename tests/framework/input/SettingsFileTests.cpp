#include "framework/input/SettingsFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace lumidra::test;

namespace
{

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override  { ++count; }
    int count = 0;
};

/** Another writer of the same file, as a second process would be: its own properties object. */
std::unique_ptr<juce::PropertiesFile> openSecondWriter()
{
    return std::make_unique<juce::PropertiesFile> (SettingsFile::getDefaultLocation(), SettingsFile::getOptions());
}

class SettingsFileSharing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings = SettingsFile::getInstance();
        ASSERT_NE (settings, nullptr);
        settings->addChangeListener (&changes);
        // Let the watcher catch up with earlier writes before counting.
        runMessageLoopFor (2 * SettingsFile::ChangeWatcher::periodMs);
        changes.count = 0;
    }

    void TearDown() override
    {
        if (settings != nullptr)
            settings->removeChangeListener (&changes);
    }

    SettingsFile* settings = nullptr;
    ChangeCounter changes;
};

} // namespace

TEST_F (SettingsFileSharing, LivesAtTheLinuxPathAsCompressedBinarySavedAtOnce)
{
    const auto expected = getTestHome().getChildFile (".config/Ketrel Audio/Lumidra/Lumidra.settings");
    EXPECT_EQ (settings->getFile(), expected);
    EXPECT_EQ (SettingsFile::getInstance(), settings) << "every instance shares one object";

    EXPECT_TRUE (settings->getBoolValue ("FirstRun", true));
    settings->setValue ("FirstRun", false);

    // Saved at once, without a message loop turn, in JUCE's compressed binary format.
    ASSERT_TRUE (expected.existsAsFile());
    juce::FileInputStream in (expected);
    ASSERT_TRUE (in.openedOk());
    EXPECT_EQ (in.readInt(), (int) juce::ByteOrder::makeInt ('C', 'P', 'R', 'P'));

    auto reader = openSecondWriter();
    EXPECT_FALSE (reader->getBoolValue ("FirstRun", true));
    EXPECT_FALSE (getTestHome().getChildFile ("Ketrel Audio").exists())
        << "nothing is written straight into the home folder";
}

TEST_F (SettingsFileSharing, PicksUpChangesWrittenByAnotherWriter)
{
    auto other = openSecondWriter();

    // Several writes in a row, most of them within the same second: each must be picked up.
    for (int scale : { 150, 80, 120, 50 })
    {
        const auto start = juce::Time::getMillisecondCounter();
        const auto before = changes.count;
        other->setValue ("uiScale", scale);

        ASSERT_TRUE (runMessageLoopUntil ([&] { return settings->getIntValue ("uiScale", 100) == scale
                                                       && changes.count > before; },
                                          3000))
            << "uiScale " << scale << " not picked up";
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1500u);
    }
}

TEST_F (SettingsFileSharing, OwnWriteBroadcastsOnceAndSettles)
{
    settings->setValue ("uiScale", 80);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.count >= 1; }, 3000));

    // The watcher sees this process's own save once (JUCE may merge that message with the first);
    // after that nothing changes, so nothing more is broadcast.
    runMessageLoopFor (3 * SettingsFile::ChangeWatcher::periodMs);
    const auto settled = changes.count;
    EXPECT_LE (settled, 2);
    runMessageLoopFor (3 * SettingsFile::ChangeWatcher::periodMs);
    EXPECT_EQ (changes.count, settled);
    EXPECT_EQ (settings->getIntValue ("uiScale"), 80);
}

TEST_F (SettingsFileSharing, DeletedFileKeepsValuesAndIsWrittenAgain)
{
    settings->setValue ("uiScale", 120);
    runMessageLoopFor (3 * SettingsFile::ChangeWatcher::periodMs);
    changes.count = 0;

    ASSERT_TRUE (settings->getFile().deleteFile());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.count == 1; }, 3000));
    EXPECT_EQ (settings->getIntValue ("uiScale"), 120) << "a reload never removes values";

    settings->setValue ("uiScale", 100);
    EXPECT_TRUE (settings->getFile().existsAsFile());
    EXPECT_EQ (openSecondWriter()->getIntValue ("uiScale"), 100);
}

TEST_F (SettingsFileSharing, WatchesOnlyWhileSomeoneListensAndCatchesUpWhenAskedFor)
{
    EXPECT_TRUE (settings->isWatching());
    ChangeCounter second;
    settings->addChangeListener (&second);
    settings->removeChangeListener (&changes);
    EXPECT_TRUE (settings->isWatching()) << "one listener is left";
    settings->removeChangeListener (&second);
    settings->removeChangeListener (&second);   // removing twice changes nothing
    EXPECT_FALSE (settings->isWatching()) << "nobody listens: no timer wakes the process";

    // Another writer's change is there as soon as the settings are asked for, without a
    // message loop turn.
    openSecondWriter()->setValue ("uiScale", 150);
    EXPECT_EQ (SettingsFile::getInstance()->getIntValue ("uiScale", 100), 150);

    // A listener registered later is told of what changed meanwhile and is kept informed.
    openSecondWriter()->setValue ("uiScale", 80);
    settings->addChangeListener (&changes);
    EXPECT_TRUE (settings->isWatching());
    EXPECT_EQ (settings->getIntValue ("uiScale", 100), 80);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.count >= 1; }, 3000));

    openSecondWriter()->setValue ("uiScale", 120);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return settings->getIntValue ("uiScale", 100) == 120; }, 3000));
}

TEST (SettingsFileFormat, ReadsEveryFormJuceWritesAndWritesJucesBytes)
{
    const auto file = SettingsFile::getDefaultLocation();
    const auto recreate = [] { delete SettingsFile::getInstance(); return SettingsFile::getInstance(); };
    const auto xmlValue = juce::String ("<Window x=\"1\"/>");

    for (const auto format : { juce::PropertiesFile::storeAsXML, juce::PropertiesFile::storeAsBinary,
                               juce::PropertiesFile::storeAsCompressedBinary })
    {
        SCOPED_TRACE ((int) format);
        file.deleteFile();
        {
            auto options = SettingsFile::getOptions();
            options.storageFormat = format;
            juce::PropertiesFile juceFile (file, options);
            juceFile.setValue ("uiScale", 150);
            juceFile.setValue ("FirstRun", false);
            juceFile.setValue ("layout", xmlValue);   // the XML form stores it as an element
            juceFile.setValue ("UISCALE", 80);        // keys are case-sensitive: another key
        }

        auto* settings = recreate();
        EXPECT_EQ (settings->getIntValue ("uiScale", 100), 150);
        EXPECT_EQ (settings->getIntValue ("UISCALE", 100), 80);
        EXPECT_FALSE (settings->getBoolValue ("FirstRun", true));
        EXPECT_EQ (settings->getValue ("layout"), xmlValue);
    }

    // Our save is byte for byte JUCE's compressed form of the same values.
    file.deleteFile();
    auto* settings = recreate();
    settings->getAllProperties().clear();
    settings->setValue ("uiScale", 125);
    settings->setValue ("FirstRun", false);
    juce::MemoryBlock ours, juces;
    ASSERT_TRUE (file.loadFileAsData (ours));

    file.deleteFile();
    {
        juce::PropertiesFile juceFile (file, SettingsFile::getOptions());
        juceFile.setValue ("uiScale", 125);
        juceFile.setValue ("FirstRun", false);
    }
    ASSERT_TRUE (file.loadFileAsData (juces));
    EXPECT_EQ (ours, juces);

    settings->setValue ("uiScale", 100);
}
