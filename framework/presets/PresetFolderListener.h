#pragma once

#include <juce_core/juce_core.h>

/** Hears what changed in the watched preset folders (see PresetDirectoryWatcher): which preset
    files appeared or disappeared, and which quick-load index file changed.

    Called on the message thread, with the watcher's `lock` held and never its scan lock: a
    listener may run a pass of its own (one in progress on another thread is then not waited for)
    and may unregister, but must not wait for another thread that takes that lock. An exception a
    listener throws is logged and stops neither the delivery nor the other listeners. */
class PresetFolderListener
{
public:
    virtual ~PresetFolderListener() = default;

    virtual void presetFilesChanged (const juce::Array<juce::File>& addedFiles,
                                     const juce::Array<juce::File>& removedFiles) = 0;
    virtual void quickLoadIndexChanged (const juce::File& indexFile) = 0;
};
