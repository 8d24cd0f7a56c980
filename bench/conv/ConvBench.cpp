// Convolution benchmark: our engine, juce::dsp::Convolution (zero latency, and non-uniform with a
// 256-sample head) and zita-convolver (minimum partition = block size), side by side.
//
// For each response length and host block size, every engine is run at real-time pace over the
// whole response (warm-up) and then measured, still at real-time pace. Reported: CPU seconds per second of audio across all threads
// (getrusage of the process), audio-thread time per block (mean, p99, max), and misses with two
// cores kept busy. Usage: conv_bench [seconds-per-run [response-length [block-size [engine]]]]
// (response-length "0.5s", "2s" or "5s", or "all"; block-size 0 for all; engine "qzconv", "juce" or
// "zita" runs that engine alone and skips the busy-core runs.)

#include "conv/ConvolutionEngine.h"
#include "conv/ImpulseResponse.h"

#include "CpuTime.h"
#include "DecayingNoise.h"
#include "BusyThreads.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#if LUMIDRA_HAVE_ZITA
 #include <zita-convolver.h>
#endif

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

using lumidra::bench::makeResponse;
using lumidra::bench::processCpuSeconds;

namespace
{
constexpr double sampleRate = 48000.0;

/** One engine under test: processes a stereo block in place. */
struct Subject
{
    std::string name;
    std::function<void (juce::AudioBuffer<float>&)> process;
    std::function<long long()> misses;  // null when the engine has no such count
};

struct Result
{
    double cpuPerSecond = 0.0, meanUs = 0.0, p99Us = 0.0, maxUs = 0.0;
    long long misses = 0;
};

// Each block gets fresh random input outside the timed span. The warm-up is always paced, and
// `paced` applies only to the measured blocks. For example, warmUpSeconds 2 at block 441 gives
// ceil(96000 / 441) = 218 warm-up blocks.
Result run (Subject& subject, int blockSize, double warmUpSeconds, double seconds, bool paced)
{
    juce::AudioBuffer<float> block (2, blockSize);
    // Fixed seed, so for a given block size every engine sees the same input sequence.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);

    auto fill = [&]
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (c, i, dist (rng));
    };

    // Warm-up at real-time pace over the whole response, so that the whole tail is active and no
    // engine starts the measurement behind (zita-convolver stops processing when it falls behind).
    const int warmUpBlocks = (int) std::ceil (warmUpSeconds * sampleRate / blockSize);
    // Block period in seconds; multiplied by the block index it gives each block's absolute
    // deadline.
    const auto period = std::chrono::duration<double> (blockSize / sampleRate);
    const auto warmUpStart = std::chrono::steady_clock::now();

    for (int b = 0; b < warmUpBlocks; ++b)
    {
        fill();
        // Sleeping until start + b periods, rather than one period after the previous block, keeps
        // the pace from drifting by the processing time; a block that ran long is followed at once
        // by the next.
        std::this_thread::sleep_until (warmUpStart + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * b));
        subject.process (block);
    }

    // Rounded up, e.g. 3 s at block 441 is ceil(326.5) = 327 blocks, slightly more audio than
    // asked for.
    const int numBlocks = (int) std::ceil (seconds * sampleRate / blockSize);
    std::vector<double> times;
    times.reserve ((size_t) numBlocks);
    // Baseline taken after the warm-up, so only misses during the measured stretch are reported.
    const long long missesBefore = subject.misses ? subject.misses() : 0;
    // Process CPU time covers every thread, including the engines' workers.
    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();

    for (int b = 0; b < numBlocks; ++b)
    {
        fill();

        if (paced)
            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * b));

        // Only the process call is timed; input generation and the sleep fall outside.
        const auto t0 = std::chrono::steady_clock::now();
        subject.process (block);
        times.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count());
    }

    // Let the workers finish what this stretch handed them before the CPU is read.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));

    Result r;
    // Divided by the audio duration of the measured blocks, not by wall time, so 1.0 means one
    // core fully busy. For example, 0.15 CPU seconds over 327 × 441 / 48000 ≈ 3.0 s gives 0.05.
    r.cpuPerSecond = (processCpuSeconds() - cpuBefore) / (numBlocks * blockSize / sampleRate);
    std::sort (times.begin(), times.end());
    double sum = 0.0;

    for (auto t : times)
        sum += t;

    r.meanUs = sum / (double) times.size();
    // Nearest-rank 99th percentile: with 327 times, ceil(323.73) − 1 = 323, the 324th smallest;
    // the min keeps the index inside the vector.
    r.p99Us = times[(size_t) std::min<double> ((double) times.size() - 1, std::ceil (0.99 * (double) times.size()) - 1)];
    r.maxUs = times.back();
    r.misses = subject.misses ? subject.misses() - missesBefore : 0;
    return r;
}

//==============================================================================
struct OurEngine
{
    OurEngine (const juce::AudioBuffer<float>& ir, int blockSize)
        : response (ir, "bench", sampleRate)
    {
        // `response` is declared before `engine`, so it is built before and destroyed after the
        // engine that points to it.
        engine.setImpulseResponse (&response);
        std::ostringstream discard;
        // Whatever prepare writes to std::cout goes into a discarded string stream, and the buffer
        // is restored at once so the table stays readable.
        auto* old = std::cout.rdbuf (discard.rdbuf());
        engine.prepare (sampleRate, blockSize);
        std::cout.rdbuf (old);
    }

    qzconv::ImpulseResponse response;
    qzconv::ConvolutionEngine engine;
};

struct JuceEngine
{
    // A positive head selects a non-uniform partition with that head size; 0 keeps JUCE's default
    // zero-latency convolution.
    JuceEngine (const juce::AudioBuffer<float>& ir, int blockSize, int head)
        : convolution (head > 0 ? juce::dsp::Convolution (juce::dsp::Convolution::NonUniform { head })
                                : juce::dsp::Convolution())
    {
        convolution.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
        // The load takes its buffer by rvalue, so a copy is moved in and the caller's response
        // stays intact for the next engine.
        juce::AudioBuffer<float> copy (ir);
        convolution.loadImpulseResponse (std::move (copy), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                         juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);

        // Loading happens in the background; the new response is taken in during processing.
        juce::AudioBuffer<float> silence (2, blockSize);

        // Up to 2000 tries 5 ms apart (about 10 s) of silent blocks, until the reported response
        // size equals the full length.
        for (int i = 0; i < 2000 && convolution.getCurrentIRSize() != ir.getNumSamples(); ++i)
        {
            silence.clear();
            process (silence);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        for (int i = 0; i < 100; ++i) // past the crossfade
        {
            silence.clear();
            process (silence);
        }
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::dsp::AudioBlock<float> block (buffer);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    juce::dsp::Convolution convolution;
};

#if LUMIDRA_HAVE_ZITA
/** zita-convolver needs a power-of-two quantum: other block sizes go through a FIFO of the next
    power of two (which adds that much latency; the work is the same). */
struct ZitaEngine
{
    // Quantum is the smallest power of two from 64 up that is not below the block size: 64 stays
    // 64, 441 becomes 512.
    ZitaEngine (const juce::AudioBuffer<float>& ir, int blockSize)
    {
        quantum = 64;

        while (quantum < blockSize)
            quantum *= 2;

        // One quantum per FIFO, cleared so the first quantum of output is silence.
        fifoIn.setSize (2, quantum);
        fifoOut.setSize (2, quantum);
        fifoIn.clear();
        fifoOut.clear();

        const auto length = (uint32_t) ir.getNumSamples();

        // Two inputs and two outputs, the response length as the maximum size, and the quantum as
        // both quantum and minimum partition; a nonzero result throws.
        if (convolver->configure (2, 2, length, (uint32_t) quantum, (uint32_t) quantum, Convproc::MAXPART, 0.5f) != 0)
            throw std::runtime_error ("zita configure failed");

        // Input c feeds output c only, at gain 1 over the whole response, with no cross-feed;
        // const_cast because the call takes a non-const pointer.
        for (int c = 0; c < 2; ++c)
            convolver->impdata_create ((uint32_t) c, (uint32_t) c, 1, const_cast<float*> (ir.getReadPointer (c)), 0, (int32_t) length);

        // Without this option zita-convolver stops processing for good after a few late cycles;
        // late cycles are counted instead.
        convolver->set_options (Convproc::OPT_LATE_CONTIN);
        convolver->start_process (0, SCHED_OTHER);
    }

    ~ZitaEngine()
    {
        convolver->stop_process();

        // Polls the stop for up to about 2 s, 1 ms at a time.
        for (int i = 0; i < 2000 && ! convolver->check_stop(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        // A level thread of zita-convolver 4 sometimes never sees the stop; its object is then
        // left alone rather than waited for forever.
        if (convolver->check_stop())
        {
            // Cleanup and delete happen only after the stop is confirmed.
            convolver->cleanup();
            delete convolver;
        }
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        const int n = buffer.getNumSamples();

        // Blocks of exactly one quantum go straight through, with no added latency.
        if (n == quantum)
        {
            for (int c = 0; c < 2; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, convolver->inpdata ((uint32_t) c));

            cycle();

            for (int c = 0; c < 2; ++c)
                std::copy (convolver->outdata ((uint32_t) c), convolver->outdata ((uint32_t) c) + n, buffer.getWritePointer (c));

            return;
        }

        // Sample by sample, each input goes into fifoIn at `fill` while the output comes from
        // fifoOut at the same index, which holds the previous quantum's result, so output lags by
        // one quantum.
        for (int i = 0; i < n; ++i)
        {
            for (int c = 0; c < 2; ++c)
            {
                fifoIn.setSample (c, fill, buffer.getSample (c, i));
                buffer.setSample (c, i, fifoOut.getSample (c, fill));
            }

            // A full fifoIn runs through the convolver as one cycle and refills fifoOut.
            if (++fill == quantum)
            {
                for (int c = 0; c < 2; ++c)
                    std::copy (fifoIn.getReadPointer (c), fifoIn.getReadPointer (c) + quantum, convolver->inpdata ((uint32_t) c));

                cycle();

                for (int c = 0; c < 2; ++c)
                    std::copy (convolver->outdata ((uint32_t) c), convolver->outdata ((uint32_t) c) + quantum, fifoOut.getWritePointer (c));

                fill = 0;
            }
        }
    }

    void cycle()
    {
        // Cycles flagged late are counted and reported as misses through the Subject.
        if (convolver->process (false) & Convproc::FL_LATE)
            ++lateCycles;
    }

    // Owned here and deleted only by the destructor, once the stop is confirmed.
    Convproc* convolver = new Convproc();
    juce::AudioBuffer<float> fifoIn, fifoOut;
    // `fill` is the next FIFO index, in [0, quantum).
    int quantum = 64, fill = 0;
    long long lateCycles = 0;
};
#endif

void printRow (const char* irName, int blockSize, const std::string& engine, const Result& r)
{
    // Block period in microseconds, e.g. 64 samples gives 1333.3 us; the printed p99/blk column is
    // p99 as a percentage of it.
    const double periodUs = blockSize / sampleRate * 1e6;
    std::printf ("%-5s %6d  %-22s %9.4f %9.1f %9.1f %9.1f %8.1f%% %7lld\n", irName, blockSize, engine.c_str(), r.cpuPerSecond,
                 r.meanUs, r.p99Us, r.maxUs, 100.0 * r.p99Us / periodUs, r.misses);
}
} // namespace

int main (int argc, char** argv)
{
    // Line-buffered so each row appears as soon as its run ends, even when the output is piped.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    juce::ScopedJuceInitialiser_GUI juce;
    const double seconds = argc > 1 ? std::atof (argv[1]) : 3.0;

    const std::pair<const char*, double> responses[] = { { "0.5s", 0.5 }, { "2s", 2.0 }, { "5s", 5.0 } };
    const int blockSizes[] = { 64, 128, 441, 512 };

    std::printf ("Convolution, stereo, %.0f Hz, %.1f s of audio per run at real-time pace (after a warm-up over the response)\n",
                 sampleRate, seconds);
    std::printf ("CPU = CPU seconds per second of audio, all threads; times are the audio thread's per block.\n\n");
    std::printf ("%-5s %6s  %-22s %9s %9s %9s %9s %9s %7s\n", "IR", "block", "engine", "CPU", "mean us", "p99 us", "max us", "p99/blk", "misses");

    struct Ratio { std::string setting; double vsZita, vsJuce, vsJuceNu; };
    std::vector<Ratio> ratios;
    std::vector<std::string> missLines;

    // An absent or "all" argument leaves this empty, meaning every response.
    const std::string onlyResponse = argc > 2 && std::string (argv[2]) != "all" ? argv[2] : "";
    const int onlyBlock = argc > 3 ? std::atoi (argv[3]) : 0;
    const std::string onlyEngine = argc > 4 ? argv[4] : "";
    // An empty engine name selects all engines; "null" matches none of them, so only the bare
    // harness runs.
    auto wanted = [&] (const char* engine) { return onlyEngine.empty() || onlyEngine == engine; };

    for (auto [irName, irSeconds] : responses)
    {
        if (! onlyResponse.empty() && onlyResponse != irName)
            continue;

        // Seed 1 for every length, so every engine convolves the same response.
        const auto ir = makeResponse (irSeconds, sampleRate, 1);

        for (int blockSize : blockSizes)
        {
            if (onlyBlock != 0 && onlyBlock != blockSize)
                continue;

            Result ours, juceZero, juceNu, zita;

            if (onlyEngine == "null") // the harness alone: pacing and input generation
            {
                // A no-op subject measures what pacing and input generation cost on their own.
                Subject s { "null", [] (auto&) {}, nullptr };
                printRow (irName, blockSize, s.name, run (s, blockSize, irSeconds, seconds, true));
            }

            if (wanted ("qzconv"))
            {
                OurEngine e (ir, blockSize);
                Subject s { "qzconv", [&] (auto& b) { e.engine.process (b); }, [&] { return (long long) e.engine.getMissCount(); } };
                ours = run (s, blockSize, irSeconds, seconds, true);
                printRow (irName, blockSize, s.name, ours);
            }
            if (wanted ("juce"))
            {
                JuceEngine e (ir, blockSize, 0);
                Subject s { "juce zero latency", [&] (auto& b) { e.process (b); }, nullptr };
                juceZero = run (s, blockSize, irSeconds, seconds, true);
                printRow (irName, blockSize, s.name, juceZero);
            }
            if (wanted ("juce"))
            {
                JuceEngine e (ir, blockSize, 256);
                Subject s { "juce non-uniform 256", [&] (auto& b) { e.process (b); }, nullptr };
                juceNu = run (s, blockSize, irSeconds, seconds, true);
                printRow (irName, blockSize, s.name, juceNu);
            }
#if LUMIDRA_HAVE_ZITA
            if (wanted ("zita"))
            {
                ZitaEngine e (ir, blockSize);
                // The label shows the FIFO size whenever the block size is not a power of two from
                // 64 up.
                Subject s { e.quantum == blockSize ? "zita" : "zita (fifo " + std::to_string (e.quantum) + ")",
                            [&] (auto& b) { e.process (b); }, [&] { return e.lateCycles; } };
                zita = run (s, blockSize, irSeconds, seconds, true);
                printRow (irName, blockSize, s.name, zita);
            }
#endif
            // Engines that were skipped leave zeroed Results; the zita ratio is 0 when zita
            // measured no CPU.
            ratios.push_back ({ std::string (irName) + " / " + std::to_string (blockSize),
                                zita.cpuPerSecond > 0 ? ours.cpuPerSecond / zita.cpuPerSecond : 0.0,
                                ours.cpuPerSecond / juceZero.cpuPerSecond, ours.cpuPerSecond / juceNu.cpuPerSecond });

            // Misses with two cores busy.
            if (onlyEngine.empty())
            {
                // Two busy threads are held for this whole scope, so a fresh engine and zita are
                // measured under load one after the other.
                const lumidra::test::BusyThreads busy (2);
                OurEngine e (ir, blockSize);
                Subject s { "qzconv", [&] (auto& b) { e.engine.process (b); }, [&] { return (long long) e.engine.getMissCount(); } };
                const auto loaded = run (s, blockSize, irSeconds, seconds, true);
                std::string line = std::string (irName) + " / " + std::to_string (blockSize) + ": qzconv misses "
                                   + std::to_string (loaded.misses) + " (p99 " + std::to_string ((int) loaded.p99Us) + " us, max "
                                   + std::to_string ((int) loaded.maxUs) + " us)";
#if LUMIDRA_HAVE_ZITA
                ZitaEngine z (ir, blockSize);
                Subject zs { "zita", [&] (auto& b) { z.process (b); }, [&] { return z.lateCycles; } };
                const auto zLoaded = run (zs, blockSize, irSeconds, seconds, true);
                line += ", zita late cycles " + std::to_string (zLoaded.misses);
#endif
                missLines.push_back (line);
            }
        }
    }

    // Ratios below 1 mean our engine used less CPU than the other.
    std::printf ("\nCPU ratios (ours / other; target: <= 1 against zita, <= 0.5 against JUCE)\n");
    std::printf ("%-12s %10s %14s %16s\n", "setting", "vs zita", "vs juce zero", "vs juce nu-256");

    for (auto& r : ratios)
        std::printf ("%-12s %10.2f %14.2f %16.2f\n", r.setting.c_str(), r.vsZita, r.vsJuce, r.vsJuceNu);

    std::printf ("\nMisses with two busy cores (%.1f s per run)\n", seconds);

    for (auto& l : missLines)
        std::printf ("%s\n", l.c_str());

    return 0;
}
