/*
 * Captures standard output and standard error around calls to logDiagnostic and logInformation to
 * see where, and how whole, lines are written. Diagnostic lines always reach standard error, each
 * followed by a newline, and never reach standard output. Information lines appear only when the
 * variable named by informationLinesVariable is set to values such as "1" or "yes", and not when
 * it is unset, empty or "0".
 */
#include "fx/core/DiagnosticLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

TEST (DiagnosticLog, LinesGoToStandardErrorWholeAndNeverToStandardOutput)
{
    // A 3000-character line must come out whole, not cut.
    const std::string longLine (3000, 'x');

    // Both streams are captured before logging and read back only after the last line.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    qzfx::logDiagnostic ("Preparing IR took 1.5 ms");
    // UTF-8 bytes in the text must pass through unchanged.
    qzfx::logDiagnostic (juce::String ("Loading ") + juce::String (juce::CharPointer_UTF8 ("/tmp/Pr\xc3\xa9set.Tarmelpr")));
    qzfx::logDiagnostic (longLine);
    // An empty line still writes its newline, hence the "\n\n" at the end of the expected text.
    qzfx::logDiagnostic (std::string_view());
    const auto err = testing::internal::GetCapturedStderr();
    const auto out = testing::internal::GetCapturedStdout();

    EXPECT_EQ (out, "");
    EXPECT_EQ (err, "Preparing IR took 1.5 ms\nLoading /tmp/Pr\xc3\xa9set.Tarmelpr\n" + longLine + "\n\n");
}

TEST (DiagnosticLog, InformationLinesAreWrittenOnlyWhenTheEnvironmentAsks)
{
    // The value is copied, because the pointer from getenv may not stay valid once setenv runs; it
    // is restored after the cases.
    const auto* previous = std::getenv (qzfx::informationLinesVariable);
    const std::string saved = previous != nullptr ? previous : "";

    // What the variable holds, and whether the information line then reaches the error stream;
    // warnings and errors are written in every case.
    const std::pair<const char*, bool> cases[] { { nullptr, false }, { "", false }, { "0", false }, { "1", true }, { "yes", true } };

    for (const auto& [value, written] : cases)
    {
        // A null value stands for the variable being unset.
        if (value == nullptr)
            unsetenv (qzfx::informationLinesVariable);
        else
            setenv (qzfx::informationLinesVariable, value, 1);

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        qzfx::logInformation ("Preparing IR took 1.5 ms");
        qzfx::logInformation (juce::String ("Loading x"));
        qzfx::logDiagnostic ("Refusing impulse response x: too long");
        const auto err = testing::internal::GetCapturedStderr();
        const auto out = testing::internal::GetCapturedStdout();

        EXPECT_EQ (out, "");
        // Information lines come before the diagnostic line, in the order they were logged.
        EXPECT_EQ (err, std::string (written ? "Preparing IR took 1.5 ms\nLoading x\n" : "") + "Refusing impulse response x: too long\n")
            << (value != nullptr ? value : "(unset)");
    }

    if (previous != nullptr)
        setenv (qzfx::informationLinesVariable, saved.c_str(), 1);
    else
        unsetenv (qzfx::informationLinesVariable);
}
