#pragma once

#include <juce_core/juce_core.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace qzconv
{

/** Jobs waiting for worker threads, most urgent last, and the workers that serve them.

    JobType provides:
      bool run()                  one step; true while steps remain
      juce::int64 computeKey()    urgency: the larger, the sooner it is needed
      void releaseToPool()        gives the job back to its pool (called under the queue lock)
      juce::int64 getNextDue()    when its next step is needed (read under the queue lock)

    A worker takes the most urgent job, runs one step without the queue lock and puts the job
    back in order, so the most urgent step anywhere is chosen again after every step. */
template <typename JobType>
class JobQueue
{
public:
    class Thread : public juce::Thread
    {
    public:
        explicit Thread (JobQueue& q) : juce::Thread ("JobQueue::Thread"), queue (q) {}

        void run() override
        {
            // Tails decay towards zero: keep denormals from slowing the workers down.
            juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);

            while (! threadShouldExit())
                if (! queue.runOneStep (this))
                    wait (-1);
        }

        /** Set under the queue lock when the worker finds nothing to do and is about to wait;
            cleared under the lock by whoever wakes it. */
        std::atomic<bool> idle { false };

    private:
        JobQueue& queue;
    };

    explicit JobQueue (int numThreads = 4)
    {
        for (int i = 0; i < numThreads; ++i)
            threads.add (new Thread (*this));

        for (auto* t : threads)
            t->startThread (juce::Thread::Priority::high);
    }

    ~JobQueue()
    {
        shutdown();
    }

    /** Inserts a job at its place in urgency order; after jobs with an equal key, so that the
        later of two equal jobs is taken first. The caller holds the lock. */
    void addJob (JobType* job)
    {
        const auto key = job->computeKey();
        auto it = std::upper_bound (pending.begin(), pending.end(), key,
                                    [] (juce::int64 k, const Entry& e) { return k < e.key; });
        pending.insert (it, Entry { job, key });
    }

    /** Wakes idle workers, as many as there are pending jobs that no running worker will pick
        up next (the caller holds the lock). Waking every worker after every step would cost
        each of them a wake-up for nothing. */
    void signalWorkers (int runningWorkersToCount = 0)
    {
        int wanted = (int) pending.size() - runningWorkersToCount;

        for (auto* t : threads)
        {
            if (wanted <= 0)
                break;

            if (t->idle.load())
            {
                t->idle.store (false);
                t->notify();
                --wanted;
            }
        }
    }

    /** Takes the most urgent pending job and runs one step of it, as a worker does; returns false
        when there was nothing to take (or the queue is stopping). Any thread may call it.

        With a due limit, only a job whose next product is due at or before it is taken: a thread
        waiting for an output block helps with exactly the work that block (or an earlier one)
        still needs, and never starts on a large product due much later. */
    bool runOneStep (Thread* worker = nullptr, juce::int64 dueLimit = std::numeric_limits<juce::int64>::max())
    {
        JobType* job = nullptr;

        {
            const juce::ScopedLock sl (lock);

            auto it = pending.end();

            if (! stopping)
            {
                for (auto i = pending.rbegin(); i != pending.rend(); ++i)
                {
                    if (i->job->getNextDue() <= dueLimit)
                    {
                        it = std::prev (i.base());
                        break;
                    }
                }
            }

            if (it == pending.end())
            {
                if (worker != nullptr)
                    worker->idle.store (true);

                return false;
            }

            job = it->job;
            pending.erase (it);
            running.push_back (job);
        }

        if (worker != nullptr && workersHeld.load())
        {
            ++heldWorkers;
            while (workersHeld.load() && ! worker->threadShouldExit())
                juce::Thread::sleep (1);
            --heldWorkers;
        }

        const bool more = job->run();

        const juce::ScopedLock sl (lock);
        running.erase (std::find (running.begin(), running.end(), job));

        if (more && ! stopping)
        {
            addJob (job);
            // A worker takes the next job itself; others are woken for any beyond that.
            signalWorkers (worker != nullptr ? 1 : 0);
        }
        else
        {
            job->releaseToPool();
        }

        return true;
    }

    /** Drops every pending job unrun (back to its pool) and waits until no worker holds one. */
    void stopAndDrain()
    {
        {
            const juce::ScopedLock sl (lock);
            stopping = true;

            for (auto& e : pending)
                e.job->releaseToPool();

            pending.clear();
        }

        waitUntilIdle();
    }

    /** Lets workers take jobs again after stopAndDrain. */
    void resume()
    {
        const juce::ScopedLock sl (lock);
        stopping = false;
    }

    /** Stops and ends every worker; pending jobs are dropped unrun. */
    void shutdown()
    {
        if (threads.isEmpty())
            return;

        stopAndDrain();

        for (auto* t : threads)
        {
            t->signalThreadShouldExit();
            t->notify();
        }

        // (A worker between its check and its wait still sees the event and exits.)

        for (auto* t : threads)
            t->waitForThreadToExit (-1);

        threads.clear();
    }

    /** Pending and running job counts, read under the lock. */
    int getNumPendingAndRunning() const
    {
        const juce::ScopedLock sl (lock);
        return (int) (pending.size() + running.size());
    }

    void reserve (size_t numJobs)
    {
        const juce::ScopedLock sl (lock);
        pending.reserve (numJobs);
        running.reserve (numJobs);
    }

    /** Test hook: while held, a worker that has taken a job waits before running its step, as
        a worker the system does not schedule would. Release before stopping the queue. */
    void holdWorkers (bool shouldHold) noexcept   { workersHeld.store (shouldHold); }

    /** Test hook: how many workers wait, each with a job taken, while held. */
    int getNumHeldWorkers() const noexcept        { return heldWorkers.load(); }

    juce::CriticalSection& getLock() noexcept     { return lock; }
    int getNumThreads() const noexcept            { return threads.size(); }

private:
    struct Entry
    {
        JobType* job;
        juce::int64 key;
    };

    /** A step takes well under a millisecond: yield first, then sleep. */
    static void pause (int& rounds)
    {
        if (++rounds < 64)
            std::this_thread::yield();
        else
            juce::Thread::sleep (1);
    }

    void waitUntilIdle()
    {
        int rounds = 0;

        // Rescan from the first worker after every pause, so that none is caught mid-step.
        for (int i = 0; i < threads.size();)
        {
            if (threads.getUnchecked (i)->idle.load() || ! threads.getUnchecked (i)->isThreadRunning())
            {
                ++i;
                continue;
            }

            pause (rounds);
            i = 0;
        }

        // A job that was being stepped when stopping began is given back by its worker before it
        // goes idle, except by a helper thread outside the workers: wait for those too.
        for (;;)
        {
            {
                const juce::ScopedLock sl (lock);

                if (running.empty())
                    return;
            }

            pause (rounds);
        }
    }

    juce::CriticalSection lock;
    std::vector<Entry> pending;
    std::vector<JobType*> running;
    bool stopping = false;
    std::atomic<bool> workersHeld { false };
    std::atomic<int> heldWorkers { 0 };
    juce::OwnedArray<Thread> threads;

    JUCE_DECLARE_NON_COPYABLE (JobQueue)
};

} // namespace qzconv
