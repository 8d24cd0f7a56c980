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
//                      [--threads yes]   (each run's CPU thread by thread, threads above 0.05 %)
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
//
// Real-time runs also report the worst blocks: the host thread's CPU time per period (all instances' run()
// calls together) as a percentage of the period, p99 and worst, each run's figure and their range.
//
// The memory a block touches with cold caches, plug-in by plug-in (what makes a block dearer once
// the host has slept between blocks): run offline with --evict-kb 8192 under
//   valgrind --tool=callgrind --cache-sim=yes --LL=1048576,16,64 --toggle-collect='*runMeasuredBlock*'
// and read the last-level misses (ILmr, DLmr, DLmw) per measured block with callgrind_annotate.

#include "lv2host/Lv2Instance.h"

#include <lilv/lilv.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
double sampleRate = 48000.0;   // --rate

/** One Lumidra plug-in, its modes and the reference it is measured against. */
struct Comparison
{
    const char* lumidraName;
    const char* lumidraUri;
    const char* modeProperty;       // the mode choice's identifier
    std::vector<std::string> modes;
    const char* referenceName;
    const char* referenceUri;
    const char* referencePackage;
    std::string bundle;
};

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

double clockSeconds (clockid_t clock)
{
    timespec ts {};
    clock_gettime (clock, &ts);
    return (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
}

double processCpuSeconds()   { return clockSeconds (CLOCK_PROCESS_CPUTIME_ID); }
double threadCpuSeconds()    { return clockSeconds (CLOCK_THREAD_CPUTIME_ID); }

// The small lilv host of our own (tests/support/lv2host): one instance, its ports on our buffers.
using lumidra::lv2host::Instance;

//==============================================================================
struct Subject
{
    std::string name;
    const LilvPlugin* plugin = nullptr;
    int modeIndex = -1; // Lumidra's mode choice, -1 for the reference
    std::vector<std::pair<std::string, float>> controls; // control ports set by symbol
};

struct Settings
{
    int reps = 5;
    double offlineSeconds = 60.0;   // 20 s runs (under half a second of CPU) scattered widely
    double realtimeSeconds = 4.0;
    double settleSeconds = 1.0;
    double idleSeconds = 4.0;
    std::vector<int> blocks { 128, 512 };
    Comparison comparison = verbComparison();
    std::vector<std::string> modes;   // empty: every mode
    std::vector<std::pair<std::string, float>> referenceControls;
    std::string bundle;               // empty: the build tree's
    bool threadDetail = false;        // print each run's CPU thread by thread
    size_t evictBytes = 0;            // offline: written between blocks to push the plug-in out of the caches
    bool spinWait = false;            // real time: busy-waits for each block's slot instead of sleeping
    double pairedSeconds = 0.0;       // real time, both plug-ins in every period (0: not measured)
    int instances = 1;                // of each subject, run one after another in every period
    bool realtimePriority = false;    // real time: SCHED_FIFO for the host thread
    std::string dumpFile;             // real time: every period's CPU appended to this file
};

/** The host thread's CPU per period in one real-time run, as percentages of the period. */
struct BlockFigures
{
    double p99 = 0.0, worst = 0.0;
};

std::vector<float> noiseLeft, noiseRight;

void makeNoise (size_t length)
{
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    noiseLeft.resize (length);
    noiseRight.resize (length);
    for (size_t i = 0; i < length; ++i)
    {
        noiseLeft[i] = dist (rng);
        noiseRight[i] = dist (rng);
    }
}

using Clock = std::chrono::steady_clock;

/** One thread of this process: its name, CPU time and times it was switched in so far. */
struct ThreadSample
{
    std::string name;
    double cpuSeconds = 0.0;
    double switches = 0.0;
};

/** Every thread of the process by id, from /proc (schedstat: nanoseconds on the CPU, then the
    time spent waiting to run, then how many times the thread was switched in). */
std::map<int, ThreadSample> sampleThreads()
{
    std::map<int, ThreadSample> threads;
    std::error_code error;

    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task", error))
    {
        const auto tid = std::atoi (entry.path().filename().c_str());
        std::ifstream comm (entry.path() / "comm"), stat (entry.path() / "schedstat");
        ThreadSample sample;
        double nanoseconds = 0.0, waiting = 0.0;

        if (! std::getline (comm, sample.name) || ! (stat >> nanoseconds >> waiting >> sample.switches))
            continue;

        sample.cpuSeconds = 1e-9 * nanoseconds;
        threads[tid] = sample;
    }

    return threads;
}

/** Runs blocks of silence paced in real time for the given wall time (lets the plug-in's message
    thread apply a mode and finish its start-up). */
void settle (const std::vector<std::unique_ptr<Instance>>& instances, int blockSize, double seconds)
{
    std::vector<float> silence ((size_t) blockSize, 0.0f);
    const auto period = std::chrono::duration<double> (blockSize / sampleRate);
    const auto start = Clock::now();
    auto next = start;

    while (Clock::now() - start < std::chrono::duration<double> (seconds))
    {
        for (auto& instance : instances)
            instance->run (silence.data(), silence.data());

        next += std::chrono::duration_cast<Clock::duration> (period);
        std::this_thread::sleep_until (next);
    }
}

/** Writes and reads a buffer of the given size, as another program running between two blocks
    would, so that the next block starts with cold caches (offline only). */
void evictCaches (size_t bytes)
{
    static std::vector<char> junk;
    static char sink = 0;
    junk.resize (bytes);

    for (size_t i = 0; i < bytes; i += 64)
        junk[i] = (char) (junk[i] + 1 + sink);

    sink = junk[bytes / 2];
}

/** While it lives, the calling thread runs at real-time priority (when asked, and allowed). */
class RealtimePriority
{
public:
    explicit RealtimePriority (bool wanted)
    {
        if (! wanted)
            return;

        sched_param param {};
        param.sched_priority = 70;
        active = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;

        static bool reported = false;
        if (! active && ! reported)
            std::fprintf (stderr, "Real-time priority refused: the host thread runs at normal priority\n");
        reported = true;
    }

    ~RealtimePriority()
    {
        if (! active)
            return;

        sched_param param {};
        pthread_setschedparam (pthread_self(), SCHED_OTHER, &param);
    }

private:
    bool active = false;
};

/** One measured block. Not inlined, so that a profiler (valgrind's --toggle-collect) can count
    the measured blocks alone, without the settling and warm-up around them. */
[[gnu::noinline]] void runMeasuredBlock (Instance& instance, const float* left, const float* right)
{
    instance.run (left, right);
}

/** Instances of the subject with their controls and mode set, activated one after another,
    settled together, their tails warmed up with a little noise. */
std::vector<std::unique_ptr<Instance>> prepareInstances (const Subject& subject, int blockSize, int count,
                                                         const Settings& settings, LilvWorld* world)
{
    std::vector<std::unique_ptr<Instance>> instances;

    for (int i = 0; i < count; ++i)
    {
        auto instance = std::make_unique<Instance> (world, subject.plugin, blockSize);

        if (! instance->isValid())
        {
            std::fprintf (stderr, "Could not instantiate %s\n", subject.name.c_str());
            std::exit (1);
        }

        for (const auto& [symbol, value] : subject.controls)
            instance->setControl (world, subject.plugin, symbol, value);

        if (subject.modeIndex >= 0)
            instance->setProperty (std::string (settings.comparison.lumidraUri) + ":" + settings.comparison.modeProperty,
                                   (float) subject.modeIndex);

        instances.push_back (std::move (instance));
    }

    settle (instances, blockSize, settings.settleSeconds);

    const auto noiseBlocks = noiseLeft.size() / (size_t) blockSize;

    for (size_t b = 0; b < (size_t) (0.25 * sampleRate / blockSize); ++b)
        for (auto& instance : instances)
            instance->run (noiseLeft.data() + (b % noiseBlocks) * (size_t) blockSize,
                           noiseRight.data() + (b % noiseBlocks) * (size_t) blockSize);

    return instances;
}

std::unique_ptr<Instance> prepareInstance (const Subject& subject, int blockSize, const Settings& settings, LilvWorld* world)
{
    return std::move (prepareInstances (subject, blockSize, 1, settings, world).front());
}

double percentileOf (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::min<double> ((double) values.size() - 1, std::ceil (p * (double) values.size()) - 1);
    return values[index];
}

/** CPU seconds of the whole process per second of audio. */
double measure (const Subject& subject, int blockSize, bool realtime, double audioSeconds, const Settings& settings, LilvWorld* world,
                BlockFigures* figures = nullptr)
{
    const auto prepared = prepareInstances (subject, blockSize, settings.instances, settings, world);
    const auto numBlocks = (size_t) std::llround (audioSeconds * sampleRate / blockSize);
    const auto noiseBlocks = noiseLeft.size() / (size_t) blockSize;

    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
    const auto threadsBefore = settings.threadDetail ? sampleThreads() : std::map<int, ThreadSample>();
    const RealtimePriority priority (realtime && settings.realtimePriority);
    const auto cpuStart = processCpuSeconds();
    auto next = Clock::now();
    double insideRun = 0.0;   // the main thread's CPU inside run(), without the waits around it
    std::vector<double> blockMicroseconds;   // wall time inside run(), block by block (with --threads)
    blockMicroseconds.reserve (settings.threadDetail ? numBlocks : 0);
    // The host thread's CPU per period (every instance's block), in real time.
    const bool perBlock = settings.threadDetail || (realtime && figures != nullptr);
    std::vector<double> blockCpu;
    blockCpu.reserve (perBlock ? numBlocks : 0);

    for (size_t b = 0; b < numBlocks; ++b)
    {
        const auto offset = (b % noiseBlocks) * (size_t) blockSize;
        if (settings.evictBytes > 0 && ! realtime)
            evictCaches (settings.evictBytes);

        const auto runStart = perBlock ? threadCpuSeconds() : 0.0;
        const auto wallStart = settings.threadDetail ? Clock::now() : Clock::time_point();

        for (auto& instance : prepared)
            runMeasuredBlock (*instance, noiseLeft.data() + offset, noiseRight.data() + offset);

        if (perBlock)
            blockCpu.push_back (threadCpuSeconds() - runStart);

        if (settings.threadDetail)
        {
            blockMicroseconds.push_back (std::chrono::duration<double, std::micro> (Clock::now() - wallStart).count());
            insideRun += blockCpu.back();
        }

        if (realtime)
        {
            next += period;
            if (settings.spinWait)
                while (Clock::now() < next) {}
            else
                std::this_thread::sleep_until (next);
        }
    }

    const auto cpu = processCpuSeconds() - cpuStart;
    const auto audioSecondsRun = (double) numBlocks * blockSize / sampleRate;

    if (figures != nullptr && ! blockCpu.empty())
    {
        if (! settings.dumpFile.empty())
        {
            // One line per run: subject, block, then each period's CPU in microseconds.
            if (auto* file = std::fopen (settings.dumpFile.c_str(), "a"))
            {
                std::fprintf (file, "%s %d", subject.name.c_str(), blockSize);
                for (const auto t : blockCpu)
                    std::fprintf (file, " %.1f", 1e6 * t);
                std::fprintf (file, "\n");
                std::fclose (file);
            }
        }

        const auto periodSeconds = blockSize / sampleRate;
        figures->p99 = 100.0 * percentileOf (blockCpu, 0.99) / periodSeconds;
        figures->worst = 100.0 * *std::max_element (blockCpu.begin(), blockCpu.end()) / periodSeconds;
    }

    if (settings.threadDetail)
    {
        std::printf ("%s, block %d, %s: %.2f %% of a core;", subject.name.c_str(), blockSize, realtime ? "real-time" : "offline",
                     100.0 * cpu / audioSecondsRun);
        for (const auto& [tid, after] : sampleThreads())
        {
            const auto before = threadsBefore.find (tid);
            const auto threadCpu = after.cpuSeconds - (before != threadsBefore.end() ? before->second.cpuSeconds : 0.0);
            if (threadCpu > 0.0005 * audioSecondsRun)
                std::printf (" %s (%s) %.2f %%", after.name.c_str(), tid == (int) getpid() ? "main" : std::to_string (tid).c_str(),
                             100.0 * threadCpu / audioSecondsRun);
        }
        std::printf (" (main inside run: %.2f %%)", 100.0 * insideRun / audioSecondsRun);

        // The median block is what a block costs when nothing else interrupts it.
        if (! blockMicroseconds.empty())
        {
            std::sort (blockMicroseconds.begin(), blockMicroseconds.end());
            std::printf (" block median %.1f us, p90 %.1f us", blockMicroseconds[blockMicroseconds.size() / 2],
                         blockMicroseconds[blockMicroseconds.size() * 9 / 10]);
        }

        std::printf ("\n");
    }

    return cpu / audioSecondsRun;
}

/** Both plug-ins in one paced run: every period runs a block of each, the order alternating, so
    that both meet the same state of the machine (which drifts by more than the difference between
    them from one run to the next). Each one's CPU per second of audio: its time inside run() plus
    the CPU of the threads it started. The host's own waiting and waking is shared, and left out. */
std::pair<double, double> measurePaired (const Subject& reference, const Subject& subject, int blockSize,
                                         const Settings& settings, LilvWorld* world)
{
    const auto mainThread = (int) getpid();
    const auto threadsAtStart = sampleThreads();
    const auto referenceInstance = prepareInstance (reference, blockSize, settings, world);
    const auto threadsOfReference = sampleThreads();
    const auto subjectInstance = prepareInstance (subject, blockSize, settings, world);

    // Threads that came with the reference are its own; every other thread but this one is the
    // subject's (a JUCE plug-in's message and timer threads may outlive an earlier instance).
    const auto ownerOf = [&] (int tid)
    {
        return threadsOfReference.count (tid) != 0 && threadsAtStart.count (tid) == 0 ? 0 : 1;
    };

    Instance* instances[2] = { referenceInstance.get(), subjectInstance.get() };
    const auto numBlocks = (size_t) std::llround (settings.pairedSeconds * sampleRate / blockSize);
    const auto noiseBlocks = noiseLeft.size() / (size_t) blockSize;
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
    double insideRun[2] = { 0.0, 0.0 };
    const auto threadsBefore = sampleThreads();
    auto next = Clock::now();

    for (size_t b = 0; b < numBlocks; ++b)
    {
        const auto offset = (b % noiseBlocks) * (size_t) blockSize;

        for (size_t k = 0; k < 2; ++k)
        {
            const auto which = (k + b) % 2;
            const auto start = threadCpuSeconds();
            runMeasuredBlock (*instances[which], noiseLeft.data() + offset, noiseRight.data() + offset);
            insideRun[which] += threadCpuSeconds() - start;
        }

        next += period;
        std::this_thread::sleep_until (next);
    }

    double threads[2] = { 0.0, 0.0 };

    for (const auto& [tid, after] : sampleThreads())
    {
        if (tid == mainThread)
            continue;

        const auto before = threadsBefore.find (tid);
        threads[ownerOf (tid)] += after.cpuSeconds - (before != threadsBefore.end() ? before->second.cpuSeconds : 0.0);
    }

    const auto audioSeconds = (double) numBlocks * blockSize / sampleRate;
    return { (insideRun[0] + threads[0]) / audioSeconds, (insideRun[1] + threads[1]) / audioSeconds };
}

struct IdleCost
{
    double total = 0.0;   // whole-process CPU per second of wall time
    /** Per thread ("name (id)", the main thread marked): CPU per second, switch-ins per second. */
    std::map<std::string, std::pair<double, double>> threads;
};

IdleCost idleCost (const Subject& subject, const Settings& settings, LilvWorld* world)
{
    Instance instance (world, subject.plugin, 512);
    std::this_thread::sleep_for (std::chrono::duration<double> (0.5));
    const auto threadsBefore = sampleThreads();
    const auto cpuStart = processCpuSeconds();
    const auto wallStart = Clock::now();
    std::this_thread::sleep_for (std::chrono::duration<double> (settings.idleSeconds));
    const auto wall = std::chrono::duration<double> (Clock::now() - wallStart).count();
    IdleCost cost;
    cost.total = (processCpuSeconds() - cpuStart) / wall;

    for (const auto& [tid, after] : sampleThreads())
    {
        const auto before = threadsBefore.find (tid);
        const auto cpu = after.cpuSeconds - (before != threadsBefore.end() ? before->second.cpuSeconds : 0.0);
        const auto switches = after.switches - (before != threadsBefore.end() ? before->second.switches : 0.0);
        const auto label = after.name + " (" + (tid == (int) getpid() ? std::string ("main") : std::to_string (tid)) + ")";
        cost.threads[label] = { cpu / wall, switches / wall };
    }

    return cost;
}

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

int main (int argc, char** argv)
{
    Settings settings;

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

    makeNoise ((size_t) (sampleRate * 2));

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
        std::printf ("%s LV2 (%s) against %s, %.1f kHz stereo noise, %d instance(s) of each, %d repetitions,\n"
                     "offline %.1f s and real-time %.1f s of audio per run; whole-process CPU per second of audio.\n\n",
                     comparison.lumidraName, settings.bundle.c_str(), comparison.referenceName, sampleRate / 1000.0,
                     settings.instances, settings.reps, settings.offlineSeconds, settings.realtimeSeconds);

        struct Row { std::string subject; int block; bool realtime; std::vector<double> cpu, ratio; std::vector<BlockFigures> blocks; };
        std::vector<Row> rows;

        for (const auto realtime : { false, true })
        {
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
                     "the period; p99 and worst, the median of the runs and their range.\n"
                     "| subject | block | p99 %% | p99 range | worst %% | worst range | runs (p99/worst) |\n|---|---|---|---|---|---|---|\n",
                     settings.instances);

        for (const auto& row : rows)
        {
            if (! row.realtime)
                continue;

            std::vector<double> p99, worst;
            std::string runs;
            for (const auto& f : row.blocks)
            {
                p99.push_back (f.p99);
                worst.push_back (f.worst);
                char text[48];
                std::snprintf (text, sizeof (text), "%s%.1f/%.1f", runs.empty() ? "" : " ", f.p99, f.worst);
                runs += text;
            }
            const auto [p99Low, p99High] = std::minmax_element (p99.begin(), p99.end());
            const auto [worstLow, worstHigh] = std::minmax_element (worst.begin(), worst.end());
            std::printf ("| %s | %d | %.1f | %.1f..%.1f | %.1f | %.1f..%.1f | %s |\n", row.subject.c_str(), row.block, median (p99),
                         *p99Low, *p99High, median (worst), *worstLow, *worstHigh, runs.c_str());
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
