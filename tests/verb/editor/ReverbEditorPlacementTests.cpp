// The reverb editor as a whole: tooltips beside their controls, one timer for every meter and
// animation, the mode arrows in the browser's order, the keyboard kept in the save dialog and
// in the credit screen.

#include "ReverbEditorTestSupport.h"

#include "EditorPlacement.h"
#include "ui/ModuleDisplay.h"

using namespace lumidra::test;

TEST_F (ReverbEditorTest, TooltipsSitBesideTheirControlsInsideTheWindow)
{
    openEditor();
    expectTooltipsBesideTheirControls (*editor);
}

TEST_F (ReverbEditorTest, OneTimerDrivesEveryMeterAndTheModeAnimation)
{
    openEditor();
    // Four level meters, the ducking meter and the mode label.
    expectOneTimerDrivesTheEditor (*editor, 6);
}

TEST_F (ReverbEditorTest, ModeArrowsStepInTheBrowsersOrder)
{
    openEditor();
    expectModeArrowsFollowTheBrowser (*editor->reverbModuleDisplay);
}

TEST_F (ReverbEditorTest, TabAndReturnStayInTheSaveDialog)
{
    openEditor();
    expectSaveDialogKeepsTheKeyboard (*wrapper);
}

TEST_F (ReverbEditorTest, TabReturnAndEscapeStayInTheCreditScreen)
{
    openEditor();
    expectCreditScreenKeepsTheKeyboard (*wrapper);
}
