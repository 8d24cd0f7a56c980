// Convolution hand-off benchmark: what the audio thread pays per block, and what it costs to hand
// work to the worker threads.
//
// For each response (the four built-in lengths, synthesised, and a long one) and host block size,
// the engine runs at real-time pace over the whole response (warm-up) and is then measured, still
// paced. Reported per case: the audio thread's time per block as a percentage of the block
// period (p50, p99, worst), the mutex locks and worker wake-ups per block on the audio thread and
// the mutex locks per block on all threads, CPU as a percentage of one core (all threads of the
// process), and misses.
//
// Locks and wake-ups are counted by interposing the pthread and semaphore calls in this program
// (the engine's library is not built differently for it), so the same figures can be taken of any
// version of the engine.
//
// Usage: conv_handoff_bench [seconds-per-run [response [block-size]]]
//        response: hall, plate, room, space, long or all; block-size 0 for 32, 64, 128 and 512.

#include "conv/ConvolutionEngine.h"
#include "conv/ImpulseResponse.h"

#include <juce_events/juce_events.h>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/resource.h>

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

namespace
{
constexpr double sampleRate = 48000.0;

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6
         + (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
}

/** Decaying stereo noise (-60 dB at the end), like a reverberation tail. */
juce::AudioBuffer<float> makeResponse (double seconds, unsigned seed)
{
    const int length = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> ir (2, length);
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    const double decayPerSample = std::log (1000.0) / (double) length;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ir.setSample (c, i, noise (rng) * (float) std::exp (-decayPerSample * i));

    return ir;
}

struct Result
{
    double p50 = 0, p99 = 0, worst = 0;   // % of the block period
    double audioLocks = 0, audioWakes = 0, allLocks = 0;  // per block
    double cpu = 0;                       // % of one core
    long long misses = 0;
};

double percentile (const std::vector<double>& sorted, double p)
{
    const auto index = (size_t) std::min<double> ((double) sorted.size() - 1, std::ceil (p * (double) sorted.size()) - 1);
    return sorted[index];
}

Result run (const juce::AudioBuffer<float>& response, int blockSize, double seconds)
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
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    const auto period = std::chrono::duration<double> (blockSize / sampleRate);

    onAudioThread = true;

    auto render = [&] (int numBlocks, std::vector<double>* times)
    {
        const auto start = std::chrono::steady_clock::now();

        for (int b = 0; b < numBlocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, dist (rng));

            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * b));
            const auto t0 = std::chrono::steady_clock::now();
            engine.process (block);

            if (times != nullptr)
                times->push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
        }
    };

    // Warm-up over the whole response, so that every level is busy when the measurement starts.
    render ((int) std::ceil ((response.getNumSamples() / sampleRate + 0.2) * sampleRate / blockSize), nullptr);

    const int numBlocks = (int) std::ceil (seconds * sampleRate / blockSize);
    std::vector<double> times;
    times.reserve ((size_t) numBlocks);
    const auto missesBefore = engine.getMissCount();
    const auto locksBefore = allLocks.load();
    audioLocks = audioWakes = 0;
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();

    render (numBlocks, &times);

    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBefore).count();
    Result r;
    r.cpu = 100.0 * (processCpuSeconds() - cpuBefore) / wall;
    r.audioLocks = (double) audioLocks / numBlocks;
    r.audioWakes = (double) audioWakes / numBlocks;
    r.allLocks = (double) (allLocks.load() - locksBefore) / numBlocks;
    r.misses = engine.getMissCount() - missesBefore;
    onAudioThread = false;

    std::sort (times.begin(), times.end());
    const double periodSeconds = blockSize / sampleRate;
    r.p50 = 100.0 * percentile (times, 0.5) / periodSeconds;
    r.p99 = 100.0 * percentile (times, 0.99) / periodSeconds;
    r.worst = 100.0 * times.back() / periodSeconds;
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

    // The built-in responses' lengths (Hall, Plate, Room, Space) and a long one for the workers.
    const std::pair<const char*, double> responses[] = {
        { "hall", 0.8 }, { "plate", 0.4 }, { "room", 0.5 }, { "space", 1.0 }, { "long", 6.0 }
    };
    const int blockSizes[] = { 32, 64, 128, 512 };

    std::printf ("Convolution hand-off, stereo, %.0f Hz, %.1f s measured per case at real-time pace\n", sampleRate, seconds);
    std::printf ("Audio thread per block: time as %% of the block period; locks and wakes per block.\n");
    std::printf ("%-6s %5s %8s %8s %8s %9s %9s %9s %8s %7s\n", "IR", "block", "p50 %", "p99 %", "worst %",
                 "locks/blk", "wakes/blk", "all locks", "CPU %", "misses");

    for (auto [name, irSeconds] : responses)
    {
        if (! onlyResponse.empty() && onlyResponse != name)
            continue;

        const auto ir = makeResponse (irSeconds, 1);

        for (int blockSize : blockSizes)
        {
            if (onlyBlock != 0 && onlyBlock != blockSize)
                continue;

            const auto r = run (ir, blockSize, seconds);
            std::printf ("%-6s %5d %8.1f %8.1f %8.1f %9.2f %9.3f %9.2f %8.2f %7lld\n", name, blockSize, r.p50, r.p99, r.worst,
                         r.audioLocks, r.audioWakes, r.allLocks, r.cpu, r.misses);
        }
    }

    return 0;
}
