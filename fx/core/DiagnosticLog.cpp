/*
 * Sends diagnostic lines to the standard error stream. Each line goes out with its line end in one
 * write and is flushed at once. Every overload ends in the string_view version. The information
 * variants read an environment variable at each call and drop the line when it is unset, empty or
 * "0".
 */
#include "fx/core/DiagnosticLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qzfx
{
void logDiagnostic (std::string_view line) noexcept
{
    // One write per line, so lines from several threads do not interleave.
    char local[1024];

    // The limit is strictly below 1024, so the added line end still fits: a 1023-character line
    // takes all 1024 bytes.
    if (line.size() < sizeof (local))
    {
        if (! line.empty())   // an empty view may hold no pointer at all
            std::memcpy (local, line.data(), line.size());
        local[line.size()] = '\n';
        std::fwrite (local, 1, line.size() + 1, stderr);
    }
    else
    {
        // A long line is copied so that it and its line end still go out in one write.
        try
        {
            std::string copy (line);
            copy += '\n';
            std::fwrite (copy.data(), 1, copy.size(), stderr);
        }
        catch (...)
        {
            // If the copy cannot be allocated, the line and its line end are written in two calls,
            // which lines from other threads may split.
            std::fwrite (line.data(), 1, line.size(), stderr);
            std::fputc ('\n', stderr);
        }
    }

    std::fflush (stderr);
}

void logDiagnostic (const char* line) noexcept
{
    // A null pointer is logged as an empty line.
    logDiagnostic (std::string_view (line != nullptr ? line : ""));
}

void logDiagnostic (const std::string& line) noexcept
{
    logDiagnostic (std::string_view (line));
}

void logDiagnostic (const juce::String& line) noexcept
{
    const auto* utf8 = line.toRawUTF8();
    // The length comes from strlen, so the line stops at its first zero character.
    logDiagnostic (std::string_view (utf8, std::strlen (utf8)));
}

bool informationLinesEnabled() noexcept
{
    const char* value = std::getenv (informationLinesVariable);
    // For example "1" or "yes" turns the lines on, while "" or "0" leaves them off.
    return value != nullptr && *value != 0 && std::strcmp (value, "0") != 0;
}

void logInformation (std::string_view line) noexcept
{
    if (informationLinesEnabled())
        logDiagnostic (line);
}

void logInformation (const char* line) noexcept
{
    if (informationLinesEnabled())
        logDiagnostic (line);
}

void logInformation (const std::string& line) noexcept
{
    if (informationLinesEnabled())
        logDiagnostic (line);
}

void logInformation (const juce::String& line) noexcept
{
    if (informationLinesEnabled())
        logDiagnostic (line);
}
} // namespace qzfx
