#include <juce_core/juce_core.h>
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

// The sanitizer passes compile JUCE's assertions in and log them; the editor harness fails the
// running test on each.
TEST (UiHarness, AJuceAssertionFailsTheTestUnderTheSanitizerPasses)
{
   #if JUCE_LOG_ASSERTIONS
    EXPECT_NONFATAL_FAILURE (jassertfalse, "JUCE Assertion failure");
   #else
    GTEST_SKIP() << "assertions are compiled out of this build";
   #endif
}
