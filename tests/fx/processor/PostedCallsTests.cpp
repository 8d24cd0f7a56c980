/*
 * Checks the posted-call helpers: callAsyncSafe and callDelayedSafe take an object pointer and a
 * callable, which may take that object, be a member function of it, or take no arguments; the
 * callable runs later, when the test pumps the message loop. Calls whose object is destroyed
 * before they run must do nothing. Target carries the master that juce::WeakReference needs. Panel
 * serves the component variant, callAsyncSafeComponent. runMessageLoopUntil and runMessageLoopFor
 * pump the loop for a limit given in milliseconds.
 */
#include "support/TestSupport.h"

#include "fx/processor/PostedCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace lumidra::test;

namespace
{
struct Target
{
    // Clearing the master here invalidates weak references to this Target before its members are
    // destroyed; the destruction test expects its pending calls to be skipped after that.
    ~Target() { masterReference.clear(); }

    void bump() { ++calls; }

    int calls = 0;
    // A posted lambda sets this to the pointer it was handed, so the test can check that the
    // callable got this very object.
    Target* seen = nullptr;
    juce::WeakReference<Target>::Master masterReference;
};

struct DerivedTarget : Target
{
    // A callable may take DerivedTarget* when it is posted with a DerivedTarget pointer, which the
    // first test checks.
    int extra = 0;
};

// A juce::Component for the component variant of the helpers; calls counts the posted calls that
// ran.
struct Panel : juce::Component
{
    int calls = 0;
};
} // namespace

TEST (PostedCalls, RunOnTheMessageThreadWithTheObjectOrWithoutArguments)
{
    Target t;
    std::thread::id ranOn;

    // Records the thread the call runs on, for the comparison with the test's own thread at the
    // end.
    callAsyncSafe (&t, [&] (Target* self) { self->seen = self; ranOn = std::this_thread::get_id(); });
    callAsyncSafe (&t, &Target::bump);
    callAsyncSafe (&t, [&] { ++t.calls; });

    DerivedTarget d;
    callAsyncSafe (&d, [] (DerivedTarget* self) { self->extra = 5; });

    EXPECT_EQ (t.calls, 0);   // nothing runs before the message loop does
    // Two increments are expected, one from the bump member function and one from the
    // argument-less lambda; the first lambda only sets seen and ranOn.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return t.calls == 2 && d.extra == 5; }, 2000));
    EXPECT_EQ (t.seen, &t);
    // The posted calls run on the thread that pumps the loop, which here is the test's own thread.
    EXPECT_EQ (ranOn, std::this_thread::get_id());
}

TEST (PostedCalls, DoNothingOnceTheirObjectIsGone)
{
    bool ran = false;
    auto t = std::make_unique<Target>();
    callAsyncSafe (t.get(), [&] { ran = true; });
    callDelayedSafe (20, t.get(), [&] { ran = true; });
    // Both the immediate call and the 20 ms delayed call are still pending when the Target is
    // destroyed; 150 ms of loop time is well past the delay.
    t.reset();

    runMessageLoopFor (150);
    EXPECT_FALSE (ran);
}

TEST (PostedCalls, MayBePostedFromAnyThread)
{
    Target t;
    // The thread is joined before the loop runs, so all ten bumps are already queued when pumping
    // starts.
    std::thread audio ([&] { for (int i = 0; i < 10; ++i) callAsyncSafe (&t, &Target::bump); });
    audio.join();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return t.calls == 10; }, 2000));
}

TEST (PostedCalls, DelayedCallRunsOnceAfterItsDelay)
{
    Target t;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    double ranAt = 0.0;
    // Not long after its delay, however late a loaded machine runs both: before a timer of ten
    // times the delay posted after it.
    auto referenceRan = std::make_shared<std::atomic<bool>> (false);
    bool ranBeforeReference = false;
    callDelayedSafe (100, &t, [&] (Target* self)
    {
        ++self->calls;
        ranAt = juce::Time::getMillisecondCounterHiRes();
        ranBeforeReference = ! referenceRan->load();
    });
    juce::Timer::callAfterDelay (1000, [referenceRan] { *referenceRan = true; });

    ASSERT_TRUE (runMessageLoopUntil ([&] { return t.calls > 0; }, 3000));
    // The lower bound sits 10 ms under the 100 ms delay.
    EXPECT_GE (ranAt - start, 90.0);
    EXPECT_TRUE (ranBeforeReference);

    // Another 250 ms of loop time shows that the delayed call does not repeat.
    runMessageLoopFor (250);
    EXPECT_EQ (t.calls, 1);
}

TEST (PostedCalls, ComponentCallsNeedTheComponentAlive)
{
    auto alive = std::make_unique<Panel>();
    auto doomed = std::make_unique<Panel>();
    bool doomedRan = false;

    callAsyncSafeComponent (alive.get(), [] (Panel* p) { ++p->calls; });
    callAsyncSafeComponent (alive.get(), [&] { ++alive->calls; });
    callAsyncSafeComponent (doomed.get(), [&] (Panel*) { doomedRan = true; });
    // doomed is destroyed while its call is still queued.
    doomed.reset();

    EXPECT_TRUE (runMessageLoopUntil ([&] { return alive->calls == 2; }, 2000));
    // A short extra pump would give the doomed call time to run if it had been kept.
    runMessageLoopFor (20);
    EXPECT_FALSE (doomedRan);
}
