// The preset list under a host that restores and saves states on a thread of its own while
// presets come and go (another instance saving, files dropped in) and the message loop delivers
// the changes. Run under ThreadSanitizer and AddressSanitizer, this is what finds a list read
// without the list's lock.

#include "PresetTestProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

TEST_F (PresetFolders, InstancesMadeAndEndedOnEightThreadsAtOnceEachListTheFolder)
{
    // A host loading a project on a pool of threads: instances come and go on every thread while
    // the message loop runs. All instances share the watcher; whenever none is left, the last
    // one's end deletes it on the message thread, while a new instance on another thread may be
    // starting to use it.
    for (int i = 0; i < 6; ++i)
        writePreset (userFolder().getChildFile ("Base " + juce::String (i) + ".Tarmelpr"), (float) i);

    constexpr int threadCount = 8, rounds = 60;
    std::atomic<int> started { 0 }, finishedThreads { 0 }, wrong { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < threadCount; ++t)
    {
        threads.emplace_back ([&]
        {
            ++started;

            while (started.load() < threadCount)
                std::this_thread::yield();

            for (int round = 0; round < rounds; ++round)
            {
                auto processor = std::make_unique<PresetTestProcessor>();
                auto& manager = processor->presets();

                // The first pass runs in the manager's construction: the folder is listed at once.
                if (manager.getPresets().size() != 7 || manager.findPreset ("User Presets", "Base 3").id == 0)
                    ++wrong;
            }

            ++finishedThreads;
        });
    }

    const bool finished = runMessageLoopUntil ([&] { return finishedThreads.load() == threadCount; }, 300000);

    for (auto& thread : threads)
        thread.join();

    ASSERT_TRUE (finished);
    EXPECT_EQ (wrong.load(), 0);

    // With the last instance gone, so is the watcher.
    EXPECT_TRUE (runMessageLoopUntil ([] { return PresetDirectoryWatcher::getInstanceWithoutCreating() == nullptr; }, 10000));
}
