#include "framework/MessageThreadIdle.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <ctime>
#include <pthread.h>

using namespace lumidra::test;
namespace idle = lumidra::MessageThreadIdle;

#if JUCE_LINUX
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
/** Stands in for JUCE's Linux plug-in message thread: the same name and the same polling loop
    (without its X connection), counting its turns (about one a millisecond while it polls). Each test runs in a process of
    its own, so the test can hand it the message thread and take it back. */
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
    }

    void stop()
    {
        signalThreadShouldExit();
        stopThread (-1);
    }

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        clockid_t clock {};
        if (pthread_getcpuclockid (pthread_self(), &clock) == 0)
            cpuClock = clock;
        started.signal();

        while (! threadShouldExit())
        {
            ++turns;
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }
    }

    /** Turns of the loop and CPU seconds of the thread over the given wall time. */
    std::pair<int, double> over (int milliseconds)
    {
        const auto turnsBefore = turns.load();
        const auto cpuBefore = cpuSeconds();
        juce::Thread::sleep (milliseconds);
        return { turns.load() - turnsBefore, cpuSeconds() - cpuBefore };
    }

    /** Whether the loop polls, or sleeps in the wait: two turns per wake-up, at least one every
        maxWaitMs (fewer than the loop's turns while it polls, even on a busy machine), and
        hardly any CPU (waits that kept waking each other would take a whole core inside one
        turn). */
    /** The two thresholds lie far apart so that a loaded machine (1 ms sleeps taking several,
        stray messages) cannot push one state across: polling makes about 300 turns in 300 ms,
        the wait about 6. */
    /** A polling loop starved by other processes can fall short in one window, never in all of
        them; the wait never reaches 40 in any. */
    bool polls()
    {
        for (int window = 0; window < 10; ++window)
            if (over (300).first > 40)
                return true;
        return false;
    }
    bool waits()     { const auto [t, cpu] = over (300); return t <= 16 && cpu < 0.05; }

    double cpuSeconds() const
    {
        timespec time {};
        clock_gettime (cpuClock.load(), &time);
        return (double) time.tv_sec + 1e-9 * (double) time.tv_nsec;
    }

    std::atomic<int> turns { 0 };
    std::atomic<clockid_t> cpuClock { CLOCK_THREAD_CPUTIME_ID };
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

bool becomes (const std::function<bool()>& condition)
{
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}
} // namespace

TEST (MessageThreadIdle, JucesPluginMessageThreadSleepsInTheWaitAndStillAnswersAtOnce)
{
    PluginMessageThread thread;
    thread.start();
    EXPECT_TRUE (thread.polls()) << "JUCE's loop polls";

    idle::post();
    idle::post();   // the second retires the first: the two never take turns waking each other
    ASSERT_TRUE (becomes ([&] { return thread.waits(); }));
    EXPECT_TRUE (idle::isPosted());
    EXPECT_TRUE (postedCallsArrive (100));
    EXPECT_TRUE (thread.waits());

    // A burst past the 128 messages JUCE signals through its socket still arrives: the rest
    // at the latest when the wait ends.
    std::atomic<int> arrived { 0 };
    for (int i = 0; i < 400; ++i)
        juce::MessageManager::callAsync ([&arrived] { ++arrived; });
    EXPECT_TRUE (becomes ([&] { return arrived.load() == 400; })) << arrived.load() << " of 400";
    EXPECT_TRUE (becomes ([&] { return thread.waits(); }));

    // Asked to stop, the thread ends (the wait wakes and steps aside).
    thread.stop();
    EXPECT_FALSE (idle::isPosted());
}

TEST (MessageThreadIdle, StepsAsideWhileAnEditorIsOpenAndComesBackWhenTheLastCloses)
{
    PluginMessageThread thread;
    thread.start();
    idle::post();
    ASSERT_TRUE (becomes ([&] { return thread.waits(); }));

    idle::editorOpened();
    idle::editorOpened();
    ASSERT_TRUE (becomes ([] { return ! idle::isPosted(); }));
    idle::post();   // an instance created meanwhile does not bring it back
    EXPECT_TRUE (thread.polls());
    EXPECT_TRUE (postedCallsArrive (20));

    idle::editorClosed();
    EXPECT_TRUE (thread.polls()) << "one editor is still open";

    idle::editorClosed();
    ASSERT_TRUE (becomes ([&] { return thread.waits(); }));
    EXPECT_TRUE (idle::isPosted());
}

TEST (MessageThreadIdle, AThreadStartedAgainAfterAnEditorClosedWaitsAgain)
{
    // As a host's UI does while an LV2 editor is open: JUCE's thread stops, the host dispatches.
    PluginMessageThread thread;
    thread.start();
    idle::post();
    ASSERT_TRUE (becomes ([&] { return thread.waits(); }));

    idle::editorOpened();
    thread.stop();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    runMessageLoopFor (50);
    EXPECT_FALSE (idle::isPosted());

    idle::editorClosed();   // posted now, dispatched by the thread started again
    PluginMessageThread again;
    again.start();
    ASSERT_TRUE (becomes ([&] { return again.waits(); }));
    EXPECT_TRUE (idle::isPosted());
}

TEST (MessageThreadIdle, OtherMessageThreadsNeverWait)
{
    // This test's main thread, as a host's, the Standalone's or a test program's.
    EXPECT_FALSE (idle::isPluginMessageThread());
    idle::post();
    const auto start = juce::Time::getMillisecondCounter();
    runMessageLoopUntil ([] { return ! idle::isPosted(); }, 2000);
    EXPECT_FALSE (idle::isPosted());
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1500u);
}
#endif
