#include "conv/WorkerPool.h"

#include <cerrno>

namespace qzconv
{

WorkerPool::WorkerPool (Client& c, int numThreads) : client (c)
{
    sem_init (&semaphore, 0, 0);

    for (int i = 0; i < numThreads; ++i)
        threads.add (new Thread (*this));

    for (auto* t : threads)
        t->startThread (juce::Thread::Priority::high);
}

WorkerPool::~WorkerPool()
{
    shutdown();
    sem_destroy (&semaphore);
}

bool WorkerPool::wakeOne() noexcept
{
    // Pairs with the worker's count-then-check: either the worker sees the new work before it
    // sleeps, or this sees the worker asleep and posts.
    if (sleeping.load (std::memory_order_seq_cst) <= 0)
        return false;

    sem_post (&semaphore);
    return true;
}

void WorkerPool::shutdown()
{
    for (auto* t : threads)
        t->signalThreadShouldExit();

    for (int i = 0; i < threads.size(); ++i)
        sem_post (&semaphore);

    for (auto* t : threads)
        t->waitForThreadToExit (-1);

    threads.clear();
}

void WorkerPool::Thread::run()
{
    // Tails decay towards zero: keep denormals from slowing the workers down.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);

    while (! threadShouldExit())
    {
        if (pool.client.serve())
            continue;

        pool.sleeping.fetch_add (1, std::memory_order_seq_cst);

        if (pool.client.hasWork())
        {
            // Work arrived after the look above.
            pool.sleeping.fetch_sub (1, std::memory_order_seq_cst);
            continue;
        }

        if (! threadShouldExit())
            while (sem_wait (&pool.semaphore) != 0 && errno == EINTR) {}

        pool.sleeping.fetch_sub (1, std::memory_order_seq_cst);
    }
}

} // namespace qzconv
