#include "PrivateXServer.h"

#include <gtest/gtest.h>

#include <csignal>

// A test's server on ":0" would be the one JUCE connects any headless plug-in of the machine to:
// stray windows then land among the ones a test counts or drives.
TEST (PrivateXServer, TakesAFreeDisplayButNeverTheDefaultOne)
{
    lumidra::test::PrivateXServer first (320, 240), second (320, 240);

    ASSERT_FALSE (first.display.empty()) << "Xvfb did not start";
    ASSERT_FALSE (second.display.empty()) << "Xvfb did not start";
    EXPECT_NE (first.display, ":0");
    EXPECT_NE (second.display, ":0");
    EXPECT_NE (first.display, second.display);
    EXPECT_EQ (kill (first.pid, 0), 0);
    EXPECT_EQ (kill (second.pid, 0), 0);
}
