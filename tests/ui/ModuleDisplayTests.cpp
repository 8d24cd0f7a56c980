// The module display in an editor stand-in: stepping and choosing modes as undo steps with host
// gestures, the mode browser's groups, the active state, the icon and label animations, and
// mode lists without modes or icons.

#include "PopUpTestSupport.h"

#include "ui/FontCache.h"
#include "ui/GraphicsResource.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace lumidra::test;

namespace
{
/** Counts host gestures of one parameter. */
struct GestureCounter : public juce::AudioProcessorParameter::Listener
{
    // Value changes are ignored, so only gestures are counted.
    void parameterValueChanged (int, float) override {}
    // Each gesture start or end on the listened parameter increments begins or ends. Comparing
    // both with the number of clicks shows that each click opens and closes exactly one gesture.
    void parameterGestureChanged (int, bool starting) override   { (starting ? begins : ends)++; }
    int begins = 0, ends = 0;
};

struct ModuleDisplayInEditor : public PopUpTest
{
    void SetUp() override
    {
        makeEditor();
        modeParameter().addListener (&gestures);
    }

    void TearDown() override   { modeParameter().removeListener (&gestures); }

    // Valid only after makeEditor, which SetUp calls.
    ModuleDisplay& display()                       { return *editor->moduleDisplay; }
    juce::AudioParameterChoice& modeParameter()    { return processor->modeParameter(); }
    int mode()                                     { return modeParameter().getIndex(); }
    // Maps the choice index into 0..1 before notifying the host. With five choices, index 2
    // becomes 0.5. The asserts below rely on this adding no undo step and no gesture.
    void setMode (int i)                           { modeParameter().setValueNotifyingHost (modeParameter().convertTo0to1 ((float) i)); }
    void setEnabled (bool on)                      { processor->globalEnableParam->setValueNotifyingHost (on ? 1.0f : 0.0f); }

    GestureCounter gestures;
};
} // namespace

TEST_F (ModuleDisplayInEditor, TheArrowsWrapAroundAndEachStepIsOneNamedUndoStepInAGesture)
{
    // The row trace below assumes PopUpTest's five modes.
    ASSERT_EQ (display().getNumModes(), 5);
    const juce::String next = "ModuleDisplay::nextModeButton change Test Mode";
    const juce::String prev = "ModuleDisplay::prevModeButton change Test Mode";

    // In the browser's order: Spaces (0, 1, 3), Mechanical (2), Ambient (4).
    const struct { int from; SpriteButton* button; int to; const juce::String& name; } rows[] = {
        { 4, &display().nextModeButton, 0, next },
        { 0, &display().prevModeButton, 4, prev },
        { 4, &display().prevModeButton, 2, prev },
        { 2, &display().nextModeButton, 4, next },
        { 1, &display().nextModeButton, 3, next },
        { 3, &display().nextModeButton, 2, next },
    };

    // Each click adds one undo entry and one gesture, so this counter is the expected size of
    // both.
    int steps = 0;

    for (const auto& row : rows)
    {
        // The arrows follow the browser's order 0, 1, 3, 2, 4 and wrap. So 1 steps to 3, skipping
        // 2, and 4 steps to 0.
        setMode (row.from);
        window->click (window->centreOf (*row.button));
        EXPECT_EQ (mode(), row.to) << row.from;
        ++steps;
        ASSERT_EQ (undoDescriptions().size(), steps);
        EXPECT_EQ (undoDescriptions()[0], row.name);  // newest first
        EXPECT_EQ (gestures.begins, steps);
        EXPECT_EQ (gestures.ends, steps);
    }

    // The last click moved from 3 to 2, so undoing it restores 3.
    editor->undo().undo();
    EXPECT_EQ (mode(), 3);
}

TEST_F (ModuleDisplayInEditor, TheBrowserChoosesModesAsUndoStepsAndStaysOpen)
{
    auto& browser = *display().modeBrowser;
    // Group positioning is deferred, so positions are read only after it finishes, giving up after
    // waitGiveUpMs.
    runMessageLoopUntil ([&] { return ! browser.isGroupPositioningPending(); }, waitGiveUpMs);

    // One group per category in first-seen order, with headers, the list pulled up by 10.
    EXPECT_EQ (browser.topOffset, -10);
    // Spaces holds modes 0, 1 and 3, so its third row has id 3. With headers the list starts 10
    // pixels above the top.
    ASSERT_EQ (browser.groupItems.size(), 3);
    EXPECT_EQ (browser.groupItems[0]->name, "Spaces");
    EXPECT_EQ (browser.groupItems[1]->name, "Mechanical");
    EXPECT_EQ (browser.groupItems[2]->name, "Ambient");
    EXPECT_EQ (browser.groupItems[0]->getY(), -10);
    EXPECT_EQ (browser.groupItems[0]->items.size(), 3);
    EXPECT_EQ (browser.groupItems[0]->items[2]->id, 3);

    // Clicking the label opens the browser.
    window->click (window->centreOf (*display().modeLabel));
    EXPECT_TRUE (browser.isVisible());

    // Mechanical's single row is mode 2, clicked twice. The second click, on the mode already
    // current, must still add an undo step and a gesture.
    for (const int choice : { 2, 2 })  // the current mode again is still a step
    {
        auto* row = browser.groupItems[1]->items[0];
        ASSERT_EQ (row->id, choice);
        window->click (window->centreOf (*row));
        EXPECT_EQ (mode(), choice);
        EXPECT_TRUE (browser.isVisible());
        EXPECT_TRUE (row->selected);
    }

    EXPECT_EQ (undoDescriptions(), juce::StringArray ({ "ModeBrowser change mode", "ModeBrowser change mode" }));
    EXPECT_EQ (gestures.begins, 2);
    // Selection follows the current mode, so the Spaces row for mode 0 is no longer marked.
    EXPECT_FALSE (browser.groupItems[0]->items[0]->selected);

    // A click outside closes it.
    window->click (window->centreOf (editor->control));
    EXPECT_FALSE (browser.isVisible());
    // The outside click closes the browser without reaching the control underneath.
    EXPECT_EQ (editor->controlClicks, 0);
}

TEST (ModeBrowser, ModesWithoutCategoriesFormOneListWithoutHeaders)
{
    // Without the fixture, the test sets up the images and preset folders itself and gives the
    // display a reference with no undo manager.
    VerbImages images;
    PresetFolders folders;
    // Three modes with empty categories make a single unnamed group.
    PopUpTestProcessor processor (makeModes ({ "", "", "" }, { "mode-icon-01", "mode-icon-02", "mode-icon-03" }));
    TargetedUndoManagerReference reference;
    ModuleDisplay display (processor, &reference, processor.modes());
    display.initProgrammaticLabelAndBrowser();
    auto& browser = *display.modeBrowser;
    TestWindow window (1094, 425);
    browser.setBounds (0, 0, 1094, 425);
    browser.contentBox.setBounds (447, 201, 200, 220);
    window.addAndMakeVisible (browser);
    browser.positionGroupItems();

    // Without a header the group starts 8 below the top instead of 10 above it. Its three rows
    // take 90 pixels, starting at the group's top.
    EXPECT_EQ (browser.topOffset, 8);
    ASSERT_EQ (browser.groupItems.size(), 1);
    EXPECT_FALSE (browser.groupItems[0]->showHeader);
    EXPECT_EQ (browser.groupItems[0]->getY(), 8);
    EXPECT_EQ (browser.groupItems[0]->items[0]->getY(), 0);
    EXPECT_EQ (browser.groupItems[0]->getHeight(), 90);

    // Without an undo manager the choice still changes the parameter.
    window.click (window.centreOf (*browser.groupItems[0]->items[2]));
    // The third row is mode 2.
    EXPECT_EQ (processor.modeParameter().getIndex(), 2);
}

TEST_F (ModuleDisplayInEditor, SwitchingThePlugInOffDimsTheDisplayAndClosesTheBrowser)
{
    auto& d = display();
    // The browser is opened directly, so the test can check that disabling closes it.
    d.modeBrowser->setVisible (true);

    // When active, any label state passes, since the state is compared with itself. When off, the
    // state must be 3, the disabled entry in alphaByState. Icons use sprite row 0 when active and
    // row 1 when dimmed.
    const auto expectActive = [&] (bool on)
    {
        EXPECT_EQ (d.glow.isVisible(), on);
        EXPECT_EQ (d.prevModeButton.isEnabled(), on);
        EXPECT_EQ (d.nextModeButton.isEnabled(), on);
        EXPECT_EQ (d.modeLabel->isEnabled(), on);
        EXPECT_EQ (d.modeLabel->getState(), on ? d.modeLabel->getState() : 3);

        for (auto* icon : d.modeIcons)
            EXPECT_EQ (icon->frameRow, on ? 0 : 1);
    };

    expectActive (true);
    setEnabled (false);
    expectActive (false);
    EXPECT_FALSE (d.modeBrowser->isVisible());

    // A click on the disabled label opens nothing.
    window->click (window->centreOf (*d.modeLabel));
    EXPECT_FALSE (d.modeBrowser->isVisible());

    // From another thread the change arrives on the message thread.
    std::thread ([&] { setEnabled (true); }).join();
    runMessageLoopUntil ([&] { return d.glow.isVisible(); }, waitGiveUpMs);
    expectActive (true);
}

TEST_F (ModuleDisplayInEditor, IconsSlideAndFadeAndTheLabelCrossFades)
{
    auto& d = display();
    // The animation lasts 233 in the same units as the label's animationStart, and icons slide by
    // 12 pixels.
    EXPECT_EQ ((int) d.animationTime.getValue(), 233);
    EXPECT_EQ ((int) d.animationOffset.getValue(), 12);
    ASSERT_EQ (d.modeIconNames, juce::StringArray ({ "mode-icon-01", "mode-icon-02", "mode-icon-03", "mode-icon-04" }));
    // Each mode maps to an index into modeIconNames. Modes 0 and 3 both use mode-icon-01, so both
    // map to 0, and mode 4 maps to mode-icon-04 at 3.
    EXPECT_EQ (d.modeIconIndices, juce::Array<int> ({ 0, 1, 2, 0, 3 }));
    ASSERT_EQ (d.modeIcons.size(), 4);

    // Without animation only the current icon shows.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (d.modeIcons[i]->getAlpha(), i == 0 ? 1.0f : 0.0f);

    // Where the current icon rests. Incoming icons end here.
    const auto rest = d.modeIcons[0]->getBounds();
    auto& animator = juce::Desktop::getInstance().getAnimator();
    // Going from mode 0 to 2, icon 2 comes in and icon 0 goes out. Icon 1 takes no part.
    setMode (2);

    auto* incoming = d.modeIcons[2];
    auto* outgoing = d.modeIcons[0];
    EXPECT_TRUE (animator.isAnimating (incoming));
    EXPECT_TRUE (animator.isAnimating (outgoing));
    EXPECT_EQ (animator.getComponentDestination (incoming), rest);
    // The outgoing icon slides up by animationOffset, 12 pixels. The incoming one starts at or
    // below the rest position and moves up into it.
    EXPECT_EQ (animator.getComponentDestination (outgoing), rest.translated (0, -12));
    EXPECT_FALSE (animator.isAnimating (d.modeIcons[1]));
    EXPECT_GE (incoming->getY(), rest.getY());

    auto& label = *d.modeLabel;
    EXPECT_TRUE (label.animating);
    EXPECT_EQ (label.previousText.getNumGlyphs(), 6);  // "Mode 0"
    // At 116 of 233 the progress is within 0.01 of a half. At the full duration it is exactly 1.
    EXPECT_NEAR (label.getProgress (label.animationStart + 116), 0.5f, 0.01f);
    EXPECT_EQ (label.getProgress (label.animationStart + 233), 1.0f);

    // The test waits for both animations to finish, then checks the final bounds and alphas.
    runMessageLoopUntil ([&] { return ! animator.isAnimating (incoming) && ! animator.isAnimating (outgoing); }, waitGiveUpMs);
    EXPECT_EQ (incoming->getBounds(), rest);
    EXPECT_EQ (incoming->getAlpha(), 1.0f);
    EXPECT_EQ (outgoing->getAlpha(), 0.0f);
    EXPECT_EQ (outgoing->getBounds(), rest.translated (0, -12));

    // Modes 0 and 3 share an icon: it stays.
    setMode (0);
    runMessageLoopUntil ([&] { return ! animator.isAnimating (d.modeIcons[0]); }, waitGiveUpMs);
    setMode (3);
    EXPECT_FALSE (animator.isAnimating (d.modeIcons[0]));
    EXPECT_EQ (d.modeIcons[0]->getAlpha(), 1.0f);
}

TEST_F (ModuleDisplayInEditor, TheLabelSetsTheNameBesideItsIconInLightFifteen)
{
    auto& label = *display().modeLabel;
    EXPECT_EQ (label.textColour, juce::Colour (0xFFCACDDC));
    EXPECT_FLOAT_EQ (label.font.getHeight(), 15.0f);
    EXPECT_FLOAT_EQ (label.font.getExtraKerningFactor(), 0.05f);
    EXPECT_EQ (label.font.getTypefacePtr(), FontCache::getInstance()->getFont (1, 15.0f).getTypefacePtr());
    // One alpha per label state: 0 normal, 1 hovered, 2 browser open, 3 disabled.
    EXPECT_EQ (juce::Array<float> (ModeLabel::alphaByState, 4), juce::Array<float> ({ 0.4f, 0.75f, 1.0f, 0.2f }));

    // The icon sits 8 pixels left of the centred text, centred vertically.
    const auto textBox = label.text.getBoundingBox (0, -1, false);
    EXPECT_NEAR (label.iconRect.getRight(), textBox.getX() - 8.0f, 0.01f);
    // A 14-high icon centred in a 25-high label sits at y 5.5.
    EXPECT_FLOAT_EQ (label.iconRect.getY(), (25.0f - 14.0f) / 2.0f);
    // The text is centred in the space that starts at 24 and is 166 wide, so its centre is about
    // 107, within 1.5.
    EXPECT_NEAR (textBox.getCentreX(), (16.0f + 8.0f) + (190.0f - 24.0f) / 2.0f, 1.5f);
    // The baseline lands on a whole pixel.
    EXPECT_FLOAT_EQ (label.text.getGlyph (0).getBaselineY(), std::round (label.text.getGlyph (0).getBaselineY()));

    // The states: normal, hovered, browser open, disabled, and the text alpha each gives.
    const auto maxTextAlpha = [&]
    {
        const auto image = snapshot (label);
        int maximum = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = (int) textBox.getX(); x < image.getWidth(); ++x)
                maximum = juce::jmax (maximum, (int) image.getPixelAt (x, y).getAlpha());

        return maximum;
    };

    // With the mouse gone and the browser closed the state is 0.
    window->leave();
    EXPECT_EQ (label.getState(), 0);
    const int normal = maxTextAlpha();
    // 102 is 0.4 of 255, the normal alpha. Below, 191 is 0.75 of 255 and 51 is 0.2 of 255.
    EXPECT_LE (normal, 102);
    window->move (window->centreOf (label));
    EXPECT_EQ (label.getState(), 1);
    display().modeBrowser->setVisible (true);
    EXPECT_EQ (label.getState(), 2);
    EXPECT_GT (maxTextAlpha(), 191);
    display().modeBrowser->setVisible (false);
    setEnabled (false);
    EXPECT_EQ (label.getState(), 3);
    EXPECT_LE (maxTextAlpha(), 51);
    // Disabled text is faint but still drawn.
    EXPECT_GT (maxTextAlpha(), 0);

    // A long name is cut with an ellipsis inside the space beside the icon.
    label.setSize (60, 25);
    juce::String shown;

    for (int i = 0; i < label.text.getNumGlyphs(); ++i)
        shown += juce::String::charToString (label.text.getGlyph (i).getCharacter());

    EXPECT_NE (shown, "Mode 0");
    EXPECT_LE (label.text.getBoundingBox (0, -1, false).getRight(), 60.5f);
}

TEST (ModuleDisplay, NoModesNoIconsAndIndexMinusOneNeverCrash)
{
    VerbImages images;
    PresetFolders folders;

    // The three cases are no modes at all, unnamed icons with mode index -1, and a list where one
    // named icon is missing.
    const juce::Array<ModeManager::Mode> lists[] = {
        {},                                                                   // no mode at all
        makeModes ({ "", "" }, { "", "" }),                                   // numbered icons, index -1
        makeModes ({ "A", "B" }, { "mode-icon-01", "" }),                     // one named icon missing
    };

    for (const auto& modes : lists)
    {
        PopUpTestProcessor processor (modes);
        TargetedUndoManagerReference reference;
        // This time the reference holds a real manager, so the steps and the choice go through
        // undo.
        reference.setUndoManager (new TargetedUndoManager (&processor), true);
        TestWindow window (1094, 425);
        juce::Component editor;
        editor.setSize (1094, 425);
        window.addAndMakeVisible (editor);

        ModuleDisplay display (processor, &reference, processor.modes());
        display.initProgrammaticLabelAndBrowser();
        display.modeLabel->hamburgerIcon = "hamburger-icon";
        display.modeLabel->setBounds (452, 174, 190, 25);
        display.modeBrowser->setBounds (editor.getLocalBounds());
        editor.addAndMakeVisible (*display.modeLabel);
        editor.addChildComponent (*display.modeBrowser);

        // modeIcons may hold null entries, which are skipped.
        for (auto* icon : display.modeIcons)
            if (icon != nullptr)
                editor.addAndMakeVisible (icon);

        // The test runs every update, step and choice, then disables the processor, paints and
        // lets posted messages and animations run for 20. Passing means no crash and the index
        // checks below hold.
        display.updateActiveState();
        display.updateModeIcons (false);
        display.stepMode (+1);
        display.stepMode (-1);
        display.modeChosen (1);
        display.updateModeIcons (true);
        processor.globalEnableParam->setValueNotifyingHost (0.0f);
        snapshot (editor);
        runMessageLoopFor (20);

        // There is one icon index per mode, and each one addresses an existing slot.
        EXPECT_EQ (display.modeIconIndices.size(), modes.size());

        for (int i : display.modeIconIndices)
            EXPECT_LT (i, display.modeIcons.size());
    }

    // Numbered icons from non-negative indices: one component per index.
    auto numbered = makeModes ({ "", "", "" }, { "", "", "" });
    numbered.getReference (0).index = 0;
    numbered.getReference (1).index = 2;
    numbered.getReference (2).index = -1;
    PopUpTestProcessor processor (numbered);
    // A null undo reference must not stop the updates.
    ModuleDisplay display (processor, nullptr, processor.modes());
    EXPECT_EQ (display.modeIconIndices, juce::Array<int> ({ 0, 2, -1 }));
    ASSERT_EQ (display.modeIcons.size(), 3);
    EXPECT_NE (display.modeIcons[2], nullptr);
    EXPECT_EQ (display.modeIcons[1], nullptr);
    display.updateActiveState();
    display.updateModeIcons (true);
}
