// The preset list under a host that restores and saves states on a thread of its own while
// presets come and go (another instance saving, files dropped in) and the message loop delivers
// the changes. Run under ThreadSanitizer and AddressSanitizer, this is what finds a list read
// without the list's lock.

#include "PresetTestProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace lumidra;
using namespace lumidra::test;

TEST_F (PresetFolders, HostThreadRestoresWhileTheListChangesOnTheMessageThread)
{
    for (int i = 0; i < 40; ++i)
        writePreset (userFolder().getChildFile ("Base " + juce::String (i) + ".Tarmelpr"), 1.0f);

    auto processor = std::make_unique<PresetTestProcessor>();
    auto& manager = processor->presets();
    manager.setCurrentPreset (manager.findPreset ("User Presets", "Base 7").id);
    juce::MemoryBlock state;
    processor->getStateInformation (state);

    std::atomic<bool> filesDone { false }, stop { false };
    std::atomic<int> restores { 0 };

    // The host: restores a state that names a listed preset, saves one, looks presets up.
    std::thread host ([&]
    {
        while (! stop)
        {
            processor->setStateInformation (state.getData(), (int) state.getSize());
            juce::MemoryBlock saved;
            processor->getStateInformation (saved);
            manager.findPreset ("User Presets", "Churn 3");
            manager.findPresetByFile (userFolder().getChildFile ("Churn 5.Tarmelpr"));
            manager.getPresets();
            manager.getQuickLoadSlots();
            ++restores;
        }
    });

    // Another program: files appear and disappear in batches, each batch reported at once (the
    // pass runs here and posts its delivery to the message thread).
    std::thread files ([&]
    {
        for (int round = 0; round < 40; ++round)
        {
            for (int i = 0; i < 12; ++i)
            {
                const auto file = userFolder().getChildFile ("Churn " + juce::String (i) + ".Tarmelpr");

                if ((round + i) % 2 == 0)
                    writePreset (file, 2.0f);
                else
                    file.deleteFile();
            }

            if (auto* watcher = PresetDirectoryWatcher::getInstanceWithoutCreating())
                watcher->update();
        }

        filesDone = true;
    });

    // The message loop, until both sides have done their share (bounded generously).
    const bool finished = runMessageLoopUntil ([&] { return filesDone.load() && restores.load() >= 50; }, 300000);
    stop = true;
    host.join();
    files.join();
    ASSERT_TRUE (finished) << restores.load() << " restores";

    // The list settles on what the folder holds.
    PresetDirectoryWatcher::getInstance()->update();
    runMessageLoopFor (20);
    const auto listed = manager.getPresets();
    const auto onDisk = userFolder().findChildFiles (juce::File::findFiles, false, "*.Tarmelpr");
    EXPECT_EQ (listed.size(), onDisk.size() + 1);

    for (const auto& file : onDisk)
        EXPECT_NE (manager.findPresetByFile (file).id, 0) << file.getFileName();

    EXPECT_EQ (manager.getCurrentPreset().name, "Base 7");

    processor.reset();
    runMessageLoopFor (20);
}
