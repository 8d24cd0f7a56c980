#pragma once

// What the settings file's tests share: a fresh read as another process makes it, and values
// compared byte for byte.

#include "framework/input/SettingsFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace juce
{
/** Values in failure messages as text, not gtest's bytes. */
inline void PrintTo (const StringPairArray& values, std::ostream* out)
{
    *out << values.size() << " values: " << values.getDescription();
}
} // namespace juce

namespace lumidra::test::settings
{
/** The settings object made afresh, as a new process would make it. */
inline SettingsFile* recreateSettings()
{
    delete SettingsFile::getInstance();
    return SettingsFile::getInstance();
}

/** A fresh read of the file, as another process makes it: its values, and whether it was
    taken whole (nothing refused or set aside, nothing said on stderr). */
inline juce::StringPairArray readBack (bool& takenWhole)
{
    const auto file = SettingsFile::getDefaultLocation();
    testing::internal::CaptureStderr();
    auto* settings = recreateSettings();
    const auto errors = juce::String (testing::internal::GetCapturedStderr());
    takenWhole = errors.isEmpty() && file.existsAsFile() && ! file.getSiblingFile (file.getFileName() + ".refused").exists();
    return settings != nullptr ? settings->getAllProperties() : juce::StringPairArray();
}

/** Keys and values in their order as the bytes held: juce::String's comparison stops at the
    first byte that is no UTF-8. */
using RawValues = std::vector<std::pair<std::string, std::string>>;

inline RawValues rawValues (const juce::StringPairArray& values)
{
    RawValues raw;

    for (int i = 0; i < values.size(); ++i)
        raw.emplace_back (values.getAllKeys()[i].toRawUTF8(), values.getAllValues()[i].toRawUTF8());

    return raw;
}

/** The values in a failure message: the first and last keys, each with its value's length. */
inline std::string describe (const RawValues& values)
{
    std::string text = std::to_string (values.size()) + " values:";

    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i == 6 && values.size() > 12)
        {
            text += " ...";
            i = values.size() - 6;
        }

        text += " " + values[i].first.substr (0, 24) + " (" + std::to_string (values[i].second.size()) + " bytes)";
    }

    return text;
}
} // namespace lumidra::test::settings
