#pragma once

#include "conv/AlignedBuffer.h"
#include "conv/FFTEngine_pffft.h"
#include "conv/ImpulseResponse.h"
#include "conv/JobQueue.h"
#include "conv/PoolableObject.h"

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
    call; the tail is cut into levels of growing partition size, and every completed input segment
    of a level becomes a job that multiplies its spectrum with each block of the level into the
    output block due at the matching future position. Products due soon are computed in the call;
    the rest go to four worker threads. The audio thread adds each output block when its time
    comes; when a block is late it runs queued steps itself. In real time, after a bounded wait,
    it drops that part of the tail for the call (counted as a miss) rather than stall; rendering
    offline it waits until the block is complete, so a bounce never loses any of the tail.

    Short responses (up to shortResponseSeconds by default, with host blocks of at least 128
    samples) keep all of their tail on the audio thread: each product is computed in the call
    whose horizon reaches its due position, so the work spreads over the calls as the output
    blocks fall due, and no worker is ever woken (waking them cost more than the products of a
    short tail).

    prepare, reset, setImpulseResponse and destruction are for the message thread; process is for
    the audio thread. All of them hold the engine lock for their whole run; workers never take it. */
class ConvolutionEngine
{
public:
    /** Host blocks above this are processed in chunks: larger partitions have no FFT setup. */
    static constexpr int maximumBlockSize = 1 << ImpulseResponse::maxPartitionOrder;

    /** Responses up to this long are convolved entirely on the audio thread (by default), when
        the host's blocks have at least minimumAudioThreadTailBlockSize samples. */
    static constexpr double shortResponseSeconds = 1.5;
    static constexpr int minimumAudioThreadTailBlockSize = 128;

    struct WeightedImpulseResponse
    {
        ImpulseResponse* impulseResponse = nullptr; // not owned
        float gain = 1.0f;
    };

    class JobPool;

    /** One output block of a tail level: the spectrum sum of its products, then (once every
        contribution is in) its time-domain result. */
    class OutputBlock : public PoolableObject
    {
    public:
        AlignedBuffer accumulator[2];
        juce::int64 due = 0;
        std::atomic<bool> active { true };
        int size = 0;
        ImpulseResponse* impulseResponse = nullptr;
        int level = 0;
        std::atomic<int32_t> pending { 0 };
        juce::CriticalSection lock;
    };

    /** Every output block made for one FFT size. */
    class OutputBlockPool
    {
    public:
        ~OutputBlockPool();

        /** A free block (or a new one) with one reference, initialised and cleared. */
        OutputBlock* acquire (int size, ImpulseResponse* ir, int level);

        /** Makes blocks until at least count exist. */
        void reserve (int count, int size);

        int getNumBlocks() const;
        int getNumBlocksInUse() const;

    private:
        juce::CriticalSection lock;
        std::vector<OutputBlock*> blocks;
    };

    /** One completed input segment of one tail level, and the products it still owes. */
    class Job
    {
    public:
        struct Target
        {
            OutputBlock* block; // one reference held until the product is added
            int index;          // block j of the level
        };

        /** One step: transforms the input window the first time, then adds the product for the
            next target. Returns true while targets remain. */
        bool run();

        /** Urgency order of two jobs: -1, 0 or 1. */
        static int compare (Job& a, Job& b);

        /** Urgency key: FFT size minus the due position of the next product. */
        juce::int64 computeKey();

        /** Back to the pool, releasing the output blocks it still refers to. */
        void releaseToPool();

        /** Due position of the next product, or 2^62 - 1 when none remains. */
        juce::int64 getNextDue() const;

        int order = 0;
        int windowLength = 0;
        const float* previous[2] {};
        const float* current[2] {};
        int level = 0;
        std::vector<Target> targets;
        juce::CriticalSection lock;
        JobPool* pool = nullptr;
        FFTEngine_pffft fft;
        AlignedBuffer spectrum[2];
        bool silent[2] { true, true };
        bool transformed = false;
        size_t nextIndex = 0;
    };

    /** Free jobs of one partition order. */
    class JobPool
    {
    public:
        ~JobPool();

        /** The last free job, or a new one, reset for use. */
        Job* take();

        /** Releases the job's remaining targets and puts it back on the free list. */
        void release (Job* job);

        /** Makes jobs until at least count exist, with buffers for this order. */
        void reserve (int count, int order, int targetsPerJob);

        int getNumJobs() const;
        int getNumFreeJobs() const;

    private:
        juce::CriticalSection lock;
        std::vector<Job*> free;
        std::vector<std::unique_ptr<Job>> all;
    };

    ConvolutionEngine();
    ~ConvolutionEngine();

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

    /** Test hook: holds the worker threads (see JobQueue::holdWorkers). */
    void holdWorkersForTesting (bool shouldHold) noexcept   { queue.holdWorkers (shouldHold); }
    int getNumHeldWorkersForTesting() const noexcept        { return queue.getNumHeldWorkers(); }
    int getNumQueuedJobsForTesting() const                  { return queue.getNumPendingAndRunning(); }

    juce::int64 getMissCount() const noexcept            { return missCount.load(); }
    static juce::int64 getGlobalMissCount() noexcept     { return globalMissCount.load(); }

    double getSampleRate() const;
    int getBlockSize() const;

    /** True while the tail is convolved on the audio thread (a short response). */
    bool isTailOnAudioThread() const noexcept   { return tailOnAudioThread; }

    /** The longest response whose tail stays on the audio thread; from the next preparation. */
    void setAudioThreadTailLimit (double seconds) noexcept  { audioThreadTailLimitSeconds = seconds; }

    struct PoolStatistics
    {
        int jobs = 0, freeJobs = 0, outputBlocks = 0, outputBlocksInUse = 0, activeBlocks = 0;
    };

    PoolStatistics getPoolStatistics() const;

private:
    struct Level
    {
        int index, order, start, numBlocks;
    };

    struct WorkItem
    {
        int blockIndex;
        int checks;
    };

    void start();
    void stop();
    void releaseActiveBlocks();

    // The steps of start.
    void startHead();
    void startInputRing (const ImpulseResponse& first);
    void planLevels (const ImpulseResponse& first);
    void reservePools();
    void seedFirstOutputBlocks();

    // The steps of a call: input and jobs, head, tail.
    void processChunk (float* left, float* right, int n, bool inputClear);
    Job* writeInput (const float* left, const float* right, int n, bool inputClear);
    void copyIntoRing (const float* left, const float* right, int piece, bool inputClear);
    void makeJob (const Level& level, int ringIndex, juce::int64 segmentStart);
    OutputBlock* findOrAddOutputBlock (const Level& level, ImpulseResponse* ir, juce::int64 due);
    void runImmediateWork();
    void runTailOnAudioThread();
    void releaseAudioThreadJobs();
    void shareHeadWindow (Job* windowSharingJob);
    void handJobsToWorkers();

    void processHead (float* left, float* right, int n, bool inputClear);
    int headOrderFor (int n) const noexcept;
    void appendToHeadHistory (float* const* inputs, int n, bool inputClear);
    void updateHeadSlots (int order, int n, int numEntries);
    const float* headWindowSpectrum (int channel, int segmentIndex, int order, int n);
    void convolveHeadChannel (int channel, int order, int numSegments, float* output, int n);

    void processTail (float* left, float* right, int n);
    size_t collectDueBlocks (int n);
    /** Adds the block's part of this call; true once its last sample is out. */
    bool addFinishedBlock (OutputBlock& block, float* const* outputs, int n);
    /** Helps with a late block's work; false when it is left out of this call. */
    bool keepWaiting (OutputBlock& block, WorkItem& item, juce::int64 waitStart, double waitLimitSeconds, bool offline);
    void retireBlocks (size_t numActive);

    OutputBlockPool& getOutputBlockPool (int size);
    OutputBlock* acquireBlock (int size, ImpulseResponse* ir, int level);
    JobPool& getJobPool (int order);

    juce::CriticalSection lock;
    FFTEngine_pffft fft;
    juce::Array<WeightedImpulseResponse> impulseResponses;
    int blockSize = 512;
    int maxChunk = 512;
    double sampleRate = 44100.0;

    AlignedBuffer headHistory[2];
    int headHistoryLength = 0;
    AlignedBuffer headSpectrumStorage, headAccumulator;
    std::vector<int> headSlots;       // storage slot of entry 2i + c
    std::vector<char> headSlotValid, headSlotSilent;
    int headOrder = -1;
    int partitionOrder = -1;
    const float* sharedWindow[2] {};
    bool sharedWindowSilent[2] { true, true };
    bool sharedWindowAvailable = false;

    juce::int64 position = 0;
    std::atomic<juce::int64> missCount { 0 };
    static std::atomic<juce::int64> globalMissCount;
    bool started = false;

    juce::AudioBuffer<float> inputRing;
    int ringLength = 0;
    int ringPosition = 0;
    bool ringClear = false;

    std::vector<Level> levels;
    std::map<int, std::unique_ptr<OutputBlockPool>> outputBlockPools;
    std::vector<OutputBlock*> activeBlocks; // one reference each
    juce::int64 horizon = 0;
    std::map<int, std::unique_ptr<JobPool>> jobPools;

    std::vector<Job*> newJobs;
    bool tailOnAudioThread = false;
    double audioThreadTailLimitSeconds = shortResponseSeconds;
    std::vector<Job*> audioThreadJobs;  // jobs with products still to come, when the tail stays here
    std::vector<WorkItem> workList;
    std::vector<char> retire;
    AlignedBuffer monoScratch;
    double lateBlockWaitLimit = 0.5;
    std::atomic<bool> nonRealtime { false };

    JobQueue<Job> queue { 4 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionEngine)
};

} // namespace qzconv
