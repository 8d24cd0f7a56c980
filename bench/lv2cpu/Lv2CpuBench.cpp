// Whole-process CPU of a Lumidra LV2 per mode against a reference plug-in's, measured in one run
// through a small lilv host: Lumidra Verb against Dragonfly Hall Reverb, or (--plugin delay)
// Lumidra Delay against LSP's stereo art delay at its defaults. The plug-ins take turns (a fresh instance each time, so no
// other plug-in's threads run while one is measured), several repetitions, offline (blocks back
// to back) and paced in real time (each block waits for its wall-clock slot), 48 kHz stereo noise.
// Prints each mode's CPU as a ratio to the reference's (median over the repetitions), and the
// cost of an idle instance (activated, no audio) per second of wall time, thread by thread.
//
// Run it under `xvfb-run -a`: a JUCE plug-in's message thread connects to an X server, and
// without DISPLAY it falls back to ":0.0", which may be another program's server and vanish
// (taking this process with it) in the middle of a run.
//
// Usage: lv2_cpu_bench [--plugin verb|delay] [--reps N (0: only the idle cost)] [--offline-seconds S] [--realtime-seconds S]
//                      [--blocks 128,512] [--modes Hall,Plate,Room,Space] [--idle-seconds S] [--bundle PATH]
//                      [--reference-controls symbol=value,...]   (control ports of the reference)
//                      [--threads yes]   (each run's CPU thread by thread, threads above 0.05 %, with the
//                                         times each was switched in per second of audio)
//                      [--evict-kb K]   (offline: K kB written between blocks, to start each block with cold caches)
//                      [--wait spin]    (real time: busy-wait for each block's slot; with --threads, tells the
//                                        plug-in's own cost from what waking from a sleep adds to it)
//                      [--paired-seconds S]   (also real time with both plug-ins in every period, the order
//                                              alternating: each one's own CPU, free of the machine's drift)
//                      [--instances N]   (N instances of each subject, activated together and run one after
//                                         another on the one host thread, as a host runs a project's tracks)
//                      [--rate HZ]       (sample rate, 48000 by default)
//                      [--rt yes]        (real time: the host thread at real-time priority, SCHED_FIFO, when allowed)
//                      [--dump FILE]     (real time: each run's CPU per period in microseconds, a line per run)
//                      [--hash yes]      (offline: a hash of every output sample's bits, run by run: a change of
//                                         the code that must leave the sound exactly as it was leaves it unchanged)
//                      [--load N|cores]  (N busy threads at normal priority through every measured run, or one per
//                                         core: the background load of a parallel build)
//                      [--rt-priority P] (the SCHED_FIFO priority of --rt yes, 50 by default)
//                      [--input noise|bursts]   (steady noise, or decaying noise bursts twice a second)
//                      [--offline-seconds 0]    (real-time runs only)
//
// A deadline test as a DAW meets it, both plug-ins in the same run:
//   lv2_cpu_bench --instances 8 --modes Hall --blocks 128 --rt yes --input bursts --load cores
//                 --offline-seconds 0 --realtime-seconds 8 --idle-seconds 0
//
// Real-time runs also report the worst blocks: the host thread's CPU time per period (all instances' run()
// calls together) as a percentage of the period, p99 and worst, each run's figure and their range.
//
// The memory a block touches with cold caches, plug-in by plug-in (what makes a block dearer once
// the host has slept between blocks): run offline with --evict-kb 8192 under
//   valgrind --tool=callgrind --cache-sim=yes --LL=1048576,16,64 --toggle-collect='*runMeasuredBlock*'
// and read the last-level misses (ILmr, DLmr, DLmw) per measured block with callgrind_annotate.

#include "Lv2CpuMeasurement.h"

#include <lilv/lilv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace lv2cpu
{
Comparison verbComparison()
{
    return { "Lumidra Verb", "https://ketrel-audio.example/plugins/lumidra-verb", "reverbMode",
             { "Hall", "Plate", "Room", "Space" },
             "Dragonfly Hall", "https://github.com/michaelwillis/dragonfly-reverb", "dragonfly-reverb-lv2",
             LUMIDRA_VERB_LV2_BUNDLE };
}

Comparison delayComparison()
{
    return { "Lumidra Delay", "https://ketrel-audio.example/plugins/lumidra-delay", "delayMode",
             { "Digital", "Tape", "Reverse", "Lo-Fi" },
             "LSP Art Delay Stereo", "http://lsp-plug.in/plugins/lv2/art_delay_stereo", "lsp-plugins-lv2",
             LUMIDRA_DELAY_LV2_BUNDLE };
}

namespace
{
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

std::vector<std::string> splitList (const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size())
    {
        const auto end = text.find (',', start);
        parts.push_back (text.substr (start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}
} // namespace
} // namespace lv2cpu

using namespace lv2cpu;

int main (int argc, char** argv)
{
    Settings settings;
    bool bursts = false;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--plugin" && (value == "verb" || value == "delay"))
            settings.comparison = value == "delay" ? delayComparison() : verbComparison();
        else if (key == "--reps")               settings.reps = std::max (0, std::atoi (value.c_str()));
        else if (key == "--offline-seconds")    settings.offlineSeconds = std::atof (value.c_str());
        else if (key == "--realtime-seconds")   settings.realtimeSeconds = std::atof (value.c_str());
        else if (key == "--idle-seconds")       settings.idleSeconds = std::atof (value.c_str());
        else if (key == "--bundle")             settings.bundle = value;
        else if (key == "--threads")            settings.threadDetail = value == "yes";
        else if (key == "--wait")               settings.spinWait = value == "spin";
        else if (key == "--instances")          settings.instances = std::max (1, std::atoi (value.c_str()));
        else if (key == "--rate")               sampleRate = std::max (8000.0, std::atof (value.c_str()));
        else if (key == "--dump")               settings.dumpFile = value;
        else if (key == "--rt")                 settings.realtimePriority = value == "yes";
        else if (key == "--hash")               settings.hashOutput = value == "yes";
        else if (key == "--load")               settings.loadThreads = value == "cores" ? (int) std::thread::hardware_concurrency()
                                                                                        : std::max (0, std::atoi (value.c_str()));
        else if (key == "--rt-priority")        settings.realtimePriorityLevel = std::clamp (std::atoi (value.c_str()), 1, 99);
        else if (key == "--input")              bursts = value == "bursts";
        else if (key == "--paired-seconds")     settings.pairedSeconds = std::max (0.0, std::atof (value.c_str()));
        else if (key == "--evict-kb")           settings.evictBytes = (size_t) std::max (0, std::atoi (value.c_str())) * 1024;
        else if (key == "--reference-controls")
        {
            for (const auto& item : splitList (value))
            {
                const auto eq = item.find ('=');
                if (eq == std::string::npos)
                {
                    std::fprintf (stderr, "Expected symbol=value in %s\n", item.c_str());
                    return 2;
                }
                settings.referenceControls.emplace_back (item.substr (0, eq), (float) std::atof (item.c_str() + eq + 1));
            }
        }
        else if (key == "--modes")              settings.modes = splitList (value);
        else if (key == "--blocks")
        {
            settings.blocks.clear();
            for (const auto& b : splitList (value))
                settings.blocks.push_back (std::atoi (b.c_str()));
        }
        else
        {
            std::fprintf (stderr, "Unknown option %s\n", key.c_str());
            return 2;
        }
    }

    const auto& comparison = settings.comparison;

    if (settings.bundle.empty())
        settings.bundle = comparison.bundle;
    if (settings.modes.empty())
        settings.modes = comparison.modes;
    if (! settings.bundle.empty() && settings.bundle.back() != '/')
        settings.bundle += '/';

    auto* world = lilv_world_new();
    lilv_world_load_all (world); // the system's bundles (the reference)
    auto* bundleUri = lilv_new_file_uri (world, nullptr, settings.bundle.c_str());
    lilv_world_load_bundle (world, bundleUri);

    const auto* plugins = lilv_world_get_all_plugins (world);
    auto findPlugin = [&] (const char* uri) -> const LilvPlugin*
    {
        auto* node = lilv_new_uri (world, uri);
        const auto* plugin = lilv_plugins_get_by_uri (plugins, node);
        lilv_node_free (node);
        return plugin;
    };

    const auto* reference = findPlugin (comparison.referenceUri);
    const auto* lumidra = findPlugin (comparison.lumidraUri);

    if (reference == nullptr || lumidra == nullptr)
    {
        std::fprintf (stderr, "Missing plug-in: %s %s (install %s; build the LV2 bundle; bundle %s)\n",
                      reference == nullptr ? comparison.referenceName : "", lumidra == nullptr ? comparison.lumidraName : "",
                      comparison.referencePackage, settings.bundle.c_str());
        return 1;
    }

    const auto& allModes = comparison.modes;
    std::vector<Subject> subjects { { comparison.referenceName, reference, -1, settings.referenceControls } };

    for (const auto& mode : settings.modes)
    {
        const auto it = std::find (allModes.begin(), allModes.end(), mode);
        if (it == allModes.end())
        {
            std::fprintf (stderr, "Unknown mode %s\n", mode.c_str());
            return 2;
        }
        subjects.push_back ({ mode, lumidra, (int) (it - allModes.begin()) });
    }

    makeNoise ((size_t) (sampleRate * 2), bursts);

    if (settings.instances > 1)
    {
        // What a project of several instances adds to the host's threads, by name.
        const auto before = sampleThreads();
        {
            const auto instances = prepareInstances (subjects.back(), 512, settings.instances, settings, world);
            std::map<std::string, int> added;
            for (const auto& [tid, thread] : sampleThreads())
                if (before.count (tid) == 0)
                    ++added[thread.name];

            int total = 0;
            std::string names;
            for (const auto& [name, count] : added)
            {
                total += count;
                names += " " + name + " x" + std::to_string (count);
            }

            std::printf ("Threads added by %d instances of %s: %d (%s )\n\n", settings.instances, comparison.lumidraName, total,
                         names.c_str());
        }
    }

    if (settings.reps > 0)
    {
        std::printf ("%s LV2 (%s) against %s, %.1f kHz stereo %s, %d instance(s) of each, %d repetitions,\n"
                     "offline %.1f s and real-time %.1f s of audio per run; whole-process CPU per second of audio.\n",
                     comparison.lumidraName, settings.bundle.c_str(), comparison.referenceName, sampleRate / 1000.0,
                     bursts ? "noise bursts" : "noise", settings.instances, settings.reps, settings.offlineSeconds,
                     settings.realtimeSeconds);
        std::printf ("Background load: %d busy thread(s) at normal priority through every run; host thread %s.\n\n",
                     settings.loadThreads,
                     settings.realtimePriority ? ("SCHED_FIFO " + std::to_string (settings.realtimePriorityLevel)).c_str()
                                               : "at normal priority");
        const BackgroundLoad load (settings.loadThreads);

        struct Row { std::string subject; int block; bool realtime; std::vector<double> cpu, ratio; std::vector<BlockFigures> blocks; };
        std::vector<Row> rows;

        for (const auto realtime : { false, true })
        {
            if (! realtime && settings.offlineSeconds <= 0.0)
                continue;

            for (const auto block : settings.blocks)
            {
                std::vector<std::vector<double>> cpu (subjects.size());
                std::vector<std::vector<BlockFigures>> figures (subjects.size());

                for (int rep = 0; rep < settings.reps; ++rep)
                {
                    // Interleaved, the starting subject rotating with the repetition.
                    for (size_t k = 0; k < subjects.size(); ++k)
                    {
                        const auto s = (k + (size_t) rep) % subjects.size();
                        BlockFigures f;
                        cpu[s].push_back (measure (subjects[s], block, realtime,
                                                   realtime ? settings.realtimeSeconds : settings.offlineSeconds, settings, world, &f));
                        figures[s].push_back (f);
                    }

                    std::fprintf (stderr, "%s block %d rep %d/%d done\n", realtime ? "real-time" : "offline", block, rep + 1, settings.reps);
                }

                for (size_t s = 0; s < subjects.size(); ++s)
                {
                    Row row { subjects[s].name, block, realtime, cpu[s], {}, figures[s] };
                    for (size_t r = 0; r < cpu[s].size(); ++r)
                        row.ratio.push_back (cpu[s][r] / cpu[0][r]);
                    rows.push_back (row);
                }
            }
        }

        std::printf ("| subject | block | pacing | CPU %% of a core (median) | ratio to %s (median) | ratio min..max |\n",
                     comparison.referenceName);
        std::printf ("|---|---|---|---|---|---|\n");

        for (const auto& row : rows)
        {
            const auto [lo, hi] = std::minmax_element (row.ratio.begin(), row.ratio.end());
            std::printf ("| %s | %d | %s | %.2f | %.2f | %.2f..%.2f |\n", row.subject.c_str(), row.block,
                         row.realtime ? "real-time" : "offline", 100.0 * median (row.cpu), median (row.ratio), *lo, *hi);
        }

        std::printf ("\nWorst blocks in real time: the host thread's CPU per period (%d instance(s) one after another), %% of\n"
                     "the period; p99 and worst, the median of the runs and their range; scheduled: the dearest place in a\n"
                     "cycle of up to 256 periods, its median over the cycles (what the plug-in schedules, without the\n"
                     "machine's one-off interruptions, which dominate the worst block on a shared machine).\n"
                     "| subject | block | p99 %% | p99 range | worst %% | worst range | scheduled %% | scheduled range | runs (p99/worst/scheduled) |\n"
                     "|---|---|---|---|---|---|---|---|---|\n",
                     settings.instances);

        for (const auto& row : rows)
        {
            if (! row.realtime)
                continue;

            std::vector<double> p99, worst, scheduled;
            std::string runs;
            for (const auto& f : row.blocks)
            {
                p99.push_back (f.p99);
                worst.push_back (f.worst);
                scheduled.push_back (f.scheduled);
                char text[64];
                std::snprintf (text, sizeof (text), "%s%.1f/%.1f/%.1f", runs.empty() ? "" : " ", f.p99, f.worst, f.scheduled);
                runs += text;
            }
            const auto [p99Low, p99High] = std::minmax_element (p99.begin(), p99.end());
            const auto [worstLow, worstHigh] = std::minmax_element (worst.begin(), worst.end());
            const auto [scheduledLow, scheduledHigh] = std::minmax_element (scheduled.begin(), scheduled.end());
            std::printf ("| %s | %d | %.1f | %.1f..%.1f | %.1f | %.1f..%.1f | %.1f | %.1f..%.1f | %s |\n", row.subject.c_str(), row.block,
                         median (p99), *p99Low, *p99High, median (worst), *worstLow, *worstHigh,
                         median (scheduled), *scheduledLow, *scheduledHigh, runs.c_str());
        }

        std::printf ("\nDeadlines in real time: wall time from each period's slot to the end of its last block (CPU, waits and\n"
                     "preemption: what a host's deadline sees), %% of the period, the median of the runs and their range;\n"
                     "misses: periods that ended after the next slot; per run, misses / the host thread's page faults inside\n"
                     "the blocks / its waits inside the blocks (a lock, a sleep, a page being moved).\n"
                     "| subject | block | median %% | p99 %% | p99 range | worst %% | worst range | misses (median) | misses/faults/waits per run |\n"
                     "|---|---|---|---|---|---|---|---|---|\n");

        for (const auto& row : rows)
        {
            if (! row.realtime)
                continue;

            std::vector<double> wallMedian, p99, worst, misses;
            std::string runs;
            for (const auto& f : row.blocks)
            {
                wallMedian.push_back (f.wallMedian);
                p99.push_back (f.wallP99);
                worst.push_back (f.wallWorst);
                misses.push_back (f.misses);
                runs += (runs.empty() ? "" : " ") + std::to_string (f.misses) + "/" + std::to_string (f.faults) + "/"
                      + std::to_string (f.waits);
            }
            const auto [p99Low, p99High] = std::minmax_element (p99.begin(), p99.end());
            const auto [worstLow, worstHigh] = std::minmax_element (worst.begin(), worst.end());
            std::printf ("| %s | %d | %.1f | %.1f | %.1f..%.1f | %.1f | %.1f..%.1f | %.0f | %s |\n", row.subject.c_str(), row.block,
                         median (wallMedian), median (p99), *p99Low, *p99High, median (worst), *worstLow, *worstHigh,
                         median (misses), runs.c_str());
        }

        std::printf ("\nCompact (ratio to %s, median):\n| mode |", comparison.referenceName);
        std::printf (" offline 128 | offline 512 | real-time 128 | real-time 512 |\n|---|---|---|---|---|\n");

        for (size_t s = 1; s < subjects.size(); ++s)
        {
            std::printf ("| %s |", subjects[s].name.c_str());
            for (const auto realtime : { false, true })
                for (const auto block : { 128, 512 })
                {
                    const auto it = std::find_if (rows.begin(), rows.end(), [&] (const Row& r)
                                                  { return r.subject == subjects[s].name && r.block == block && r.realtime == realtime; });
                    if (it != rows.end())
                        std::printf (" %.2f |", median (it->ratio));
                    else
                        std::printf (" - |");
                }
            std::printf ("\n");
        }
    }

    if (settings.reps > 0 && settings.pairedSeconds > 0.0)
    {
        std::printf ("\nPaired in real time (%.1f s of audio per run, %d repetitions): both plug-ins in every period, the order\n"
                     "alternating; each one's CPU inside run() plus its own threads, %% of a core.\n"
                     "| mode | block | %s | mode | ratio (median) | ratio min..max |\n|---|---|---|---|---|---|\n",
                     settings.pairedSeconds, settings.reps, comparison.referenceName);

        for (const auto block : settings.blocks)
        {
            for (size_t s = 1; s < subjects.size(); ++s)
            {
                std::vector<double> referenceCpu, subjectCpu, ratio;

                for (int rep = 0; rep < settings.reps; ++rep)
                {
                    const auto [r, m] = measurePaired (subjects[0], subjects[s], block, settings, world);
                    referenceCpu.push_back (r);
                    subjectCpu.push_back (m);
                    ratio.push_back (m / r);
                }

                const auto [lo, hi] = std::minmax_element (ratio.begin(), ratio.end());
                std::printf ("| %s | %d | %.2f | %.2f | %.2f | %.2f..%.2f |\n", subjects[s].name.c_str(), block,
                             100.0 * median (referenceCpu), 100.0 * median (subjectCpu), median (ratio), *lo, *hi);
                std::fflush (stdout);
            }
        }
    }

    if (settings.idleSeconds > 0)
    {
        std::printf ("\nIdle instance (activated, no audio), CPU %% of a core over %.1f s of wall time,\n"
                     "and per thread (CPU %% of a core, times switched in per second):\n", settings.idleSeconds);
        for (size_t s = 0; s < std::min<size_t> (2, subjects.size()); ++s)
        {
            const auto cost = idleCost (subjects[s], settings, world);
            std::printf ("  %s: %.3f %%\n", s == 0 ? comparison.referenceName : comparison.lumidraName, 100.0 * cost.total);
            for (const auto& [name, figures] : cost.threads)
                std::printf ("    %-34s %7.3f %%  %7.1f /s\n", name.c_str(), 100.0 * figures.first, figures.second);
        }
    }

    lilv_node_free (bundleUri);
    lilv_world_free (world);
    return 0;
}
