#pragma once

#include <juce_core/juce_core.h>

/** One entry of a PresetManager's list, copied by value.

    A default-constructed entry is the "not found" value that lookups return: id 0, empty strings,
    isFactory set. */
struct PresetInfo
{
    /** Unique within one manager: 1 is "Default", file presets count up from 1000; 0 means none. */
    juce::int32 id = 0;
    /** The group shown in the browser ("Factory Presets", "User Presets", a shared sub-folder...). */
    juce::String group;
    /** The file lies in the user presets folder (or the entry was made by saving). */
    bool isUserPreset = false;
    /** Display name: the file name without its extension, bytes that are not UTF-8 shown as U+FFFD. */
    juce::String name;
    /** True only for the built-in "Default". */
    bool isFactory = true;
    /** The file lies in a "Quick Load" folder. */
    bool isQuickLoad = false;
    /** Full path of the preset file; empty for "Default". A name that is not UTF-8 keeps its bytes
        (lumidra::presets::pathFromFileSystem): open it only through pathToFileSystem. */
    juce::String file;

    bool isValid() const noexcept   { return id != 0; }
};
