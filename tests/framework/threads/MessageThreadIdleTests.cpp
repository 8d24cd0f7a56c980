#include "framework/threads/MessageThreadIdle.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

using namespace lumidra::test;
namespace idle = lumidra::MessageThreadIdle;

#if JUCE_LINUX
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
/** What a thread of this process is doing at this moment, from /proc (x86-64 system call
    numbers): blocked in the idle wait's poll() (no other poll here has its timeout: JUCE's loop
    polls with none, its dispatch loop with 2 s), blocked in the 1 ms sleep of JUCE's polling
    loop, or anything else (running, or waiting for a core). A state, not a rate: however busy
    the machine, a thread blocked in the wait shows it, and a thread that never blocks (a wait
    that ends at once, two waits that keep waking each other) never does. */
enum class Activity { unreadable, inIdleWait, inJucesSleep, other };

Activity activityOf (pid_t thread)
{
    std::ifstream in ("/proc/self/task/" + std::to_string (thread) + "/syscall");
    std::string line;
    if (! std::getline (in, line) || line.empty())
        return Activity::unreadable;

    std::istringstream fields (line);
    std::string number, descriptors, count, timeout;
    fields >> number >> descriptors >> count >> timeout;

    if (number == "7" && std::stoul (timeout, nullptr, 16) == (unsigned long) idle::maxWaitMs)
        return Activity::inIdleWait;
    if (number == "35" || number == "230")   // nanosleep, clock_nanosleep
        return Activity::inJucesSleep;
    return Activity::other;
}

pid_t currentThreadId()   { return (pid_t) ::syscall (SYS_gettid); }

/** Stands in for JUCE's Linux plug-in message thread: the same name and the same polling loop
    (without its X connection). Each test runs in a process of its own, so the test can hand it
    the message thread and take it back. */
class PluginMessageThread : public juce::Thread
{
public:
    PluginMessageThread() : juce::Thread ("JUCE Plugin Message Thread") {}

    ~PluginMessageThread() override
    {
        stop();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    void start()
    {
        startThread();
        ASSERT_TRUE (started.wait (5000));
        ASSERT_NE (activityOf (threadId.load()), Activity::unreadable) << "/proc/self/task/<tid>/syscall";
    }

    void stop()
    {
        signalThreadShouldExit();
        stopThread (-1);
    }

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        threadId = currentThreadId();
        started.signal();

        while (! threadShouldExit())
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    /** Whether the loop polls: seen in JUCE's sleep again and again, never in the wait. Counted
        in sightings, not time, so a starved thread is merely looked at longer. */
    bool polls() const
    {
        int sleeps = 0;
        for (int look = 0; look < 5000 && sleeps < 20; ++look)
        {
            const auto now = activityOf (threadId.load());
            if (now == Activity::inIdleWait)
                return false;
            sleeps += now == Activity::inJucesSleep ? 1 : 0;
            juce::Thread::sleep (2);
        }
        return sleeps == 20;
    }

    /** Whether the thread sleeps in the wait: blocked in its poll() at several looks in a row
        (a wait ends at the latest every maxWaitMs, and comes back at once). */
    bool isInTheWait() const
    {
        for (int look = 0; look < 3; ++look)
        {
            if (activityOf (threadId.load()) != Activity::inIdleWait)
                return false;
            juce::Thread::sleep (2);
        }
        return true;
    }

    std::atomic<pid_t> threadId { 0 };
    juce::WaitableEvent started;
};

/** Posts calls at irregular moments from this thread; true when each ran. */
bool postedCallsArrive (int count)
{
    for (int i = 0; i < count; ++i)
    {
        juce::Thread::sleep (i % 7);
        juce::WaitableEvent arrived;
        juce::MessageManager::callAsync ([&] { arrived.signal(); });
        if (! arrived.wait (2000))
            return false;
    }
    return true;
}

/** Run in one process with other tests, an instance of theirs may have left a wait queued: run
    here (not JUCE's plug-in thread), it steps aside, and JUCE's loop starts out polling. */
void letLeftoverWaitsStepAside()
{
    runMessageLoopUntil ([] { return ! idle::isPosted(); }, 10000);
}

bool becomes (const std::function<bool()>& condition)
{
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}

/** Starts the thread with an instance's wait posted; whether the thread went into it. */
bool startedInTheWait (PluginMessageThread& thread)
{
    thread.start();
    idle::post();
    return becomes ([&] { return thread.isInTheWait(); });
}
} // namespace

TEST (MessageThreadIdle, JucesPluginMessageThreadSleepsInTheWaitAndStillAnswersAtOnce)
{
    letLeftoverWaitsStepAside();
    PluginMessageThread thread;
    thread.start();
    EXPECT_TRUE (thread.polls()) << "JUCE's loop polls";

    idle::post();
    idle::post();   // the second retires the first: the two never take turns waking each other
    ASSERT_TRUE (becomes ([&] { return thread.isInTheWait(); }));
    EXPECT_TRUE (idle::isPosted());
    EXPECT_TRUE (postedCallsArrive (100));
    EXPECT_TRUE (becomes ([&] { return thread.isInTheWait(); }));

    // A burst past the 128 messages JUCE signals through its socket still arrives: the rest
    // at the latest when the wait ends.
    std::atomic<int> arrived { 0 };
    for (int i = 0; i < 400; ++i)
        juce::MessageManager::callAsync ([&arrived] { ++arrived; });
    EXPECT_TRUE (becomes ([&] { return arrived.load() == 400; })) << arrived.load() << " of 400";
    EXPECT_TRUE (becomes ([&] { return thread.isInTheWait(); }));

    // Asked to stop, the thread ends (the wait wakes and steps aside).
    thread.stop();
    EXPECT_FALSE (idle::isPosted());
}

TEST (MessageThreadIdle, StepsAsideWhileAnEditorIsOpenAndComesBackWhenTheLastCloses)
{
    letLeftoverWaitsStepAside();
    PluginMessageThread thread;
    ASSERT_TRUE (startedInTheWait (thread));

    idle::editorOpened();
    idle::editorOpened();
    ASSERT_TRUE (becomes ([] { return ! idle::isPosted(); }));
    idle::post();   // an instance created meanwhile does not bring it back
    EXPECT_TRUE (thread.polls());
    EXPECT_TRUE (postedCallsArrive (20));

    idle::editorClosed();
    EXPECT_TRUE (thread.polls()) << "one editor is still open";

    idle::editorClosed();
    ASSERT_TRUE (becomes ([&] { return thread.isInTheWait(); }));
    EXPECT_TRUE (idle::isPosted());
}

TEST (MessageThreadIdle, AThreadStartedAgainAfterAnEditorClosedWaitsAgain)
{
    // As a host's UI does while an LV2 editor is open: JUCE's thread stops, the host dispatches.
    letLeftoverWaitsStepAside();
    PluginMessageThread thread;
    ASSERT_TRUE (startedInTheWait (thread));

    idle::editorOpened();
    thread.stop();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    runMessageLoopFor (50);
    EXPECT_FALSE (idle::isPosted());

    idle::editorClosed();   // posted now, dispatched by the thread started again
    PluginMessageThread again;
    again.start();
    ASSERT_TRUE (becomes ([&] { return again.isInTheWait(); }));
    EXPECT_TRUE (idle::isPosted());
}

TEST (MessageThreadIdle, NothingOfAWaitOutlivesIt)
{
    // The wait's code goes with the plug-in's once its threads have ended: a thread it waited on
    // keeps nothing of it afterwards. It used to keep a listener of ours for good (allocated on
    // the thread's first wait, never freed, lost when the plug-in was unloaded), which went on
    // posting a wake-up whenever the thread was asked to stop.
    letLeftoverWaitsStepAside();
    PluginMessageThread thread;
    ASSERT_TRUE (startedInTheWait (thread));

    // The wait steps aside for an editor, and the thread goes on dispatching without it.
    idle::editorOpened();
    ASSERT_TRUE (becomes ([] { return ! idle::isPosted(); }));
    ASSERT_TRUE (postedCallsArrive (3));

    thread.stop();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    int posted = 0;

    while (juce::dispatchNextMessageOnSystemQueue (true))
        ++posted;

    EXPECT_EQ (posted, 0) << "messages posted when the thread was asked to stop, with no wait running";
    idle::editorClosed();
}

TEST (MessageThreadIdle, OtherMessageThreadsNeverWait)
{
    // This test's main thread, as a host's, the Standalone's or a test program's.
    EXPECT_FALSE (idle::isPluginMessageThread());

    const auto mainThread = currentThreadId();
    ASSERT_NE (activityOf (mainThread), Activity::unreadable);
    std::atomic<bool> done { false }, sawTheWait { false };
    std::thread watcher ([&]
    {
        while (! done.load())
        {
            if (activityOf (mainThread) == Activity::inIdleWait)
                sawTheWait = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    idle::post();
    runMessageLoopUntil ([] { return ! idle::isPosted(); }, 10000);
    done = true;
    watcher.join();

    EXPECT_FALSE (idle::isPosted());
    EXPECT_FALSE (sawTheWait.load());
}
#endif
