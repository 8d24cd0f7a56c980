// Convolution engines side by side: several engines with the same response run one after another
// in every period on one host thread (at a real-time priority when allowed), paced at real time,
// optionally with busy threads on every core, as a host runs a project's reverb tracks on a
// loaded machine. What the deadline sees: each period's wall time from its slot to the end of
// its last engine's block, the periods that ended after the next slot, and what the engines
// report (late blocks, the audio thread's time waiting for them, misses).
//
// Usage: conv_instances_bench [--instances 8] [--block 128] [--seconds 8] [--runs 3] [--response 0.8]
//                             [--load N|cores] [--rt-priority 50 (0: normal priority)] [--rate 48000]

#include "conv/ConvolutionEngine.h"
#include "conv/ImpulseResponse.h"

#include "BackgroundLoad.h"
#include "DecayingNoise.h"

#include <juce_events/juce_events.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Run settings from the command line; main clamps most of them to a floor before use (at least one
// instance, a block of 16 samples, half a second measured).
struct Options
{
    int instances = 8, blockSize = 128, runs = 3, loadThreads = 0, priority = 50;
    double seconds = 8.0, responseSeconds = 0.8, sampleRate = 48000.0;
};

// One run's results: the wall and CPU fields are percentages of one period, and the engine fields
// are sums over all engines of what each counted during the measured periods only.
struct RunFigures
{
    double wallMedian = 0, wallP99 = 0, wallWorst = 0, cpuP99 = 0, cpuWorst = 0;
    int periodMisses = 0;
    juce::int64 engineMisses = 0, lateBlocks = 0;
    double waitMs = 0;
};

// CPU time of the calling thread alone, so the busy threads and the sleep between periods are not
// counted, unlike in the wall time.
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
}

// Takes the vector by value and sorts the copy, then picks the smallest value with at least a
// fraction p of the values at or below it: with 3000 periods, p 0.99 gives index ceil(2970) - 1 =
// 2969, p 0.5 gives index 1499 and p 1.0 gives the last, the worst.
double percentile (std::vector<double> values, double p)
{
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::min<double> ((double) values.size() - 1, std::ceil (p * (double) values.size()) - 1);
    return values[index];
}

/** Decaying noise bursts, two a second, silence between them: tails ring out and start again. */
std::vector<float> makeBursts (size_t length, double sampleRate, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> out (length);
    const auto burstPeriod = (size_t) (0.5 * sampleRate);
    // At 48 kHz a burst starts every 24000 samples and the envelope falls to 0.001 after 0.2 s
    // (9600 samples), past which samples are zero, so each burst is about 0.2 s of noise followed
    // by about 0.3 s of silence.
    const auto decayPerSample = std::pow (0.001, 1.0 / (0.2 * sampleRate));

    for (size_t i = 0; i < length; ++i)
    {
        // i % burstPeriod restarts the envelope at 1 at the start of each burst; a random value is
        // drawn only while the envelope is above the threshold.
        const auto envelope = (float) std::pow (decayPerSample, (double) (i % burstPeriod));
        out[i] = envelope > 0.001f ? envelope * dist (rng) : 0.0f;
    }

    return out;
}

RunFigures runOnce (const Options& o, const juce::AudioBuffer<float>& response)
{
    // Every engine gets its own ImpulseResponse built from the same samples, kept in responses for
    // as long as the engines that point at them.
    std::vector<std::unique_ptr<qzconv::ImpulseResponse>> responses;
    std::vector<std::unique_ptr<qzconv::ConvolutionEngine>> engines;

    for (int i = 0; i < o.instances; ++i)
    {
        responses.push_back (std::make_unique<qzconv::ImpulseResponse> (response, "bench", o.sampleRate));
        engines.push_back (std::make_unique<qzconv::ConvolutionEngine>());
        engines.back()->setImpulseResponse (responses.back().get());

        // Whatever prepare prints to std::cout goes into a throwaway stream, and cout's own buffer
        // is put back straight after, so the table stays readable.
        std::ostringstream discard;
        auto* old = std::cout.rdbuf (discard.rdbuf());
        engines.back()->prepare (o.sampleRate, o.blockSize);
        std::cout.rdbuf (old);
    }

    // Two seconds of input per channel, with different seeds for left and right; at 48 kHz and
    // block 128 that is 750 source blocks, which the loop plays over and over.
    const auto left = makeBursts ((size_t) o.sampleRate * 2, o.sampleRate, 1), right = makeBursts ((size_t) o.sampleRate * 2, o.sampleRate, 2);
    const auto sourceBlocks = left.size() / (size_t) o.blockSize;
    juce::AudioBuffer<float> block (2, o.blockSize);
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (o.blockSize / o.sampleRate));
    // With the defaults, (0.8 + 1) s × 48000 / 128 = 675 unmeasured blocks let the engines run for
    // longer than the response before counting starts; then 8 × 48000 / 128 = 3000 blocks are
    // measured.
    const auto settleBlocks = (size_t) std::ceil ((o.responseSeconds + 1.0) * o.sampleRate / o.blockSize);
    const auto measuredBlocks = (size_t) std::ceil (o.seconds * o.sampleRate / o.blockSize);

    std::vector<double> wall, cpu;
    wall.reserve (measuredBlocks);
    cpu.reserve (measuredBlocks);
    RunFigures f;
    std::vector<juce::int64> missesBefore, lateBefore, waitBefore;
    // The first slot; each later slot is exactly one period after the one before it.
    auto next = Clock::now();

    for (size_t b = 0; b < settleBlocks + measuredBlocks; ++b)
    {
        const bool measured = b >= settleBlocks;

        // Snapshots of the engines' running counters, taken once just before the first measured
        // block and subtracted at the end, so the figures cover the measured periods only.
        if (b == settleBlocks)
            for (auto& e : engines)
            {
                missesBefore.push_back (e->getMissCount());
                lateBefore.push_back (e->getNumLateBlocks());
                waitBefore.push_back (e->getLateBlockWaitTicks());
            }

        const auto cpuStart = threadCpuSeconds();
        const auto offset = (b % sourceBlocks) * (size_t) o.blockSize;

        for (auto& e : engines)
        {
            // The block is refilled from the source before each engine, so every engine gets the
            // same input whatever the previous process call left in the buffer.
            block.copyFrom (0, 0, left.data() + offset, o.blockSize);
            block.copyFrom (1, 0, right.data() + offset, o.blockSize);
            e->process (block);
        }

        const auto end = Clock::now();

        if (measured)
        {
            cpu.push_back (threadCpuSeconds() - cpuStart);
            // Measured from the slot, not from when the thread woke, so a late wake-up counts
            // against the period as it would in a host.
            wall.push_back (std::chrono::duration<double> (end - next).count());
            // The period counts as missed when its last engine finishes after the next slot, i.e.
            // more than 2.667 ms after its own slot at block 128 and 48 kHz.
            f.periodMisses += end > next + period ? 1 : 0;
        }

        next += period;
        // Sleeping until an absolute time keeps the slots on a fixed grid: after an overrun
        // sleep_until returns at once, and the later slots are not pushed back.
        std::this_thread::sleep_until (next);
    }

    const auto periodSeconds = o.blockSize / o.sampleRate;
    // Seconds become percent of a period: a 1.333 ms wall time in a 2.667 ms period gives 50.
    f.wallMedian = 100.0 * percentile (wall, 0.5) / periodSeconds;
    f.wallP99 = 100.0 * percentile (wall, 0.99) / periodSeconds;
    f.wallWorst = 100.0 * percentile (wall, 1.0) / periodSeconds;
    f.cpuP99 = 100.0 * percentile (cpu, 0.99) / periodSeconds;
    f.cpuWorst = 100.0 * percentile (cpu, 1.0) / periodSeconds;

    for (size_t i = 0; i < engines.size(); ++i)
    {
        f.engineMisses += engines[i]->getMissCount() - missesBefore[i];
        f.lateBlocks += engines[i]->getNumLateBlocks() - lateBefore[i];
        // The wait is summed over all engines in high-resolution ticks and converted to
        // milliseconds.
        f.waitMs += 1000.0 * juce::Time::highResolutionTicksToSeconds (engines[i]->getLateBlockWaitTicks() - waitBefore[i]);
    }

    return f;
}
} // namespace

int main (int argc, char** argv)
{
    // Line-buffered stdout, so each table row appears as soon as its run ends, even when the
    // output is piped.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    juce::ScopedJuceInitialiser_GUI juce;
    Options o;

    // Options come as key and value pairs; a last key with no value after it is ignored.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i], value = argv[i + 1];

        // "--load cores" takes the thread count reported by std::thread::hardware_concurrency;
        // "--rt-priority 0" or below keeps the host thread at normal priority.
        if (key == "--instances")        o.instances = std::max (1, std::atoi (value.c_str()));
        else if (key == "--block")       o.blockSize = std::max (16, std::atoi (value.c_str()));
        else if (key == "--seconds")     o.seconds = std::max (0.5, std::atof (value.c_str()));
        else if (key == "--runs")        o.runs = std::max (1, std::atoi (value.c_str()));
        else if (key == "--response")    o.responseSeconds = std::max (0.05, std::atof (value.c_str()));
        else if (key == "--rate")        o.sampleRate = std::max (8000.0, std::atof (value.c_str()));
        else if (key == "--rt-priority") o.priority = std::atoi (value.c_str());
        else if (key == "--load")        o.loadThreads = value == "cores" ? (int) std::thread::hardware_concurrency() : std::atoi (value.c_str());
        else
        {
            std::fprintf (stderr, "unknown option %s\n", key.c_str());
            return 1;
        }
    }

    // Made before the host thread's priority rises: the busy threads would inherit it.
    const lumidra::bench::BackgroundLoad load (o.loadThreads);
    // Stays false unless the switch to SCHED_FIFO succeeds, which the system can refuse, for
    // example without the privilege; the header then reports normal priority.
    bool realtime = false;

    if (o.priority > 0)
    {
        sched_param parameters {};
        parameters.sched_priority = o.priority;
        realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) == 0;
    }

    // The response is made once and shared by every run, while runOnce builds fresh engines each
    // time, so every run starts from the same state.
    const auto response = lumidra::bench::makeResponse (o.responseSeconds, o.sampleRate, 1);
    std::printf ("%d engines, a %.2f s response, %.0f Hz, block %d, one after another per period on a host thread %s;\n"
                 "%d busy thread(s) at normal priority; %.1f s measured per run.\n",
                 o.instances, o.responseSeconds, o.sampleRate, o.blockSize,
                 realtime ? ("at SCHED_FIFO " + std::to_string (o.priority)).c_str() : "at normal priority",
                 o.loadThreads, o.seconds);
    std::printf ("Per period, %% of the period: wall time from the slot to the end of the last block (median, p99,\n"
                 "worst), the host thread's CPU (p99, worst); periods ending after the next slot; the engines'\n"
                 "late blocks, the audio thread's time waiting for them (ms, all engines) and their misses.\n");
    std::printf ("| run | wall median | wall p99 | wall worst | CPU p99 | CPU worst | missed periods | late blocks | wait ms | engine misses |\n"
                 "|---|---|---|---|---|---|---|---|---|---|\n");

    for (int run = 0; run < o.runs; ++run)
    {
        const auto f = runOnce (o, response);
        std::printf ("| %d | %.1f | %.1f | %.1f | %.1f | %.1f | %d | %lld | %.2f | %lld |\n", run + 1, f.wallMedian, f.wallP99,
                     f.wallWorst, f.cpuP99, f.cpuWorst, f.periodMisses, (long long) f.lateBlocks, f.waitMs,
                     (long long) f.engineMisses);
    }

    return 0;
}
