// The delay editor as a whole: tooltips beside their controls, one timer for every meter and
// animation, the mode arrows in the browser's order, the keyboard kept in the save dialog and
// in the credit screen.

#include "DelayEditorTestSupport.h"

#include "EditorPlacement.h"
#include "delay/editor/DelayModuleDisplay.h"

using namespace delaytest;
using namespace lumidra::test;

TEST_F (DelayEditorTest, TooltipsSitBesideTheirControlsInsideTheWindow)
{
    openEditor();
    expectTooltipsBesideTheirControls (*editor);
}

TEST_F (DelayEditorTest, OneTimerDrivesEveryMeterAndTheModeAnimation)
{
    openEditor();
    // Four level meters, the ducking meter and the mode label.
    expectOneTimerDrivesTheEditor (*editor, 6);
}

TEST_F (DelayEditorTest, ModeArrowsStepInTheBrowsersOrder)
{
    openEditor();
    expectModeArrowsFollowTheBrowser (*editor->delayModuleDisplay);
}

TEST_F (DelayEditorTest, TabAndReturnStayInTheSaveDialog)
{
    openEditor();
    expectSaveDialogKeepsTheKeyboard (*wrapper);
}

TEST_F (DelayEditorTest, TabReturnAndEscapeStayInTheCreditScreen)
{
    openEditor();
    expectCreditScreenKeepsTheKeyboard (*wrapper);
}
