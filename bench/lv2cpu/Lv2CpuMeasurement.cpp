// The LV2 CPU benchmark's measurements (see Lv2CpuMeasurement.h); the runs and the report are in
// Lv2CpuBench.cpp.

#include "Lv2CpuMeasurement.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace lv2cpu
{

double sampleRate = 48000.0;   // --rate

namespace
{
double clockSeconds (clockid_t clock)
{
    timespec ts {};
    clock_gettime (clock, &ts);
    return (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
}

double processCpuSeconds()   { return clockSeconds (CLOCK_PROCESS_CPUTIME_ID); }
double threadCpuSeconds()    { return clockSeconds (CLOCK_THREAD_CPUTIME_ID); }

std::vector<float> noiseLeft, noiseRight;

using Clock = std::chrono::steady_clock;
} // namespace

void makeNoise (size_t length, bool bursts)
{
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    noiseLeft.resize (length);
    noiseRight.resize (length);

    // Bursts: one every half second, decaying by 60 dB over 200 ms, silence between them (the
    // tails ring out and the next burst starts them again).
    const auto burstPeriod = (size_t) (0.5 * sampleRate);
    const auto decayPerSample = std::pow (0.001, 1.0 / (0.2 * sampleRate));

    for (size_t i = 0; i < length; ++i)
    {
        const auto envelope = bursts ? (float) std::pow (decayPerSample, (double) (i % burstPeriod)) : 1.0f;
        const auto left = dist (rng), right = dist (rng);
        noiseLeft[i] = envelope > 0.001f ? envelope * left : 0.0f;
        noiseRight[i] = envelope > 0.001f ? envelope * right : 0.0f;
    }
}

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

namespace
{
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
    RealtimePriority (bool wanted, int level)
    {
        if (! wanted)
            return;

        sched_param param {};
        param.sched_priority = level;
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
} // namespace

/** Instances of the subject with their controls and mode set, activated one after another,
    settled together, their tails warmed up with a little noise. */
std::vector<std::unique_ptr<Instance>> prepareInstances (const Subject& subject, int blockSize, int count,
                                                         const Settings& settings, LilvWorld* world)
{
    std::vector<std::unique_ptr<Instance>> instances;

    for (int i = 0; i < count; ++i)
    {
        auto instance = std::make_unique<Instance> (world, subject.plugin, blockSize, sampleRate);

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

namespace
{
std::unique_ptr<Instance> prepareInstance (const Subject& subject, int blockSize, const Settings& settings, LilvWorld* world)
{
    return std::move (prepareInstances (subject, blockSize, 1, settings, world).front());
}

double scheduledWorst (const std::vector<double>& periods)
{
    // At least five cycles, so that each place's median leaves a disturbed cycle or two out.
    size_t cycle = 256;
    while (cycle > 1 && periods.size() < 5 * cycle)
        cycle /= 2;

    double dearest = 0.0;
    std::vector<double> place;

    for (size_t k = 0; k < cycle; ++k)
    {
        place.clear();
        for (size_t i = k; i < periods.size(); i += cycle)
            place.push_back (periods[i]);

        std::nth_element (place.begin(), place.begin() + (std::ptrdiff_t) (place.size() / 2), place.end());
        dearest = std::max (dearest, place[place.size() / 2]);
    }

    return dearest;
}

double percentileOf (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::min<double> ((double) values.size() - 1, std::ceil (p * (double) values.size()) - 1);
    return values[index];
}
} // namespace

namespace
{
/** FNV-1a over the samples' bits: a change of the code that must leave the sound exactly as it
    was leaves it unchanged. */
std::uint64_t hashSamples (std::uint64_t hash, const float* samples, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        hash = (hash ^ bits) * 1099511628211ull;
    }

    return hash;
}
} // namespace

/** CPU seconds of the whole process per second of audio. */
double measure (const Subject& subject, int blockSize, bool realtime, double audioSeconds, const Settings& settings, LilvWorld* world,
                BlockFigures* figures)
{
    const auto prepared = prepareInstances (subject, blockSize, settings.instances, settings, world);
    const auto numBlocks = (size_t) std::llround (audioSeconds * sampleRate / blockSize);
    const auto noiseBlocks = noiseLeft.size() / (size_t) blockSize;

    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
    const auto threadsBefore = settings.threadDetail ? sampleThreads() : std::map<int, ThreadSample>();
    const RealtimePriority priority (realtime && settings.realtimePriority, settings.realtimePriorityLevel);
    const auto cpuStart = processCpuSeconds();
    auto next = Clock::now();
    double insideRun = 0.0;   // the main thread's CPU inside run(), without the waits around it
    std::vector<double> blockMicroseconds;   // wall time inside run(), block by block (with --threads)
    blockMicroseconds.reserve (settings.threadDetail ? numBlocks : 0);
    // The host thread's CPU per period (every instance's block), in real time.
    const bool perBlock = settings.threadDetail || (realtime && figures != nullptr);
    std::vector<double> blockCpu, blockWall;
    blockCpu.reserve (perBlock ? numBlocks : 0);
    blockWall.reserve (realtime ? numBlocks : 0);
    int misses = 0;
    long faults = 0, waits = 0;
    std::uint64_t outputHash = 14695981039346656037ull;

    for (size_t b = 0; b < numBlocks; ++b)
    {
        const auto offset = (b % noiseBlocks) * (size_t) blockSize;
        if (settings.evictBytes > 0 && ! realtime)
            evictCaches (settings.evictBytes);

        const auto runStart = perBlock ? threadCpuSeconds() : 0.0;
        rusage usageBefore {};
        if (realtime)
            getrusage (RUSAGE_THREAD, &usageBefore);
        const auto wallStart = settings.threadDetail ? Clock::now() : Clock::time_point();

        for (auto& instance : prepared)
        {
            runMeasuredBlock (*instance, noiseLeft.data() + offset, noiseRight.data() + offset);

            if (settings.hashOutput && ! realtime)
                for (const auto& channel : instance->outputs())
                    outputHash = hashSamples (outputHash, channel.data(), (size_t) blockSize);
        }

        if (perBlock)
            blockCpu.push_back (threadCpuSeconds() - runStart);

        if (realtime)
        {
            // next is this period's slot: the deadline is the following one.
            const auto end = Clock::now();
            blockWall.push_back (std::chrono::duration<double> (end - next).count());
            misses += end > next + period ? 1 : 0;
            rusage usageAfter {};
            getrusage (RUSAGE_THREAD, &usageAfter);
            faults += (usageAfter.ru_minflt - usageBefore.ru_minflt) + (usageAfter.ru_majflt - usageBefore.ru_majflt);
            waits += usageAfter.ru_nvcsw - usageBefore.ru_nvcsw;
        }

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
        figures->scheduled = 100.0 * scheduledWorst (blockCpu) / periodSeconds;

        if (! blockWall.empty())
        {
            figures->wallMedian = 100.0 * percentileOf (blockWall, 0.5) / periodSeconds;
            figures->wallP99 = 100.0 * percentileOf (blockWall, 0.99) / periodSeconds;
            figures->wallWorst = 100.0 * *std::max_element (blockWall.begin(), blockWall.end()) / periodSeconds;
            figures->misses = misses;
            figures->faults = faults;
            figures->waits = waits;
        }
    }

    if (settings.hashOutput && ! realtime)
        std::printf ("%s, block %d, offline: output hash %016llx\n", subject.name.c_str(), blockSize, (unsigned long long) outputHash);

    if (settings.threadDetail)
    {
        std::printf ("%s, block %d, %s: %.2f %% of a core;", subject.name.c_str(), blockSize, realtime ? "real-time" : "offline",
                     100.0 * cpu / audioSecondsRun);
        for (const auto& [tid, after] : sampleThreads())
        {
            const auto before = threadsBefore.find (tid);
            const auto threadCpu = after.cpuSeconds - (before != threadsBefore.end() ? before->second.cpuSeconds : 0.0);
            const auto switches = after.switches - (before != threadsBefore.end() ? before->second.switches : 0.0);
            if (threadCpu > 0.0005 * audioSecondsRun)
                std::printf (" %s (%s) %.2f %% %.0f/s", after.name.c_str(), tid == (int) getpid() ? "main" : std::to_string (tid).c_str(),
                             100.0 * threadCpu / audioSecondsRun, switches / audioSecondsRun);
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

} // namespace lv2cpu
