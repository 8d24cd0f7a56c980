#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <semaphore.h>

#include <atomic>

namespace qzconv
{

/** Worker threads that sleep until woken and then serve whatever work their client has.

    Waking is lock-free (a semaphore post, and none while no worker sleeps), so the audio thread
    may wake them. A worker that finds nothing to do goes back to sleep; a post that arrives while
    it checks is not lost (the semaphore counts). */
class WorkerPool
{
public:
    /** What the workers run; called from the worker threads. */
    class Client
    {
    public:
        virtual ~Client() = default;

        /** Runs work that is ready; true when it did any. */
        virtual bool serve() = 0;

        /** True when work is waiting that nobody serves yet. */
        virtual bool hasWork() = 0;
    };

    WorkerPool (Client& client, int numThreads);
    ~WorkerPool();

    /** Wakes one sleeping worker, if any sleeps. Any thread; lock-free. Returns true when it
        posted a wake-up. */
    bool wakeOne() noexcept;

    /** Ends every worker (each finishes what it serves first). Message thread. */
    void shutdown();

    int getNumThreads() const noexcept   { return threads.size(); }

private:
    class Thread : public juce::Thread
    {
    public:
        explicit Thread (WorkerPool& p) : juce::Thread ("JobQueue::Thread"), pool (p) {}
        void run() override;

    private:
        WorkerPool& pool;
    };

    Client& client;
    sem_t semaphore;
    std::atomic<int> sleeping { 0 };
    juce::OwnedArray<Thread> threads;

    JUCE_DECLARE_NON_COPYABLE (WorkerPool)
};

} // namespace qzconv
