#pragma once

// Pictures of a plug-in's editor in each of its looks, at UI size 100 and 150 and at snapshot
// scale 2, for both plug-ins' snapshot tests: no magenta placeholder pixel anywhere, and the
// background drawn at the density the context asks for. The pictures and a contact sheet are
// written as PNG files for a person to look at (nothing is compared with stored images):
// $LUMIDRA_SNAPSHOT_DIR/<plug-in>, or "editor-snapshots/<plug-in>" in the working folder.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class ModuleDisplay;
class TarmelAudioProcessorEditor;

namespace lumidra::test
{
/** One look of the editor: how to show it and how to leave it again. Without the background in
    view (a full-window screen over it), the density mark is not checked. */
struct EditorLook
{
    const char* name;
    std::function<void()> show, hide;
    bool backgroundVisible = true;
};

/** The looks every plug-in editor has: default, bypassed (its enable parameter off), the credit
    screen, the preset browser, the save and delete dialogs, its module display's mode browser,
    and its tooltip of that index shown with the tooltip switch on. */
std::vector<EditorLook> everyEditorLook (TarmelAudioProcessorEditor& editor, juce::AudioProcessorParameter& enable,
                                        ModuleDisplay& moduleDisplay, int tooltipIndex);

/** The folder the pictures of one plug-in go to. */
juce::File snapshotFolder (const juce::String& plugIn);

void writePng (const juce::Image& image, const juce::File& file);

/** Every look at each size, through the wrapper that the "uiScale" setting resizes (the editor is
    baseWidth wide at 100). The background's "@2x" sheet (backgroundName) must be in use after UI
    size 150. GoogleTest failures; message thread only. */
void snapshotEveryLook (juce::Component& wrapper, int baseWidth, const std::vector<EditorLook>& looks,
                        const juce::String& plugIn, const juce::String& backgroundName);
} // namespace lumidra::test
