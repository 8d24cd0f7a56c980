#include "conv/WorkerPool.h"

#include <cerrno>
#include <mutex>
#include <thread>

namespace qzconv
{

namespace
{
std::mutex sharedPoolLock;
std::weak_ptr<WorkerPool> sharedPool;
} // namespace

std::shared_ptr<WorkerPool> WorkerPool::getShared()
{
    const std::lock_guard<std::mutex> guard (sharedPoolLock);
    auto pool = sharedPool.lock();

    if (pool == nullptr)
    {
        pool = std::shared_ptr<WorkerPool> (new WorkerPool());
        sharedPool = pool;
    }

    return pool;
}

int WorkerPool::getNumProcessThreads()
{
    const std::lock_guard<std::mutex> guard (sharedPoolLock);
    const auto pool = sharedPool.lock();
    return pool != nullptr ? pool->getNumThreads() : 0;
}

//==============================================================================
WorkerPool::Registration::Registration (Client& client) : pool (getShared())
{
    slot = pool->add (client);
}

WorkerPool::Registration::~Registration()
{
    leave();

    // The last client ends the pool (its threads are joined here, outside the pool's lock).
    std::shared_ptr<WorkerPool> last;
    {
        const std::lock_guard<std::mutex> guard (sharedPoolLock);
        last = std::move (pool);
    }
}

void WorkerPool::Registration::leave()
{
    if (slot >= 0)
        pool->remove (slot);

    slot = -1;
}

//==============================================================================
WorkerPool::WorkerPool()
{
    sem_init (&semaphore, 0, 0);

    for (int i = 0; i < numThreads; ++i)
        threads.add (new Thread (*this));

    // At the lowest real-time priority when the system allows it: a job's output is due a few
    // tens of milliseconds after its hand-off, and an ordinary thread on a busy machine can wait
    // that long for a core, leaving the audio thread to wait for it or do the job itself. Any
    // higher could put a job of milliseconds above a host's audio thread: hosts given real-time
    // priority through rtkit get 20 at most (JUCE's 3 of 10 is 30).
    juce::Thread::RealtimeOptions realtime;
    realtime.priority = 0;

    for (auto* t : threads)
        if (! t->startRealtimeThread (realtime))
            t->startThread (juce::Thread::Priority::high);
}

WorkerPool::~WorkerPool()
{
    for (auto* t : threads)
        t->signalThreadShouldExit();

    for (int i = 0; i < threads.size(); ++i)
        sem_post (&semaphore);

    for (auto* t : threads)
        t->waitForThreadToExit (-1);

    threads.clear();
    sem_destroy (&semaphore);
}

int WorkerPool::add (Client& client)
{
    for (int i = 0; i < maxClients; ++i)
    {
        Client* expected = nullptr;

        if (slots[(size_t) i].client.compare_exchange_strong (expected, &client, std::memory_order_seq_cst))
        {
            for (auto high = slotsInUse.load(); high < i + 1 && ! slotsInUse.compare_exchange_weak (high, i + 1);) {}
            return i;
        }
    }

    return -1;
}

void WorkerPool::remove (int index)
{
    auto& slot = slots[(size_t) index];
    slot.client.store (nullptr, std::memory_order_seq_cst);

    // A worker that counted itself in before the store may still be inside the client; one that
    // counts itself in after it finds the slot empty.
    for (int rounds = 0; slot.users.load (std::memory_order_seq_cst) > 0; ++rounds)
    {
        if (rounds < 64)
            std::this_thread::yield();
        else
            juce::Thread::sleep (1);
    }
}

bool WorkerPool::wakeOne() noexcept
{
    // Pairs with the worker's count-then-check (awake, then a look for work): either a worker
    // counted awake here looks again after this call's work was published, or this sees every
    // worker asleep and makes sure one is woken.
    if (awake.load (std::memory_order_seq_cst) > 0)
        return false;

    return postUnlessOnItsWay();
}

bool WorkerPool::postUnlessOnItsWay() noexcept
{
    if (sleeping.load (std::memory_order_seq_cst) <= 0)
        return false;

    // A post still on its way: the worker that takes it clears this before it looks for work,
    // so it finds what was published before this call.
    if (wakePending.exchange (true, std::memory_order_seq_cst))
        return false;

    sem_post (&semaphore);
    return true;
}

bool WorkerPool::serveAll()
{
    bool did = false;
    const int count = slotsInUse.load (std::memory_order_acquire);

    for (int i = 0; i < count; ++i)
    {
        auto& slot = slots[(size_t) i];
        slot.users.fetch_add (1, std::memory_order_seq_cst);

        if (auto* client = slot.client.load (std::memory_order_seq_cst))
            did = client->serve() || did;

        slot.users.fetch_sub (1, std::memory_order_seq_cst);
    }

    return did;
}

bool WorkerPool::enoughHaveWork (int clients)
{
    int found = 0;
    const int count = slotsInUse.load (std::memory_order_acquire);

    for (int i = 0; i < count && found < clients; ++i)
    {
        auto& slot = slots[(size_t) i];
        slot.users.fetch_add (1, std::memory_order_seq_cst);

        if (auto* client = slot.client.load (std::memory_order_seq_cst))
            found += client->hasWork() ? 1 : 0;

        slot.users.fetch_sub (1, std::memory_order_seq_cst);
    }

    return found >= clients;
}

void WorkerPool::Thread::run()
{
    // Tails decay towards zero: keep denormals from slowing the workers down.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);
    pool.awake.fetch_add (1, std::memory_order_seq_cst);

    while (! threadShouldExit())
    {
        // The hand-offs of several clients (a host's engines, whose segments complete in the same
        // period) may have come with one wake-up, or none while this worker was busy: while more
        // than one client waits, another worker shares them.
        if (pool.enoughHaveWork (2))
            pool.postUnlessOnItsWay();

        if (pool.serveAll())
            continue;

        pool.sleeping.fetch_add (1, std::memory_order_seq_cst);
        pool.awake.fetch_sub (1, std::memory_order_seq_cst);

        if (pool.enoughHaveWork (1))
        {
            // Work arrived after the look above.
            pool.awake.fetch_add (1, std::memory_order_seq_cst);
            pool.sleeping.fetch_sub (1, std::memory_order_seq_cst);
            continue;
        }

        if (! threadShouldExit())
            while (sem_wait (&pool.semaphore) != 0 && errno == EINTR) {}

        pool.awake.fetch_add (1, std::memory_order_seq_cst);
        pool.sleeping.fetch_sub (1, std::memory_order_seq_cst);
        pool.wakePending.store (false, std::memory_order_seq_cst);
    }

    pool.awake.fetch_sub (1, std::memory_order_seq_cst);
}

} // namespace qzconv
