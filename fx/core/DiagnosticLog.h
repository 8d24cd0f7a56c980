#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace qzfx
{
/** Writes one diagnostic line (the line end is added) to the standard error stream, in one write
    and flushed. Never to the standard output: command-line hosts pipe audio or data through it.

    Any thread. Lines shorter than 1 kB are written without allocating (the meter's refresh line
    comes from the audio thread). */
void logDiagnostic (std::string_view line) noexcept;
void logDiagnostic (const char* line) noexcept;
void logDiagnostic (const std::string& line) noexcept;
void logDiagnostic (const juce::String& line) noexcept;

/** The name of the environment variable that turns on the lines that report normal operation
    (timings, files loaded and saved): set and neither empty nor "0". */
inline constexpr const char* informationLinesVariable = "LUMIDRA_VERBOSE";

/** Whether the information lines are written now (read from the environment at each call, so
    that a test or a host started with the variable gets them). Any thread; no allocation. */
bool informationLinesEnabled() noexcept;

/** A line that reports normal operation: written as logDiagnostic writes it when
    informationLinesEnabled(), else dropped, so that a host's terminal stays quiet. Warnings and
    errors go through logDiagnostic. Any thread; as logDiagnostic, without allocating for short
    lines. */
void logInformation (std::string_view line) noexcept;
void logInformation (const char* line) noexcept;
void logInformation (const std::string& line) noexcept;
void logInformation (const juce::String& line) noexcept;
} // namespace qzfx
