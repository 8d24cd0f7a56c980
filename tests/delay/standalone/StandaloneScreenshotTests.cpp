// Lumidra Delay's Standalone application, started as a user would start it on a fresh account (a
// temporary home) on an X server of its own: a screenshot of the screen must hold the whole
// editor (found by the hidden pixel in its background's corner, then compared with the editor
// drawn in this process), and the application writes nothing to its error output. Its window,
// given sizes through the X server as a window manager gives them, answers each with the size
// that keeps the editor's aspect inside them and the window on the screen (a size far beyond the
// screen too, without a paint at that size), and the editor's own corner and the window's edge,
// dragged, keep the window on the screen too. Under a window manager (openbox), maximised or full
// screen, the window keeps the size the window manager holds, without answering it again and
// again, and comes back restored where it was.

#include "framework/embedded/EmbeddedResources.h"
#include "delay/processor/CorvanePluginProcessor.h"

#include "support/TestSupport.h"
#include "support/standalone/ReferenceEditor.h"
#include "support/standalone/StandaloneHarness.h"

#include "../../../tools/imagegen/DensityMark.h"

#include <DelayBinaryData.h>
#include <DelayBinaryDataSpriteTable.h>

#include <gtest/gtest.h>

namespace
{
const juce::File executable (LUMIDRA_DELAY_STANDALONE);

/** The editor as a fresh user first sees it, drawn in this process. */
juce::Image drawReference()
{
    return lumidra::test::drawEditorForAFreshUser (LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData), DelayBinaryData::spriteTable,
                                                   [] { return std::make_unique<CorvanePluginProcessor>(); });
}
} // namespace

TEST (DelayStandalone, StartsOnAFreshAccountShowingTheWholeEditorWithACleanErrorOutput)
{
    ASSERT_TRUE (executable.existsAsFile()) << executable.getFullPathName();

    const auto reference = drawReference();
    ASSERT_TRUE (reference.isValid());

    const auto run = lumidra::test::runStandalone (executable, reference, lumidra::images::densityMark[0], "delay");
    lumidra::test::expectWholeEditorShown (run, reference);
}

TEST (DelayStandalone, AWindowSizeOfAnotherAspectKeepsTheEditorsAspectInsideItAndTheScreen)
{
    ASSERT_TRUE (executable.existsAsFile()) << executable.getFullPathName();
    lumidra::test::expectWindowFitsSizesOfOtherAspects (executable, drawReference(), lumidra::images::densityMark[0], "delay-resized");
}

TEST (DelayStandalone, EverySizeAskedIsAnsweredTheRepeatedAndTheTooSmallIncludedWithTheWindowOnTheScreen)
{
    ASSERT_TRUE (executable.existsAsFile()) << executable.getFullPathName();
    lumidra::test::expectEverySizeAskedAnsweredOnTheScreen (executable, drawReference(), lumidra::images::densityMark[0], "delay-resized");
}

TEST (DelayStandalone, AWindowGrownToTheLargestSizeShowsTheWholeEditor)
{
    ASSERT_TRUE (executable.existsAsFile()) << executable.getFullPathName();
    lumidra::test::expectAGrownWindowPaintedWhole (executable, drawReference(), lumidra::images::densityMark[0], "delay-resized");
}

TEST (DelayStandalone, TheEditorsCornerDraggedPastTheScreenStaysOnIt)
{
    ASSERT_TRUE (executable.existsAsFile()) << executable.getFullPathName();
    lumidra::test::expectTheEditorsCornerStaysOnTheScreen (executable, drawReference(), lumidra::images::densityMark[0], "delay-resized");
}

TEST (DelayStandalone, MaximisedOrFullScreenUnderAWindowManagerTheWindowKeepsThatSizeAndComesBackRestored)
{
    ASSERT_TRUE (executable.existsAsFile()) << executable.getFullPathName();
    lumidra::test::expectAWindowManagersSizeHeldAndRestored (executable, drawReference(), lumidra::images::densityMark[0], "delay-resized");
}

TEST (DelayStandalone, ItsBottomEdgeDraggedPastTheScreenStaysOnIt)
{
    ASSERT_TRUE (executable.existsAsFile()) << executable.getFullPathName();
    lumidra::test::expectAnEdgeDraggedPastTheScreenStaysOnIt (executable, drawReference(), lumidra::images::densityMark[0], "delay-resized");
}

TEST (DelayStandalone, AHugeSizeIsAnsweredOnTheScreenWithoutAPaintAtThatSize)
{
    ASSERT_TRUE (executable.existsAsFile()) << executable.getFullPathName();
    lumidra::test::expectAHugeSizeAnsweredWithoutAHugePaint (executable, drawReference(), lumidra::images::densityMark[0], "delay-resized");
}
