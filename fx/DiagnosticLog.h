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
} // namespace qzfx
