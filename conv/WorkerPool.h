#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <semaphore.h>

#include <array>
#include <atomic>
#include <memory>

namespace qzconv
{

/** The process's worker threads: they sleep until woken and then serve whatever work the
    registered clients (every convolution engine of the process) have.

    One pool serves the whole process: it is made when the first client registers and ends when
    the last one goes. Waking is lock-free (a semaphore post), so the audio thread may wake them.
    A post is a system call that can cost a real-time thread as much as a level's job, and a
    host runs many engines' calls one after another, whose segments complete in the same call:
    a wake posts only while every worker sleeps and no earlier post is still on its way (a worker
    awake, or about to be, looks for work again before it sleeps, so it finds whatever was handed
    over before the wake). A worker that finds more than one client's work waiting wakes
    another itself, so the workers still share a burst, at their own cost. A worker that finds
    nothing to do goes back to sleep; a post that arrives while it checks is not lost (the
    semaphore counts). Workers take no lock: clients sit in a fixed table of slots, and a client
    leaving waits until no worker is inside it. */
class WorkerPool
{
public:
    static constexpr int numThreads = 4;
    /** Clients beyond this many get no workers (Registration::isValid is false). */
    static constexpr int maxClients = 1024;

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

    /** A client's place in the process's pool, for the client's lifetime. Made and destroyed on
        the message thread; wake is for any thread. */
    class Registration
    {
    public:
        explicit Registration (Client& client);
        /** Leaves the pool: returns once no worker serves the client any more. */
        ~Registration();

        /** False when the pool had no free slot: the client's work must then be done elsewhere. */
        bool isValid() const noexcept   { return slot >= 0; }

        /** Makes sure a worker will look for work handed over before this call: posts a wake-up
            only when every worker sleeps and none is on its way. Lock-free; true when it posted. */
        bool wake() noexcept            { return pool->wakeOne(); }

        int getNumThreads() const noexcept   { return pool->getNumThreads(); }

        /** Leaves the pool now (as the destructor would); idempotent. */
        void leave();

    private:
        std::shared_ptr<WorkerPool> pool;
        int slot = -1;

        JUCE_DECLARE_NON_COPYABLE (Registration)
    };

    ~WorkerPool();

    /** Threads running in the process's pool now (0 when no client is registered). Any thread. */
    static int getNumProcessThreads();

    bool wakeOne() noexcept;
    int getNumThreads() const noexcept   { return threads.size(); }

private:
    WorkerPool();
    static std::shared_ptr<WorkerPool> getShared();

    int add (Client& client);
    void remove (int slot);

    bool serveAll();
    /** Whether at least this many clients have work nobody serves yet. */
    bool enoughHaveWork (int clients);
    /** Posts one wake-up unless one is on its way already; true when it posted. */
    bool postUnlessOnItsWay() noexcept;

    class Thread : public juce::Thread
    {
    public:
        explicit Thread (WorkerPool& p) : juce::Thread ("ConvWorker"), pool (p) {}
        void run() override;

    private:
        WorkerPool& pool;
    };

    struct Slot
    {
        std::atomic<Client*> client { nullptr };
        /** Workers looking at this slot's client now. */
        std::atomic<int> users { 0 };
    };

    std::array<Slot, maxClients> slots;
    std::atomic<int> slotsInUse { 0 };   // every used slot lies below this
    sem_t semaphore;
    std::atomic<int> sleeping { 0 };
    /** Workers between a wake (or their start) and their next look before sleeping. */
    std::atomic<int> awake { 0 };
    /** A post not yet taken by a worker. */
    std::atomic<bool> wakePending { false };
    juce::OwnedArray<Thread> threads;

    JUCE_DECLARE_NON_COPYABLE (WorkerPool)
};

} // namespace qzconv
