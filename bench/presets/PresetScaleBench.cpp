// Lumidra Delay with many user presets: time to create and to free one instance (a fresh process
// state each time: no watcher, no earlier scan) for several preset counts, the same for eight
// instances at once, and the preset watcher's CPU while nothing changes (sampled, scaled to a
// minute). Then two crafted folders: 4,000 presets with a quick-load index of 390,000 entries, and
// 16 presets of 16 MB each (instantiation time and peak memory; each was tens of seconds before the
// index lookup became one pass and listing stopped parsing whole files). Works in a temporary home;
// the real one is never touched.
//
//   preset_scale_bench [counts, default 0,1000,10000,50000] [instances count, default 10000]
//                      [watcher seconds, default 20]
//   preset_scale_bench --crafted      (only the crafted folders)

#include "delay/processor/CorvanePluginProcessor.h"
#include "framework/embedded/EmbeddedResources.h"
#include "framework/presets/PresetDirectoryWatcher.h"
#include "framework/presets/PresetFiles.h"

#include <DelayBinaryData.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{
double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}

/** Makes the user presets folder hold exactly `count` presets (copies of one real preset). */
void fillPresets (const juce::File& folder, const juce::String& text, int count)
{
    auto existing = folder.findChildFiles (juce::File::findFiles, false, "*.Tarmelpr");
    std::sort (existing.begin(), existing.end());

    for (int i = count; i < existing.size(); ++i)
        existing.getReference (i).deleteFile();

    for (int i = 0; i < count; ++i)
    {
        const auto file = folder.getChildFile ("Preset " + juce::String (i).paddedLeft ('0', 6) + ".Tarmelpr");

        if (! file.existsAsFile())
            file.replaceWithText (text);
    }
}

/** Lets the watcher's posted deliveries run, then waits until nothing more is queued. */
void settle()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

struct Times
{
    double create = 0, destroy = 0;
};

Times createAndFree (int instances)
{
    std::vector<std::unique_ptr<CorvanePluginProcessor>> processors;
    Times t;

    auto start = nowSeconds();

    for (int i = 0; i < instances; ++i)
        processors.push_back (std::make_unique<CorvanePluginProcessor>());

    t.create = nowSeconds() - start;
    settle();

    start = nowSeconds();
    processors.clear();
    t.destroy = nowSeconds() - start;
    settle();
    return t;
}

/** The process's peak resident memory so far, in MB (VmHWM). */
double peakResidentMegabytes()
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
        if (line.startsWith ("VmHWM:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0;

    return 0;
}

void removePresets (const juce::File& folder)
{
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.Tarmelpr"))
        file.deleteFile();
}

/** One instance made and freed, three times over (a fresh watcher each time): the best and the
    worst creation time, and the peak memory afterwards. */
void craftedRow (const char* label)
{
    double best = 1e9, worst = 0;

    for (int run = 0; run < 3; ++run)
    {
        const auto t = createAndFree (1);
        best = std::min (best, t.create);
        worst = std::max (worst, t.create);
    }

    std::printf ("%-52s %8.3f-%-8.3f %8.0f\n", label, best, worst, peakResidentMegabytes());
    std::fflush (stdout);
}

void runCraftedFolders (const juce::File& folder, const juce::String& presetText)
{
    std::printf ("\ncrafted folders: create seconds (best-worst of 3), then the process's peak resident MB\n");
    std::printf ("%-52s %17s %8s\n", "", "create", "peak MB");

    // 16 presets just under the size limit: a real document and a long comment after its root.
    removePresets (folder);
    const auto padding = juce::String::repeatedString ("x", (int) lumidra::presets::maximumFileBytes - presetText.length() - 64);

    for (int i = 0; i < 16; ++i)
        folder.getChildFile ("Large " + juce::String (i) + ".Tarmelpr").replaceWithText (presetText + "<!--" + padding + "-->");

    craftedRow ("16 presets of 16 MB");
    removePresets (folder);

    // 4,000 presets and a user quick-load index of 390,000 entries (most naming one of them), just
    // under the size limit.
    for (int i = 0; i < 4000; ++i)
        folder.getChildFile ("P" + juce::String (i) + ".Tarmelpr").replaceWithText (presetText);

    juce::MemoryOutputStream index;
    index << "<QuickLoadIndex>";

    for (int i = 0; i < 390000; ++i)
        index << "<QuickLoad slot=\"" << (i % 10) << "\" group=\"\" name=\"P" << (i % 4100) << "\"/>";

    index << "</QuickLoadIndex>";
    const auto indexFile = folder.getChildFile ("Quick Load/index.xml");
    indexFile.getParentDirectory().createDirectory();
    indexFile.replaceWithData (index.getData(), index.getDataSize());

    craftedRow ("4,000 presets, quick-load index of 390,000 entries");
    indexFile.getParentDirectory().deleteRecursively();
    removePresets (folder);
}

/** CPU seconds of every thread of the process but the main (message) thread: the watcher's
    thread, and anything else running in the background (an upper bound of the watcher's cost).
    JUCE cannot name the watcher's thread on Linux (its name is longer than 15 characters). */
double backgroundThreadsCpuSeconds()
{
    double total = 0;
    const auto mainTid = (juce::int64) getpid();

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        if (task.getFileName().getLargeIntValue() == mainTid)
            continue;

        // utime and stime are fields 14 and 15, in clock ticks; fields[0] is field 3.
        const auto stat = task.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");

        if (fields.size() >= 13)
            total += (double) (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) / (double) sysconf (_SC_CLK_TCK);
    }

    return total;
}
} // namespace

int main (int argc, char** argv)
{
    juce::Array<int> counts { 0, 1000, 10000, 50000 };
    const bool onlyCrafted = argc > 1 && juce::String (argv[1]) == "--crafted";

    if (argc > 1 && ! onlyCrafted)
    {
        counts.clear();

        for (const auto& token : juce::StringArray::fromTokens (argv[1], ",", ""))
            counts.add (token.getIntValue());
    }

    const int manyCount = argc > 2 ? std::atoi (argv[2]) : 10000;
    const double watcherSeconds = argc > 3 ? std::max (4.0, std::atof (argv[3])) : 20.0;

    const auto home = juce::File::createTempFile ("preset-bench");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData));
    lumidra::presets::setFolderRootsForTesting (home.getChildFile (".config"), home.getChildFile ("opt"));

    // One real preset document of the delay, as a saved preset holds it.
    juce::String presetText;
    {
        auto processor = std::make_unique<CorvanePluginProcessor>();
        auto state = processor->createStateXml (1);
        const auto file = home.getChildFile ("template.Tarmelpr");
        lumidra::presets::writePresetFile (*state, file);
        presetText = file.loadFileAsString();
        file.deleteFile();
    }
    settle();

    lumidra::presets::setPluginName ("Lumidra Delay");
    const auto folder = lumidra::presets::getUserPresetsFolderPath();
    folder.createDirectory();

    if (onlyCrafted)
    {
        runCraftedFolders (folder, presetText);
        lumidra::presets::setFolderRootsForTesting ({}, {});
        juce::DeletedAtShutdown::deleteAll();
        home.deleteRecursively();
        return 0;
    }

    std::printf ("Lumidra Delay with N user presets (%zu bytes each); seconds per step, best and worst of 3\n",
                 presetText.getNumBytesAsUTF8());
    std::printf ("%10s %9s %21s %21s\n", "presets", "instances", "create (best-worst)", "free (best-worst)");

    const auto row = [] (int presets, int instances)
    {
        double createMin = 1e9, createMax = 0, destroyMin = 1e9, destroyMax = 0;

        for (int run = 0; run < 3; ++run)
        {
            const auto t = createAndFree (instances);
            createMin = std::min (createMin, t.create);
            createMax = std::max (createMax, t.create);
            destroyMin = std::min (destroyMin, t.destroy);
            destroyMax = std::max (destroyMax, t.destroy);
        }

        std::printf ("%10d %9d %10.3f-%-10.3f %10.3f-%-10.3f\n", presets, instances, createMin, createMax, destroyMin, destroyMax);
        std::fflush (stdout);
    };

    for (auto count : counts)
    {
        fillPresets (folder, presetText, count);
        row (count, 1);
    }

    fillPresets (folder, presetText, manyCount);
    row (manyCount, 8);

    // The watcher's own thread while nothing changes, one instance open.
    {
        auto processor = std::make_unique<CorvanePluginProcessor>();
        settle();
        const auto cpuBefore = backgroundThreadsCpuSeconds();
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (watcherSeconds * 1000));
        const auto cpu = backgroundThreadsCpuSeconds() - cpuBefore;

        std::printf ("\nwatcher (all background threads) at %d presets, nothing changing: %.3f CPU seconds per minute "
                     "(sampled over %.0f s)\n", manyCount, cpu * 60.0 / watcherSeconds, watcherSeconds);
        processor.reset();
        settle();
    }

    runCraftedFolders (folder, presetText);

    lumidra::presets::setFolderRootsForTesting ({}, {});
    juce::DeletedAtShutdown::deleteAll();
    home.deleteRecursively();
    return 0;
}
