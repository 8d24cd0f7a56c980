// Convolution hand-off benchmark: what the audio thread pays per block, and what it costs to hand
// work to the worker threads.
//
// For each response (the four built-in lengths, synthesised, and a long one) and host block size,
// the engine runs at real-time pace over the whole response (warm-up) and is then measured, still
// paced, several times from the same start. Reported per case: the audio thread's CPU time per
// block as a percentage of the block period (p50, p99, worst; for each block the least of the
// runs, which removes most of a loaded machine's noise but no work the engine repeats), its
// wall-clock time over all runs (p99, worst), the mutex locks and worker wake-ups per block on the audio thread and
// the mutex locks per block on all threads, CPU as a percentage of one core (all threads of the
// process), and misses.
//
// Locks and wake-ups are counted by interposing the pthread and semaphore calls in this program
// (the engine's library is not built differently for it), so the same figures can be taken of any
// version of the engine.
//
// Usage: conv_handoff_bench [seconds-per-run [response [block-size [runs [sample-rate]]]]]
//        response: hall, plate, room, space, long or all; block-size 0 for 32, 64, 128 and 512;
//        sample rate 48000 by default.

#include "conv/ConvolutionEngine.h"
#include "conv/ImpulseResponse.h"

#include "CpuTime.h"
#include "DecayingNoise.h"

#include <juce_events/juce_events.h>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::atomic<long long> allLocks { 0 };
thread_local bool onAudioThread = false;
thread_local long long audioLocks = 0, audioWakes = 0;

template <typename Fn>
Fn realFunction (const char* name)
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

void countLock()
{
    allLocks.fetch_add (1, std::memory_order_relaxed);

    if (onAudioThread)
        ++audioLocks;
}

void countWake()
{
    if (onAudioThread)
        ++audioWakes;
}
} // namespace

// Interposed: every call from this program (and the static libraries linked into it) lands here.
extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* m)
{
    static auto real = realFunction<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    countLock();
    return real (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m)
{
    static auto real = realFunction<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
    countLock();
    return real (m);
}

int pthread_cond_signal (pthread_cond_t* c)
{
    static auto real = realFunction<int (*) (pthread_cond_t*)> ("pthread_cond_signal");
    countWake();
    return real (c);
}

int pthread_cond_broadcast (pthread_cond_t* c)
{
    static auto real = realFunction<int (*) (pthread_cond_t*)> ("pthread_cond_broadcast");
    countWake();
    return real (c);
}

int sem_post (sem_t* s)
{
    static auto real = realFunction<int (*) (sem_t*)> ("sem_post");
    countWake();
    return real (s);
}
}

using lumidra::bench::makeResponse;
using lumidra::bench::processCpuSeconds;

namespace
{
double sampleRate = 48000.0;

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Result
{
    double p50 = 0, p99 = 0, worst = 0;   // % of the block period, the audio thread's CPU time
    double wallP99 = 0, wallWorst = 0;    // the same in wall-clock time (preemption and waits too)
    double audioLocks = 0, audioWakes = 0, allLocks = 0;  // per block
    double cpu = 0;                       // % of one core
    long long misses = 0, helped = 0, late = 0;
};

double percentile (const std::vector<double>& sorted, double p)
{
    const auto index = (size_t) std::min<double> ((double) sorted.size() - 1, std::ceil (p * (double) sorted.size()) - 1);
    return sorted[index];
}

// (Older engines have no count of helped steps.)
template <typename Engine>
auto helpedSteps (Engine& e, int) -> decltype (e.getNumHelpedSteps())   { return e.getNumHelpedSteps(); }
template <typename Engine>
juce::int64 helpedSteps (Engine&, long)                                 { return 0; }
template <typename Engine>
auto lateBlocks (Engine& e, int) -> decltype (e.getNumLateBlocks())     { return e.getNumLateBlocks(); }
template <typename Engine>
juce::int64 lateBlocks (Engine&, long)                                  { return -1; }

/** One paced run: per block, the audio thread's CPU and wall-clock time. */
struct Run
{
    std::vector<double> cpuTimes, wallTimes;
    long long audioLocks = 0, audioWakes = 0, allLocks = 0, misses = 0, helped = 0, late = 0;
    double cpuSeconds = 0, wallSeconds = 0;
    juce::int64 phase = 0;   // where the engine's count of samples started
};

// (Older engines all start at 0.)
template <typename Engine>
auto phaseOf (Engine& e, int) -> decltype (e.getPhase())   { return e.getPhase(); }
template <typename Engine>
juce::int64 phaseOf (Engine&, long)                         { return 0; }

Run runOnce (const juce::AudioBuffer<float>& response, int blockSize, int numBlocks, unsigned seed)
{
    qzconv::ImpulseResponse ir (response, "bench", sampleRate);
    qzconv::ConvolutionEngine engine;
    engine.setImpulseResponse (&ir);
    {
        std::ostringstream discard;
        auto* old = std::cout.rdbuf (discard.rdbuf());
        engine.prepare (sampleRate, blockSize);
        std::cout.rdbuf (old);
    }

    juce::AudioBuffer<float> block (2, blockSize);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    const auto period = std::chrono::duration<double> (blockSize / sampleRate);
    Run r;

    onAudioThread = true;

    auto render = [&] (int count, bool measure)
    {
        const auto start = std::chrono::steady_clock::now();

        for (int b = 0; b < count; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, dist (rng));

            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * b));
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = threadCpuSeconds();
            engine.process (block);

            if (measure)
            {
                r.cpuTimes.push_back (threadCpuSeconds() - c0);
                r.wallTimes.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
            }
        }
    };

    // Warm-up over the whole response, so that every level is busy when the measurement starts.
    render ((int) std::ceil ((response.getNumSamples() / sampleRate + 0.2) * sampleRate / blockSize), false);

    r.cpuTimes.reserve ((size_t) numBlocks);
    r.wallTimes.reserve ((size_t) numBlocks);
    const auto missesBefore = engine.getMissCount();
    const auto helpedBefore = helpedSteps (engine, 0);
    const auto lateBefore = lateBlocks (engine, 0);
    const auto locksBefore = allLocks.load();
    audioLocks = audioWakes = 0;
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();

    render (numBlocks, true);
    r.phase = phaseOf (engine, 0);

    r.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBefore).count();
    r.cpuSeconds = processCpuSeconds() - cpuBefore;
    r.audioLocks = audioLocks;
    r.audioWakes = audioWakes;
    r.allLocks = allLocks.load() - locksBefore;
    r.misses = engine.getMissCount() - missesBefore;
    r.helped = helpedSteps (engine, 0) - helpedBefore;
    r.late = lateBefore < 0 ? -1 : lateBlocks (engine, 0) - lateBefore;
    onAudioThread = false;
    return r;
}

/** Several runs from the same start, so that block k does the same work in each: the least of
    its times is what the engine needs, without the machine's other load. */
Result run (const juce::AudioBuffer<float>& response, int blockSize, double seconds, int repetitions)
{
    // Every engine counts its samples from a phase of its own, so each run's blocks are lined up
    // by the engine's position before the least of the runs is taken; a whole number of 256
    // blocks keeps every level's schedule periodic over the run.
    const int numBlocks = ((int) std::ceil (seconds * sampleRate / blockSize) + 255) / 256 * 256;
    std::vector<double> least ((size_t) numBlocks, 1e9), wall;
    Result r;
    double cpuSeconds = 0, wallSeconds = 0;

    for (int rep = 0; rep < repetitions; ++rep)
    {
        const auto one = runOnce (response, blockSize, numBlocks, 7 + (unsigned) rep);

        const auto shift = (size_t) ((one.phase / blockSize) % numBlocks);

        for (size_t k = 0; k < least.size(); ++k)
        {
            auto& slot = least[(k + shift) % least.size()];
            slot = std::min (slot, one.cpuTimes[k]);
        }

        wall.insert (wall.end(), one.wallTimes.begin(), one.wallTimes.end());
        r.audioLocks += (double) one.audioLocks;
        r.audioWakes += (double) one.audioWakes;
        r.allLocks += (double) one.allLocks;
        r.misses += one.misses;
        r.helped += one.helped;
        r.late = one.late < 0 ? -1 : r.late + one.late;
        cpuSeconds += one.cpuSeconds;
        wallSeconds += one.wallSeconds;
    }

    const double blocks = (double) numBlocks * repetitions;
    r.audioLocks /= blocks;
    r.audioWakes /= blocks;
    r.allLocks /= blocks;
    r.cpu = 100.0 * cpuSeconds / wallSeconds;

    const double periodSeconds = blockSize / sampleRate;
    std::sort (least.begin(), least.end());
    r.p50 = 100.0 * percentile (least, 0.5) / periodSeconds;
    r.p99 = 100.0 * percentile (least, 0.99) / periodSeconds;
    r.worst = 100.0 * least.back() / periodSeconds;
    std::sort (wall.begin(), wall.end());
    r.wallP99 = 100.0 * percentile (wall, 0.99) / periodSeconds;
    r.wallWorst = 100.0 * wall.back() / periodSeconds;
    return r;
}
} // namespace

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    juce::ScopedJuceInitialiser_GUI juce;
    const double seconds = argc > 1 ? std::atof (argv[1]) : 4.0;
    const std::string onlyResponse = argc > 2 && std::string (argv[2]) != "all" ? argv[2] : "";
    const int onlyBlock = argc > 3 ? std::atoi (argv[3]) : 0;
    const int repetitions = argc > 4 ? std::max (1, std::atoi (argv[4])) : 3;
    sampleRate = argc > 5 ? std::max (8000.0, std::atof (argv[5])) : 48000.0;

    // The built-in responses' lengths (Hall, Plate, Room, Space) and a long one for the workers.
    const std::pair<const char*, double> responses[] = {
        { "hall", 0.8 }, { "plate", 0.4 }, { "room", 0.5 }, { "space", 1.0 }, { "long", 6.0 }
    };
    const auto blockSizes = onlyBlock != 0 ? std::vector<int> { onlyBlock } : std::vector<int> { 32, 64, 128, 512 };

    std::printf ("Convolution hand-off, stereo, %.0f Hz, %.1f s measured per case at real-time pace, %d runs\n", sampleRate,
                 seconds, repetitions);
    std::printf ("Audio thread per block as %% of the block period: its CPU time, the least of the runs for each block\n"
                 "(p50, p99, worst), and wall-clock time over all runs\n"
                 "(p99, worst: also preemption and waits for workers); mutex locks and worker wake-ups per block on the\n"
                 "audio thread, mutex locks per block on all threads; CPU %% of one core, all threads; misses; steps of\n"
                 "the workers' jobs the audio thread ran while waiting for them; blocks it found late (-1: not counted).\n");
    std::printf ("%-6s %5s %7s %7s %7s %8s %8s %9s %9s %9s %7s %7s %7s %6s\n", "IR", "block", "p50", "p99", "worst", "wall p99",
                 "wall max", "locks/blk", "wakes/blk", "all locks", "CPU %", "misses", "helped", "late");

    for (auto [name, irSeconds] : responses)
    {
        if (! onlyResponse.empty() && onlyResponse != name)
            continue;

        const auto ir = makeResponse (irSeconds, sampleRate, 1);

        for (int blockSize : blockSizes)
        {
            const auto r = run (ir, blockSize, seconds, repetitions);
            std::printf ("%-6s %5d %7.1f %7.1f %7.1f %8.1f %8.1f %9.2f %9.3f %9.2f %7.2f %7lld %7lld %6lld\n", name, blockSize, r.p50, r.p99,
                         r.worst, r.wallP99, r.wallWorst, r.audioLocks, r.audioWakes, r.allLocks, r.cpu, r.misses, r.helped, r.late);
        }
    }

    return 0;
}
