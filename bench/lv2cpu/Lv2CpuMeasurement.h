#pragma once

// The LV2 CPU benchmark's measurements: the subjects and settings, the CPU of runs offline and
// paced in real time (one subject or both in every period), and an idle instance's cost. Called
// from the benchmark's one host thread.

#include "BackgroundLoad.h"
#include "lv2host/Lv2Instance.h"

#include <lilv/lilv.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lv2cpu
{

extern double sampleRate;   // --rate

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

Comparison verbComparison();
Comparison delayComparison();

// The small lilv host of our own (tests/support/lv2host): one instance, its ports on our buffers.
using lumidra::lv2host::Instance;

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
    bool hashOutput = false;          // offline: print a hash of every output sample's bits, run by run
    int loadThreads = 0;              // busy threads at normal priority for the whole run (background load)
    int realtimePriorityLevel = 50;   // SCHED_FIFO priority of the host thread with --rt yes
};

using lumidra::bench::BackgroundLoad;

/** The host thread's CPU per period in one real-time run, as percentages of the period. worst is
    mostly the machine's on a shared one (a preempted or interrupted period); scheduled is what
    the plug-in puts in its dearest periods: each period's place in a cycle of up to 256 periods
    (every power-of-two schedule a plug-in keeps repeats within it), that place's median over
    the cycles, the largest of those. */
struct BlockFigures
{
    double p99 = 0.0, worst = 0.0, scheduled = 0.0;
    /** Wall time from each period's slot to the end of its last instance's block, % of the
        period (what a host's deadline sees: CPU, waits and preemption), and the periods that
        ended after the next slot (missed deadlines). */
    double wallMedian = 0.0, wallP99 = 0.0, wallWorst = 0.0;
    int misses = 0;
    /** Inside the blocks, the host thread's page faults (minor and major) and its waits (times it
        gave up the processor: a lock, a sleep, a fault on a page being moved). */
    long faults = 0, waits = 0;
};

/** One thread of this process: its name, CPU time and times it was switched in so far. */
struct ThreadSample
{
    std::string name;
    double cpuSeconds = 0.0;
    double switches = 0.0;
};

/** Every thread of the process by id, read from /proc. */
std::map<int, ThreadSample> sampleThreads();

/** The noise every measured block is cut from, both channels: steady, or decaying bursts. */
void makeNoise (size_t length, bool bursts);

/** Instances of the subject ready to measure, all activated together. */
std::vector<std::unique_ptr<Instance>> prepareInstances (const Subject& subject, int blockSize, int count,
                                                         const Settings& settings, LilvWorld* world);

/** CPU seconds of the whole process per second of audio. */
double measure (const Subject& subject, int blockSize, bool realtime, double audioSeconds, const Settings& settings, LilvWorld* world,
                BlockFigures* figures = nullptr);

/** Both plug-ins in one paced run: each one's CPU per second of audio (see the definition). */
std::pair<double, double> measurePaired (const Subject& reference, const Subject& subject, int blockSize,
                                         const Settings& settings, LilvWorld* world);

struct IdleCost
{
    double total = 0.0;   // whole-process CPU per second of wall time
    /** Per thread ("name (id)", the main thread marked): CPU per second, switch-ins per second. */
    std::map<std::string, std::pair<double, double>> threads;
};

IdleCost idleCost (const Subject& subject, const Settings& settings, LilvWorld* world);

} // namespace lv2cpu
