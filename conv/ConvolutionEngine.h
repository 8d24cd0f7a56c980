#pragma once

#include "conv/AlignedBuffer.h"
#include "conv/FFTEngine_pffft.h"
#include "conv/ImpulseResponse.h"
#include "conv/PoolableObject.h"
#include "conv/WorkerPool.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace qzconv
{

/** Zero-latency stereo convolution (channel 0 with channel 0, channel 1 with channel 1) by a
    non-uniformly partitioned FFT convolution.

    The head of the response (its first P0 samples) is convolved on the audio thread in every
    call: in the time domain when it is short (ImpulseResponse::maxDirectHeadLength), otherwise
    by transforms in segments of the call's size; the tail is cut into levels of growing
    partition size, and every completed input segment of a level becomes a job: transform the
    segment's window, multiply it with each block of the level into the output block due at the
    matching future position, and transform an output block back once its last product is in.

    Levels whose first product is due soon after their segment completes (within about 20 ms, and
    always the first level) stay on the audio thread, each job run whole in the call that
    completes its segment: spread over the calls of its period, a job would bring its window's
    spectrum and its output blocks back into the caches in every call that runs a step of it, which
    costs more than the work itself once the caches have gone cold between calls. The others go to
    the process's worker threads (one pool of four for every engine): a job is handed over through
    a lock-free ring per level and a worker runs it whole; workers are woken only when such a
    segment completes, at the start of the next call: the wake-up is a system call that can cost
    as much as a level's job, and the call that completes the segment already runs the audio
    thread's own levels' jobs (their segments end there too). Short responses (up to
    shortResponseSeconds by default) also keep the levels whose partitions are at most
    maxAudioThreadPartitionRatio times the first one on the audio thread: such a job takes a small
    part of a call at any rate and block size, while a larger one (a 2048-sample partition's in a
    128-sample call) would make the call that runs it several times dearer than the others, and
    set the worst blocks. Such larger levels go to the workers (whatever the response's length)
    when their first product is due at least 10 ms after the wake-up: a worker late for one costs
    the audio thread the job it would otherwise have run anyway. Closer to it (small blocks at
    high rates) they stay on the audio thread, whole.

    Calls that come well ahead of real time (the stream more than half the previous call's
    duration ahead of the pace its calls would keep in real time: an offline render, a host's
    burst of calls) run the workers' levels' jobs too, whole, in the call that completes their
    segment: nobody waits for such a call, and a worker's wake-up and the wait for a worker still
    busy cost more than the job. Calls back to back from a host catching up after its thread was
    held up are behind that pace, not ahead of it, and hand their jobs to the workers as usual;
    so does a call that comes after the host waited for its clock, whatever burst came before.

    Every engine counts its samples from the stream's first, so that engines given the same input
    render the same bits whatever else the process runs (a count at a phase of each engine's own
    would cut the input into other segments, which round differently).

    The audio thread adds each output block when its time comes. When a worker's block is late it
    runs that level's steps itself if no worker holds the level, and otherwise waits; in real time,
    after a bounded wait, it leaves that part of the tail out of the call (counted as a miss)
    rather than stall; rendering offline it waits until the block is complete.

    prepare, reset, setImpulseResponse and destruction are for the message thread or a thread
    that loads state or prepares (reset also for the audio thread, when a bypass ends); process is
    for the audio thread. All of them hold the
    engine lock for their whole run; workers never take it, and process takes no other lock. */
class ConvolutionEngine : private WorkerPool::Client
{
public:
    /** Host blocks above this are processed in chunks: larger partitions have no FFT setup. */
    static constexpr int maximumBlockSize = 1 << ImpulseResponse::maxPartitionOrder;

    /** Below this first partition a call of the block's size is convolved by the head in
        segments of the call's size (no latency either way). Every level of the tail walks its
        response's spectra and output blocks once per partition, so a smaller first partition
        adds a level whose memory each small call brings back into the caches, and a transform
        pair per call; at small blocks that costs more than the head's extra products. */
    static constexpr int minimumPartitionSize = 128;

    /** The first partition used for a block size at a rate: at least minimumPartitionSize,
        unless that would keep a larger level on the audio thread than the block's own size
        does (every level doubles, and at high rates the workers' horizon spans more of them). */
    static int partitionSizeFor (int blockSize, double sampleRate) noexcept;

    /** Responses up to this long keep their levels with partitions of up to
        maxAudioThreadPartitionRatio first partitions on the audio thread (by default). */
    static constexpr double shortResponseSeconds = 1.5;
    static constexpr int maxAudioThreadPartitionRatio = 4;

    /** How far behind its stream's real-time pace a host's calls may fall (a stalled thread
        catching up) and still count as late rather than ahead once they come back to back. */
    static constexpr double maxPaceLagSeconds = 0.5;

    struct WeightedImpulseResponse
    {
        ImpulseResponse* impulseResponse = nullptr; // not owned
        float gain = 1.0f;
    };

    /** One output block of a tail level: the spectrum sum of its products, then (once every
        contribution is in and it is transformed back) its time-domain result. The products of
        one level are added by one thread at a time (a level's jobs run in order), so the block
        needs no lock: readers wait for ready. */
    class OutputBlock : public PoolableObject,
                        public qzfx::DspAllocated   // walked through in every call
    {
    public:
        AlignedBuffer accumulator[2];
        juce::int64 due = 0;
        /** Cleared once the block is stale or its input was dropped: products for it are skipped. */
        std::atomic<bool> active { true };
        int size = 0;
        ImpulseResponse* impulseResponse = nullptr;
        int level = 0;
        std::atomic<int32_t> pending { 0 };
        /** Set once the accumulator holds the time-domain result. */
        std::atomic<bool> ready { false };
        /** Whether the accumulator was cleared since the block was acquired (by its first
            contributor, on the thread that runs the level). */
        bool cleared = false;
    };

    /** Every output block made for one FFT size. Used under the engine lock only. */
    class OutputBlockPool
    {
    public:
        ~OutputBlockPool();

        /** A free block (or a new one) with one reference, initialised; its first contributor
            clears its accumulator. */
        OutputBlock* acquire (int size, ImpulseResponse* ir, int level);

        /** Makes blocks until at least count exist. */
        void reserve (int count, int size);

        int getNumBlocks() const;
        int getNumBlocksInUse() const;

    private:
        qzfx::DspVector<OutputBlock*> blocks;
        /** Where the next search for a free block starts: blocks come back in about the order
            they went out, so the one after the last taken is usually free, and the search
            touches no block in use (each one cold between calls). */
        size_t next = 0;
    };

    /** A level's window spectrum and scratch, shared by its jobs: none of them begins before the
        one ahead of it has finished, so one set serves them all and stays in the caches from one
        job to the next, where a set per job slot (up to a dozen of them, hundreds of kilobytes at
        the large levels) would be cold each time and push everything else out. */
    struct Window : qzfx::DspAllocated
    {
        AlignedBuffer spectrum[2];
        bool silent[2] { true, true };
        FFTEngine_pffft fft;   // the workers' transforms (unused on the audio thread's levels)
    };

    /** One completed input segment of one tail level, and the work it owes, in steps: the
        window's transform (channel 0, then 1), the product with block 0, the inverse transform of
        the output block that product completes (channel 0, then 1), then the products with
        blocks 1 .. n-1. A job is stepped by one thread at a time. */
    class Job : public qzfx::DspAllocated   // walked through in every call
    {
    public:
        struct Target
        {
            OutputBlock* block; // one reference held until the job is done with it; null after
            int index;          // block j of the level
        };

        static constexpr int chainSteps = 5;

        /** One step, its transforms run with the given engine (the running thread's own: the
            audio thread's levels share the engine's, whose scratch then stays in the caches);
            returns true while steps remain. */
        bool runStep (FFTEngine_pffft& transforms);
        bool isFinished() const noexcept        { return nextStep >= numSteps; }

        /** Releases the output blocks it still refers to. */
        void releaseTargets() noexcept;

        int order = 0;
        int windowLength = 0;
        const float* previous[2] {};
        const float* current[2] {};
        int level = 0;
        int numBlocks = 0;
        int numEntries = 0;
        qzfx::DspVector<Target> targets; // block j of entry e at j * numEntries + e
        /** Its level's window: in use by the level's one job begun and not finished. */
        Window* window = nullptr;
        bool transformed[2] { false, false };
        int nextStep = 0;
        int numSteps = 0;
        juce::int64 firstDue = 0;   // where its first output block is read
        juce::int64 spreadEnd = 0;  // the last sample before its level's next segment completes

    private:
        void transformWindow (FFTEngine_pffft& transforms, int channel);
        void addProducts (FFTEngine_pffft& transforms, int blockIndex);
        void transformBack (FFTEngine_pffft& transforms, int channel, int blockIndex);
    };

    ConvolutionEngine();
    ~ConvolutionEngine() override;

    /** Replaces the list by {ir, 1}; null empties it. Restarts a started engine with the response
        prepared. The caller keeps ir alive while the engine refers to it. */
    void setImpulseResponse (ImpulseResponse* ir);

    /** The first response of the list, or null. */
    ImpulseResponse* getImpulseResponse() const;

    void prepare (double sampleRate, int blockSize);
    void reset();

    /** Replaces channels 0 and 1 (a single channel is treated as both) by their convolution. */
    void process (juce::AudioBuffer<float>& buffer);

    /** How long the audio thread may wait for output blocks that a worker is still computing,
        as a fraction of the call's duration, before it leaves that part of the tail out. */
    void setLateBlockWaitLimit (double fractionOfCall);

    /** Offline, a late block is completed (by this thread or the workers) however long it takes.
        Any thread; takes effect at the next call. */
    void setNonRealtime (bool isNonRealtime) noexcept   { nonRealtime.store (isNonRealtime); }
    bool isNonRealtime() const noexcept                 { return nonRealtime.load(); }

    /** Test hook: while held, a worker that has taken a job waits before running it, as a worker
        the system does not schedule would. The hold ends when the audio thread waits offline for a
        late block (that wait would otherwise never end). */
    void holdWorkersForTesting (bool shouldHold) noexcept   { workersHeld.store (shouldHold); }
    int getNumHeldWorkersForTesting() const noexcept        { return heldWorkers.load(); }
    /** Test hook: the workers' levels go to them even when calls come ahead of real time (as
        in a test that runs the engine back to back). Audio thread, before processing. */
    void handOffAheadOfRealTimeForTesting (bool shouldHandOff) noexcept   { handOffAheadOfRealTime = shouldHandOff; }
    /** Test hook: the clock (high-resolution ticks) by which a call tells whether it came ahead of
        real time, so that a test does not depend on how busy the machine is. Null restores the
        system's. Audio thread, before processing. */
    using TickClock = juce::int64 (*)() noexcept;
    void setCallClockForTesting (TickClock newClock) noexcept
    {
        callClock = newClock != nullptr ? newClock : &juce::Time::getHighResolutionTicks;
    }
    /** Jobs handed to the workers and not finished yet. Any thread. */
    int getNumQueuedJobsForTesting() const;
    /** The most steps of its own levels' jobs the audio thread ran in one call. Audio thread. */
    int getMostAudioThreadStepsInACallForTesting() const noexcept   { return mostAudioThreadStepsInACall; }
    /** Test hook: from now on every engine of the process counts the steps of jobs it runs, on any
        thread (off by default: one shared count would be written by every worker's every step).
        Any thread. */
    static void countJobStepsForTesting() noexcept                { jobStepsCounted.store (true); }
    /** Steps counted so far (see countJobStepsForTesting). Any thread. */
    static juce::int64 getGlobalJobStepsForTesting() noexcept   { return globalJobSteps.load(); }

    juce::int64 getMissCount() const noexcept            { return missCount.load(); }
    static juce::int64 getGlobalMissCount() noexcept     { return globalMissCount.load(); }

    double getSampleRate() const;
    int getBlockSize() const;

    /** True while the whole tail is convolved on the audio thread (no level on the workers). */
    bool isTailOnAudioThread() const noexcept   { return tailOnAudioThread; }

    /** The first sample's place in this engine's count: the phase of its levels' segments (0). */
    juce::int64 getPhase() const noexcept        { return phase; }

    /** The longest response whose small levels stay on the audio thread; from the next preparation. */
    void setAudioThreadTailLimit (double seconds) noexcept  { audioThreadTailLimitSeconds = seconds; }

    /** How many tail levels the workers take (the rest stay on the audio thread). */
    int getNumWorkerLevels() const;

    /** Tail levels in the plan: a level whose partitions are all silent has none. */
    int getNumLevels() const;

    /** Worker wake-ups the audio thread has posted since construction. Any thread. */
    juce::int64 getNumWorkerWakes() const noexcept       { return workerWakes.load (std::memory_order_relaxed); }

    /** Due output blocks of the workers' levels that were not ready when their call came. */
    juce::int64 getNumLateBlocks() const noexcept        { return lateBlocks.load (std::memory_order_relaxed); }

    /** The audio thread's time in waits for (and help with) late blocks, in high-resolution ticks. */
    juce::int64 getLateBlockWaitTicks() const noexcept   { return lateWaitTicks.load (std::memory_order_relaxed); }

    /** Steps of the workers' jobs the audio thread ran itself while waiting for a late block. */
    juce::int64 getNumHelpedSteps() const noexcept       { return helpedSteps.load (std::memory_order_relaxed); }

    struct PoolStatistics
    {
        int jobs = 0, freeJobs = 0, outputBlocks = 0, outputBlocksInUse = 0, activeBlocks = 0;
    };

    PoolStatistics getPoolStatistics() const;

private:
    /** One tail level and the ring of its jobs. The audio thread fills slots and publishes them
        through written; whoever runs the level's jobs (the audio thread, or the worker or helper
        that holds claimed) finishes them in order and frees them through taken. */
    struct Level : qzfx::DspAllocated   // walked through in every call
    {
        int index = 0, order = 0, start = 0, numBlocks = 0;
        bool onWorkers = false;
        OutputBlockPool* pool = nullptr;   // its output blocks' (set when the pools are reserved)
        qzfx::DspVector<std::unique_ptr<Job>> slots;
        std::unique_ptr<Window> window;
        std::atomic<uint32_t> written { 0 }, taken { 0 };
        std::atomic<bool> claimed { false };

        bool hasQueuedJobs() const noexcept   { return taken.load (std::memory_order_acquire) != written.load (std::memory_order_acquire); }
        bool tryClaim() noexcept
        {
            bool expected = false;
            return claimed.compare_exchange_strong (expected, true, std::memory_order_seq_cst);
        }
    };

    struct PlannedLevel
    {
        int index, order, start, numBlocks;
        bool onWorkers;
        bool operator== (const PlannedLevel& o) const noexcept
        {
            return index == o.index && order == o.order && start == o.start && numBlocks == o.numBlocks && onWorkers == o.onWorkers;
        }
    };

    void start();
    void stop();
    void releaseActiveBlocks();
    void dropQueuedJobs();

    // The steps of start.
    void startHead();
    void startInputRing (const ImpulseResponse& first);
    void planLevels (const ImpulseResponse& first);
    /** Whether every partition of a level is silent in every response of the list. */
    bool isLevelSilent (int level) const;
    void reservePools();
    void seedFirstOutputBlocks();

    // The steps of a call: input and jobs, the audio thread's levels, head, tail.
    void processChunk (float* left, float* right, int n, bool inputClear);
    Job* writeInput (const float* left, const float* right, int n, bool inputClear);
    void copyIntoRing (const float* left, const float* right, int piece, bool inputClear);
    Job* makeJob (Level& level, int ringIndex, juce::int64 segmentStart);
    void dropSegment (Level& level, juce::int64 segmentStart);
    OutputBlock* findOrAddOutputBlock (const Level& level, ImpulseResponse* ir, juce::int64 due);
    void runAudioThreadLevels (int n);
    int audioThreadStepsDue (const Job& job, int n) const noexcept;
    void shareHeadWindow (Job* windowSharingJob);

    void processHead (float* left, float* right, int n, bool inputClear);
    int headOrderFor (int n) const noexcept;
    void appendToHeadHistory (float* const* inputs, int n, bool inputClear);
    void updateHeadSlots (int order, int n, int numEntries);
    const float* headWindowSpectrum (int channel, int segmentIndex, int order, int n);
    void convolveHeadChannel (int channel, int order, int numSegments, float* output, int n);
    void convolveHeadDirect (int channel, float* output, int n, bool historyClear);

    void processTaps (float* left, float* right, int n);
    void processTail (float* left, float* right, int n);
    size_t collectDueBlocks (int n);
    /** Adds the block's part of this call; true once its last sample is out. */
    bool addFinishedBlock (OutputBlock& block, float* const* outputs, int n);
    /** Waits for (and helps with) a late block; false when it is left out of this call. */
    bool waitForBlock (OutputBlock& block, int n);
    /** Runs a worker level's jobs on this thread until the block is ready, the time is up or the
        level is held elsewhere; true when it ran anything. */
    bool helpWithLevel (Level& level, const OutputBlock& block, juce::int64 giveUpTicks);
    void countMiss() noexcept;
    void retireBlocks (size_t numActive);

    // The workers' side.
    bool serve() override;
    bool hasWork() override;
    bool serveLevel (Level& level);
    void holdIfAsked();
    Level* levelFor (int index) const noexcept;

    OutputBlockPool& getOutputBlockPool (int size);

    juce::CriticalSection lock;
    FFTEngine_pffft fft;   // the audio thread's transforms: the head's and its levels' jobs'
    juce::Array<WeightedImpulseResponse> impulseResponses;
    int blockSize = 512;
    int maxChunk = 512;
    double sampleRate = 44100.0;

    AlignedBuffer headHistory[2];
    int headHistoryLength = 0;
    AlignedBuffer headSpectrumStorage, headAccumulator;
    qzfx::DspVector<int> headSlots;       // storage slot of entry 2i + c
    qzfx::DspVector<char> headSlotValid, headSlotSilent;
    int headOrder = -1;
    int headClearSamples = 0;   // how many of the history's newest samples came from clear calls
    bool headSounds = false;    // whether any response has a head to convolve (else no history is kept)
    int partitionOrder = -1;
    const float* sharedWindow[2] {};
    bool sharedWindowSilent[2] { true, true };
    bool sharedWindowAvailable = false;

    juce::int64 position = 0;
    int audioThreadStepsThisCall = 0, mostAudioThreadStepsInACall = 0;
    std::atomic<juce::int64> missCount { 0 };
    static std::atomic<juce::int64> globalMissCount;
    static std::atomic<juce::int64> globalJobSteps;
    static std::atomic<bool> jobStepsCounted;
    bool started = false;

    juce::AudioBuffer<float> inputRing;   // refers to inputRingStorage
    qzfx::DspVector<float> inputRingStorage;
    int ringLength = 0;
    int ringPosition = 0;
    bool ringClear = false;

    std::vector<PlannedLevel> plan, candidatePlan;
    qzfx::DspVector<std::unique_ptr<Level>> levels;
    qzfx::DspVector<Level*> levelByIndex;
    int plannedEntries = 0;
    std::map<int, std::unique_ptr<OutputBlockPool>> outputBlockPools;
    /** A block that is to be added to the output, with what the calls look up by: scanned in
        every call, these stay together in a few cache lines, where the blocks themselves are
        spread over many (cold between calls). */
    struct ActiveBlock
    {
        juce::int64 due;
        ImpulseResponse* impulseResponse;
        int level, size;
        OutputBlock* block;   // one reference
    };

    void addActiveBlock (OutputBlock* block);

    qzfx::DspVector<ActiveBlock> activeBlocks;

    bool tailOnAudioThread = false;
    bool workersOwedAWake = false;   // posted at the start of the next call
    bool aheadOfRealTime = false;    // this call came well ahead of the stream's real-time pace
    juce::int64 previousCallTicks = 0;
    juce::int64 paceTicks = 0;   // when this call's first sample would be due had the calls kept real time
    TickClock callClock = &juce::Time::getHighResolutionTicks;
    int previousCallSamples = 0;
    bool handOffAheadOfRealTime = false;
    double audioThreadTailLimitSeconds = shortResponseSeconds;
    qzfx::DspVector<int> dueList;
    qzfx::DspVector<char> retire;
    AlignedBuffer monoScratch;
    double lateBlockWaitLimit = 0.5;
    std::atomic<bool> nonRealtime { false };

    // Between the engine and its workers: stopping keeps them away from the levels (and busy
    // counts those that are looking at them), so that start and stop may change the levels.
    std::atomic<bool> stopping { true };
    std::atomic<int> busyWorkers { 0 };
    std::atomic<bool> workersHeld { false };
    std::atomic<int> heldWorkers { 0 };
    std::atomic<juce::int64> workerWakes { 0 }, helpedSteps { 0 }, lateBlocks { 0 }, lateWaitTicks { 0 };

    juce::int64 phase = 0;

    WorkerPool::Registration workers { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionEngine)
};

} // namespace qzconv
