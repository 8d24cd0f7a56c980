/*
 * Checks that logDiagnostic writes each message to standard error as one whole line with a
 * newline, non-ASCII text included, and writes nothing to standard output.
 */
#include "fx/DiagnosticLog.h"

#include <gtest/gtest.h>

#include <string>

TEST (DiagnosticLog, LinesGoToStandardErrorWholeAndNeverToStandardOutput)
{
    // 3000 characters check that a long message comes out whole, not cut or split.
    const std::string longLine (3000, 'x');

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    qzfx::logDiagnostic ("Preparing IR took 1.5 ms");
    qzfx::logDiagnostic (juce::String ("Loading ") + juce::String (juce::CharPointer_UTF8 ("/tmp/Pr\xc3\xa9set.Tarmelpr")));
    qzfx::logDiagnostic (longLine);
    // An empty view still gives a line of its own: the lone newline that ends the expected text.
    qzfx::logDiagnostic (std::string_view());
    const auto err = testing::internal::GetCapturedStderr();
    const auto out = testing::internal::GetCapturedStdout();

    EXPECT_EQ (out, "");
    EXPECT_EQ (err, "Preparing IR took 1.5 ms\nLoading /tmp/Pr\xc3\xa9set.Tarmelpr\n" + longLine + "\n\n");
}
