#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace lumidra::bench
{
/** Points HOME and XDG_CONFIG_HOME at a new folder under /tmp named after `prefix` (child
    processes inherit it), so that a benchmark never touches the user's presets or settings.
    Returns the folder, or an empty string when none could be made. Call before JUCE starts. */
inline std::string useTemporaryHome (const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    std::vector<char> buffer (pattern.begin(), pattern.end());
    buffer.push_back ('\0');

    if (mkdtemp (buffer.data()) == nullptr)
        return {};

    const std::string home (buffer.data());
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    return home;
}
} // namespace lumidra::bench
