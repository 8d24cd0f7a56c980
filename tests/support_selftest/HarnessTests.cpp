/*
 * Checks the test harness itself: the home and XDG config folders point into a private temporary
 * directory, the message loop runs calls posted to it, the allocation counter counts only its own
 * thread and also sees JUCE's malloc-based blocks, and approximatelyEqual keeps its tolerance rule
 * at edges such as zero, infinity and NaN.
 */
#include "support/TestSupport.h"
#include "fx/core/ApproximatelyEqual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

using namespace lumidra::test;

TEST (Harness, HomeIsPrivate)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_EQ (home, getTestHome());
    EXPECT_TRUE (home.getFullPathName().startsWith ("/tmp/lumidra-test-home-"));
    EXPECT_EQ (juce::String (std::getenv ("XDG_CONFIG_HOME")), home.getChildFile (".config").getFullPathName());
}

TEST (Harness, MessageLoopRunsPostedCalls)
{
    bool ran = false;
    juce::MessageManager::callAsync ([&] { ran = true; });
    // The wait succeeds only if the posted lambda ran within 2000 ms of message-loop time.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ran; }, 2000));
}

TEST (Harness, AllocationCounterSeesThisThreadOnly)
{
    if (! allocationsAreCounted())
        GTEST_SKIP() << "this runtime brings its own operator new";

    static int* volatile escape = nullptr;   // keeps the compiler from eliding the pair
    ScopedAllocationCounter counter;
    escape = new int (3);
    delete escape;
    // One new is one count; the delete adds nothing.
    EXPECT_EQ (counter.getCount(), 1);

    long long other = -1;
    // A counter made on the new thread starts from zero there and never sees this thread's
    // allocation.
    std::thread t ([&] { ScopedAllocationCounter c; escape = new int (4); delete escape; other = c.getCount(); });
    t.join();
    EXPECT_EQ (other, 1);   // the other thread's allocations are its own
}

TEST (Harness, AllocationCounterSeesJuceHeapBlocks)
{
   #if defined (__GLIBC__) && ! defined (__SANITIZE_ADDRESS__)
    if (! allocationsAreCounted())
        GTEST_SKIP() << "this runtime brings its own operator new";

    // JUCE's arrays and buffers allocate with malloc and realloc, never through operator new.
    ScopedAllocationCounter counter;
    juce::HeapBlock<float> block (16);
    block.realloc (64);
    juce::Array<int> array;
    array.add (1);
    // Three counts: the HeapBlock's malloc, its realloc to 64, and the Array's first storage on
    // add.
    EXPECT_EQ (counter.getCount(), 3);
   #else
    GTEST_SKIP() << "malloc is counted with glibc only, and not under AddressSanitizer";
   #endif
}

TEST (ApproximatelyEqual, FollowsTheMagnitudeRule)
{
    using qzfx::approximatelyEqual;
    constexpr auto eps = std::numeric_limits<float>::epsilon();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    EXPECT_TRUE (approximatelyEqual (1.0f, 1.0f + eps));               // inclusive
    // The tolerance scales with the larger magnitude, so a gap of four epsilons at 1.0 falls
    // outside it.
    EXPECT_FALSE (approximatelyEqual (1.0f, 1.0f + 4 * eps));
    EXPECT_TRUE (approximatelyEqual (-1.0f, -1.0f - eps));             // magnitudes, not signed max
    EXPECT_TRUE (approximatelyEqual (0.0f, 0.0f));
    // With no absolute floor, zero is only equal to zero.
    EXPECT_FALSE (approximatelyEqual (0.0f, 1e-30f));
    EXPECT_TRUE (approximatelyEqual (inf, inf));
    EXPECT_FALSE (approximatelyEqual (inf, -inf));
    EXPECT_FALSE (approximatelyEqual (nan, nan));
    EXPECT_FALSE (approximatelyEqual (1.0f, nan));
    // The double overload: a gap near 1e-14 is within 120 times double epsilon.
    EXPECT_TRUE (approximatelyEqual (120.0, 120.00000000000001));
    EXPECT_FALSE (approximatelyEqual (120.0, 120.001));
}
