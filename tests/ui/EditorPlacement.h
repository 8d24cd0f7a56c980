#pragma once

// Checks both plug-ins' editor tests run on their whole editor: where the tooltips sit, that one
// timer drives the meters and animations, and the order the mode arrows step in.

#include "ui/TarmelAudioProcessorEditor.h"

class ModuleDisplay;

namespace lumidra::test
{

/** Every tooltip lies inside the editor and beside the controls it explains: clear of their
    common bounds and at most maxGap pixels from them. GoogleTest failures. */
void expectTooltipsBesideTheirControls (TarmelAudioProcessorEditor& editor, int maxGap = 24);

/** The editor's ticker drives exactly the expected number of clients (every meter and the mode
    label), and no component of the editor runs a timer of its own once it is open and idle.
    GoogleTest failures. */
void expectOneTimerDrivesTheEditor (TarmelAudioProcessorEditor& editor, int expectedClients);

/** The mode arrows step through every mode in the order the mode browser lists them, forwards
    and backwards, wrapping. GoogleTest failures; changes the mode. */
void expectModeArrowsFollowTheBrowser (ModuleDisplay& display);

} // namespace lumidra::test
