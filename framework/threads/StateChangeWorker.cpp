/*
 * A single background thread, shared by all clients, sleeps on the wake event and, each time it is
 * signalled, runs the job of every registered client whose flag is raised. acquire hands out the
 * one shared instance through a weak pointer, so the thread starts with the first reference and is
 * stopped by the destructor of the last. Clients are added and removed under the same mutex that
 * runJobs holds, so remove cannot return while a job of that client runs.
 */
#include "framework/threads/StateChangeWorker.h"

#include <algorithm>

class StateChangeWorker::Thread : public juce::Thread
{
public:
    explicit Thread (StateChangeWorker& o) : juce::Thread ("Lumidra state changes"), owner (o) {}

    void run() override
    {
        while (! threadShouldExit())
        {
            // Waits with no timeout: the destructor signals the event after asking the thread to
            // exit, and the check after waking keeps a pending job from starting during shutdown.
            owner.wake.wait (-1);

            if (threadShouldExit())
                break;

            owner.runJobs();
        }
    }

private:
    StateChangeWorker& owner;
};

std::shared_ptr<StateChangeWorker> StateChangeWorker::acquire()
{
    static std::mutex lock;
    static std::weak_ptr<StateChangeWorker> shared;

    const std::lock_guard<std::mutex> held (lock);
    auto worker = shared.lock();

    if (worker == nullptr)
    {
        // Made with new rather than std::make_shared, which cannot reach the private constructor.
        worker.reset (new StateChangeWorker());
        shared = worker;
    }

    return worker;
}

StateChangeWorker::StateChangeWorker()
    : thread (std::make_unique<Thread> (*this))
{
    thread->startThread();
}

StateChangeWorker::~StateChangeWorker()
{
    thread->signalThreadShouldExit();
    wake.signal();
    thread->stopThread (-1);
}

void StateChangeWorker::add (Client& client)
{
    const std::lock_guard<std::mutex> held (clientsLock);

    if (std::find (clients.begin(), clients.end(), &client) == clients.end())
        clients.push_back (&client);

    // A request made before registering still runs.
    if (client.jobRequested.load())
        wake.signal();
}

void StateChangeWorker::remove (Client& client)
{
    jassert (! isWorkerThread());
    const std::lock_guard<std::mutex> held (clientsLock);
    clients.erase (std::remove (clients.begin(), clients.end(), &client), clients.end());
}

void StateChangeWorker::request (Client& client) noexcept
{
    client.jobRequested.store (true);
    wake.signal();
}

bool StateChangeWorker::isWorkerThread() const noexcept
{
    return juce::Thread::getCurrentThreadId() == thread->getThreadId();
}

void StateChangeWorker::runJobs()
{
    const std::lock_guard<std::mutex> held (clientsLock);

    // A job may be requested again while another runs: the event is signalled again then, so
    // one pass over the clients per wake-up serves every request.
    for (size_t i = 0; i < clients.size(); ++i)
        if (clients[i]->jobRequested.exchange (false))
            clients[i]->runStateChangeJob();
}
