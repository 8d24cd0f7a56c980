// Pictures of the reverb editor in each of its looks (default, bypassed, credit screen, every
// pop-up, a tooltip) at UI size 100 and 150 and at snapshot scale 2: no magenta placeholder
// pixel anywhere, and the background drawn at the density the context asks for. The pictures and
// a contact sheet are written as PNG files for a person to look at (nothing is compared with
// stored images): $LUMIDRA_SNAPSHOT_DIR, or "editor-snapshots/verb" in the working folder.

#include "ReverbEditorTestSupport.h"


#include "EditorSnapshots.h"

using namespace lumidra::test;

TEST_F (ReverbEditorTest, SnapshotsOfEveryLookShowNoPlaceholderAndTheDensityDrawn)
{
    openEditor();
    // On screen, as in a host: the save dialog gives its name field the keyboard focus.
    TestWindow window (1641, 638);
    window.addAndMakeVisible (*wrapper);
    auto* enable = static_cast<juce::AudioProcessorParameter*> (processor->globalEnableParam);

    const auto looks = everyEditorLook (*editor, *enable, *editor->reverbModuleDisplay, 6);

    snapshotEveryLook (*wrapper, 1094, looks, "verb", "background-verb");
}
