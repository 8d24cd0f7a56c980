#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/** A process-wide background thread for the processors' state changes that must not run on the
    audio thread (a mode load: documents parsed, mappers compiled, networks prepared), asked for
    from any thread without allocating.

    A client registers once (add, any thread but the audio thread) and unregisters before it goes
    (remove, which waits for a job of that client in progress). request() may come from any
    thread, the audio thread included: it raises the client's flag and wakes the thread, taking
    only the wake-up event's own lock for a moment. Requests made before the job starts merge into
    one run; jobs run one after another, never two at once. */
class StateChangeWorker
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;
        /** Runs on the worker thread. */
        virtual void runStateChangeJob() = 0;

    private:
        friend class StateChangeWorker;
        std::atomic<bool> jobRequested { false };
    };

    /** The worker, started with the first reference and stopped when the last one goes. Any
        thread but the audio thread. */
    static std::shared_ptr<StateChangeWorker> acquire();

    ~StateChangeWorker();

    void add (Client& client);
    void remove (Client& client);
    void request (Client& client) noexcept;

    /** Whether the calling thread is the worker's (for checks). */
    bool isWorkerThread() const noexcept;

private:
    class Thread;

    StateChangeWorker();
    void runJobs();

    std::mutex clientsLock;   // held while jobs run
    std::vector<Client*> clients;
    juce::WaitableEvent wake;
    std::unique_ptr<Thread> thread;

    JUCE_DECLARE_NON_COPYABLE (StateChangeWorker)
};
