// The base editor without a plug-in layout: the order of its set-up, the header's undo, preset
// and bypass behaviour, the credit screen and its UI sizes, and the resizable wrapper.

#include "UiTestSupport.h"

#include "framework/input/SettingsFile.h"
#include "framework/presets/PresetFiles.h"
#include "framework/presets/PresetManager.h"
#include "framework/undo/ChangeParameterAction.h"
#include "ui/ProductInfo.h"
#include "ui/ResizableEditor.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace lumidra::test;

namespace
{
/** Records the hooks in the order they run, with what the header had done by then. */
class RecordingEditor : public TarmelAudioProcessorEditor
{
public:
    explicit RecordingEditor (TarmelAudioProcessor& p) : TarmelAudioProcessorEditor (p) {}

    void initPopups() override             { calls.add ("initPopups"); TarmelAudioProcessorEditor::initPopups(); }
    void initModuleDisplay() override      { calls.add ("initModuleDisplay"); }
    void initUI_pregen() override
    {
        calls.add ("initUI_pregen" + juce::String (undoButton.onClick ? " (header wired)" : ""));
        bypassImage.setBounds (10, 10, 20, 20);
        addAndMakeVisible (bypassImage);
    }
    void initCreditScreen() override       { calls.add ("initCreditScreen"); TarmelAudioProcessorEditor::initCreditScreen(); }
    void initUI_postgen() override
    {
        calls.add ("initUI_postgen" + juce::String (creditScreen.getParentComponent() == this ? " (credit screen added)" : ""));
    }
    void updateTooltips() override         { calls.add ("updateTooltips"); TarmelAudioProcessorEditor::updateTooltips(); }
    void onGlobalEnableChanged (bool bypassed) override
    {
        calls.add (bypassed ? "onGlobalEnableChanged (off)" : "onGlobalEnableChanged (on)");
    }

    juce::StringArray calls;
};

void setGlobalEnable (TarmelAudioProcessor& processor, bool on)
{
    static_cast<juce::AudioProcessorParameter*> (processor.globalEnableParam)->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

/** A fresh settings file state for a test. */
struct Settings
{
    Settings()
    {
        settings().removeValue ("uiScale");
        settings().removeValue ("FirstRun");
    }

    ~Settings()
    {
        settings().removeValue ("uiScale");
        settings().removeValue ("FirstRun");
    }

    static SettingsFile& settings()     { return *SettingsFile::getInstance(); }
};

void removeUserPresets()
{
    lumidra::presets::getUserPresetsFolderPath().deleteRecursively();

    if (auto* watcher = PresetDirectoryWatcher::getInstanceWithoutCreating())
        watcher->update();

    runPostedMessages();
}

int frameRow (const SpriteButton& button, int index = 0)    { return button.frames[index].row; }

/** A click as the button's own posted click message delivers it. */
void click (juce::Button& button)
{
    button.triggerClick();
    runPostedMessages();
}
} // namespace

TEST (BaseEditor, SetUpRunsTheHooksInOrderAndThenListens)
{
    Settings settings;
    WidgetTestProcessor processor;
    RecordingEditor editor (processor);
    EXPECT_EQ (editor.getWidth(), 1094);
    EXPECT_EQ (editor.getHeight(), 425);
    EXPECT_EQ (editor.presetBrowser, nullptr);

    editor.initialise();

    // First run: the switch turns on (its state change updates the tooltips), then the update runs
    // in any case.
    const juce::StringArray expected { "initPopups", "initModuleDisplay", "initUI_pregen", "updateTooltips",
                                       "updateTooltips", "onGlobalEnableChanged (on)", "initCreditScreen",
                                       "initUI_postgen (credit screen added)" };
    EXPECT_EQ (editor.calls.joinIntoString (", "), expected.joinIntoString (", "));
    ASSERT_NE (editor.presetBrowser, nullptr);
    ASSERT_NE (editor.savePresetDialog, nullptr);
    ASSERT_NE (editor.deletePresetDialog, nullptr);
    EXPECT_EQ (editor.deletePresetDialog->contentBox.getBounds(), juce::Rectangle<int> (419, 67, 289, 147));
    EXPECT_FALSE (editor.creditScreen.isVisible());

    // Listening: a change on the message thread is shown at once, from another thread later.
    editor.calls.clear();
    setGlobalEnable (processor, false);
    EXPECT_EQ (editor.calls.joinIntoString (", "), "onGlobalEnableChanged (off)");
    setGlobalEnable (processor, false);
    EXPECT_EQ (editor.calls.size(), 1) << "the same state again changes nothing";

    std::thread ([&] { setGlobalEnable (processor, true); }).join();
    EXPECT_EQ (editor.calls.size(), 1);
    runMessageLoopUntil ([&] { return editor.calls.size() == 2; }, waitGiveUpMs);
    EXPECT_EQ (editor.calls[1], "onGlobalEnableChanged (on)");
}

TEST (BaseEditor, BypassOverlayFadesInAndAnOffOnToggleLeavesItTransparent)
{
    Settings settings;
    WidgetTestProcessor processor;
    setGlobalEnable (processor, false);

    {
        // Opened while off: the overlay the layout made visible is shown at once, opaque.
        RecordingEditor editor (processor);
        editor.initialise();
        EXPECT_TRUE (editor.bypassImage.isVisible());
        EXPECT_FLOAT_EQ (editor.bypassImage.getAlpha(), 1.0f);
        EXPECT_FALSE (juce::Desktop::getInstance().getAnimator().isAnimating (&editor.bypassImage));
        EXPECT_EQ (frameRow (editor.pluginLogoButton), 3);
        EXPECT_EQ (frameRow (editor.bypassButton), 0);
    }

    setGlobalEnable (processor, true);
    RecordingEditor editor (processor);
    editor.initialise();
    EXPECT_FLOAT_EQ (editor.bypassImage.getAlpha(), 0.0f);
    EXPECT_EQ (frameRow (editor.pluginLogoButton), 0);
    EXPECT_EQ (frameRow (editor.bypassButton), 3);

    // Off starts a 100 ms fade; on again within it must not let the fade finish opaque.
    setGlobalEnable (processor, false);
    EXPECT_TRUE (juce::Desktop::getInstance().getAnimator().isAnimating (&editor.bypassImage));
    runMessageLoopFor (30);
    setGlobalEnable (processor, true);
    runMessageLoopFor (200);
    EXPECT_FLOAT_EQ (editor.bypassImage.getAlpha(), 0.0f);

    setGlobalEnable (processor, false);
    runMessageLoopUntil ([&] { return editor.bypassImage.getAlpha() >= 1.0f; }, waitGiveUpMs);
    EXPECT_FLOAT_EQ (editor.bypassImage.getAlpha(), 1.0f);

    // The bypass button flips "globalEnable" outside the undo history.
    click (editor.bypassButton);
    runPostedMessages();
    EXPECT_GE (processor.globalEnableParam->get(), true);
    EXPECT_FALSE (editor.undoManagerReference.getUndoManager()->canUndo());
}

TEST (BaseEditor, UndoAndRedoButtonsFollowTheHistory)
{
    Settings settings;
    WidgetTestProcessor processor;
    RecordingEditor editor (processor);
    editor.initialise();
    auto& undo = *editor.undoManagerReference.getUndoManager();

    const auto state = [&]
    {
        return juce::String (editor.undoButton.isEnabled() ? "undo" : "-") + "/" + juce::String (frameRow (editor.undoButton))
             + " " + (editor.redoButton.isEnabled() ? "redo" : "-") + "/" + juce::String (frameRow (editor.redoButton));
    };

    EXPECT_EQ (state(), "-/3 -/3");

    undo.beginNewTransaction ("Slider change Time");
    undo.perform (new ChangeParameterAction (&processor, processor.time->getParameterIndex(), 0.0f, 0.7f));
    runMessageLoopUntil ([&] { return editor.undoButton.isEnabled(); }, waitGiveUpMs);
    EXPECT_EQ (state(), "undo/0 -/3");

    click (editor.undoButton);
    runMessageLoopUntil ([&] { return editor.redoButton.isEnabled(); }, waitGiveUpMs);
    EXPECT_EQ (state(), "-/3 redo/0");
    EXPECT_FLOAT_EQ (processor.time->getValue(), 0.0f);

    click (editor.redoButton);
    runMessageLoopUntil ([&] { return editor.undoButton.isEnabled(); }, waitGiveUpMs);
    EXPECT_EQ (state(), "undo/0 -/3");
    EXPECT_FLOAT_EQ (processor.time->getValue(), 0.7f);
}

TEST (BaseEditor, PreviousAndNextWrapSkipQuickLoadEntriesAndAreUndoSteps)
{
    Settings settings;
    removeUserPresets();
    WidgetTestProcessor processor;
    auto& presets = *processor.presetManager;

    {
        // With only "Default" both buttons do nothing.
        RecordingEditor editor (processor);
        editor.initialise();
        click (editor.presetNextButton);
        click (editor.presetPrevButton);
        EXPECT_FALSE (editor.undoManagerReference.getUndoManager()->canUndo());
    }

    presets.savePreset ("Alpha");
    presets.savePreset ("Beta");
    const auto quickLoad = lumidra::presets::getQuickLoadFolder (true);
    ASSERT_TRUE (quickLoad.createDirectory());
    ASSERT_TRUE (juce::File (presets.getCurrentPreset().file).copyFileTo (quickLoad.getChildFile ("Quick.Tarmelpr")));
    PresetDirectoryWatcher::getInstanceWithoutCreating()->update();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return presets.getPresets().size() == 4; }, waitGiveUpMs));

    const auto names = [&]
    {
        juce::StringArray list;
        for (const auto& p : presets.getPresets())
            list.add (p.name + (p.isQuickLoad ? " (quick)" : ""));
        return list.joinIntoString (", ");
    };
    ASSERT_EQ (names(), "Default, Alpha, Beta, Quick (quick)");

    RecordingEditor editor (processor);
    editor.initialise();
    auto& undo = *editor.undoManagerReference.getUndoManager();
    presets.setCurrentPreset (presets.findPreset ({}, "Beta").id);

    const struct { SpriteButton* button; const char* expected; } steps[] = {
        { &editor.presetNextButton, "Default" },   // wraps past the quick-load entry
        { &editor.presetPrevButton, "Beta" },      // and back
        { &editor.presetPrevButton, "Alpha" },
        { &editor.presetPrevButton, "Default" },
        { &editor.presetNextButton, "Alpha" },
    };

    for (const auto& step : steps)
    {
        click (*step.button);
        EXPECT_EQ (presets.getCurrentPreset().name, step.expected);
        EXPECT_EQ (undo.getUndoDescription(), juce::String ("Load prev preset: ") + step.expected);
    }

    undo.undo();
    EXPECT_EQ (presets.getCurrentPreset().name, "Default");

    removeUserPresets();
}

TEST (BaseEditor, FirstRunTurnsTooltipsOnOnceForEveryEditorAfter)
{
    Settings settings;
    WidgetTestProcessor processor;

    for (const bool expectedOn : { true, false, false })
    {
        RecordingEditor editor (processor);
        auto* tooltip = editor.addTooltip ("tip", 0, 0, &editor.undoButton);
        editor.initialise();
        EXPECT_EQ (editor.tooltipToggleButton.getToggleState(), expectedOn);
        EXPECT_EQ (tooltip->isEnabled(), expectedOn);
        EXPECT_EQ (frameRow (editor.tooltipToggleButton), expectedOn ? 0 : 3);
        EXPECT_FALSE (Settings::settings().getBoolValue ("FirstRun", true));

        click (editor.tooltipToggleButton);
        EXPECT_EQ (tooltip->isEnabled(), ! expectedOn);
    }
}

TEST (BaseEditor, CreditScreenShowsTheVersionOpensPagesAndMarksTheUiSize)
{
    Settings settings;
    WidgetTestProcessor processor;
    juce::StringArray opened;
    lumidra::product::setOpener ({ [&] (const juce::File& f) { opened.add ("file " + f.getFullPathName()); return false; },
                                   [&] (const juce::URL& u) { opened.add ("url " + u.toString (false)); return false; } });

    RecordingEditor editor (processor);
    // On screen, as in a host: the message box takes the keyboard focus.
    editor.addToDesktop (0);
    editor.setVisible (true);

    for (int i = 0; i < 5; ++i)
    {
        editor.uiScaleButtons[i].setBounds (100 * i + 20, 30, 40, 30);
        editor.creditScreen.addAndMakeVisible (editor.uiScaleButtons[i]);
    }
    editor.initialise();

    EXPECT_EQ (editor.creditVersionLabel.getText(), "Version 1.5.1");
    EXPECT_EQ (editor.creditScreen.getBounds(), juce::Rectangle<int> (0, 0, 1094, 425));
    bool self = false, children = false;
    editor.creditScreen.getInterceptsMouseClicks (self, children);
    EXPECT_TRUE (self && children);

    const auto marks = [&]
    {
        juce::String s;
        for (auto& b : editor.uiScaleButtons)
            s << b.getName() << "=" << b.frames[0].row << b.frames[4].row << b.frames[8].row << b.frames[12].row << " ";
        return s.trim();
    };

    EXPECT_EQ (marks(), "uiscale_50=0000 uiscale_80=0000 uiscale_100=1111 uiscale_120=0000 uiscale_150=0000");
    EXPECT_EQ (editor.uiScaleButtons[0].getBounds(), juce::Rectangle<int> (0, 15, 80, 60)) << "click area grows";
    EXPECT_EQ (editor.uiScaleButtons[0].spriteInset, juce::BorderSize<int> (15, 20, 15, 20));

    click (editor.pluginLogoButton);
    EXPECT_TRUE (editor.creditScreen.isVisible());

    click (editor.uiScaleButtons[4]);
    EXPECT_EQ (Settings::settings().getIntValue ("uiScale"), 150);
    runMessageLoopUntil ([&] { return editor.uiScaleButtons[4].frames[0].row == 1; }, waitGiveUpMs);
    EXPECT_EQ (marks(), "uiscale_50=0000 uiscale_80=0000 uiscale_100=0000 uiscale_120=0000 uiscale_150=1111");
    EXPECT_TRUE (editor.creditScreen.isVisible()) << "the credit screen stays open";

    Settings::settings().setValue ("uiScale", juce::var (0));
    runMessageLoopUntil ([&] { return editor.uiScaleButtons[4].frames[0].row == 0; }, waitGiveUpMs);
    EXPECT_EQ (marks(), "uiscale_50=0000 uiscale_80=0000 uiscale_100=0000 uiscale_120=0000 uiscale_150=0000");

    // Pages go to the browser; the guide is not installed here, so its link is not offered.
    click (editor.creditSupportButton);
    click (editor.creditUpdateButton);
    EXPECT_EQ (opened.joinIntoString ("|"), juce::String ("url ") + lumidra::product::supportPage + "|url "
                                                + lumidra::product::versionHistoryPage);

    const auto guide = lumidra::product::getUserGuideFile();
    EXPECT_EQ (guide.getFullPathName(), "/opt/Ketrel Audio/Lumidra/Lumidra User Guide.pdf");
    ASSERT_FALSE (guide.exists());
    EXPECT_FALSE (lumidra::product::hasUserGuide());
    EXPECT_FALSE (editor.creditPdfButton.isVisible());
    EXPECT_FALSE (editor.errorAlert.isShowing());
    EXPECT_EQ (opened.size(), 2);

    click (editor.creditCloseButton);
    EXPECT_FALSE (editor.creditScreen.isVisible());

    lumidra::product::setOpener ({});
    editor.errorAlert.close();
    editor.removeFromDesktop();
}

TEST (ResizableEditor, FixedSizesFollowTheSettingAndFreeResizingShowsTheCorner)
{
    Settings settings;
    WidgetTestProcessor processor;
    ResizableEditor<BareEditor> wrapper (processor);

    EXPECT_EQ (wrapper.getWidth(), 1094);
    EXPECT_EQ (wrapper.getHeight(), 425);
    EXPECT_FALSE (wrapper.hasResizerCorner());
    EXPECT_FALSE (wrapper.isResizable());

    const struct { int stored; int width, height; bool corner; } cases[] = {
        { 50, 547, 212, false },
        { 80, 875, 340, false },
        { 100, 1094, 425, false },
        { 120, 1313, 510, false },
        { 150, 1641, 638, false },
        { 90, 985, 382, false },     // a size no button offers still works (382.5 rounds to even)
        { 400, 1641, 638, false },   // clamped to 150
        { 10, 547, 212, false },     // clamped to 50
        { 0, 547, 212, true },       // free resizing: the size stays
        { -3, 547, 212, true },
        { 100, 1094, 425, false },   // and back
    };

    for (const auto& c : cases)
    {
        Settings::settings().setValue ("uiScale", c.stored);
        runMessageLoopUntil ([&] { return wrapper.getWidth() == c.width && wrapper.hasResizerCorner() == c.corner; }, waitGiveUpMs);
        EXPECT_EQ (wrapper.getWidth(), c.width) << c.stored;
        EXPECT_EQ (wrapper.getHeight(), c.height) << c.stored;
        EXPECT_EQ (wrapper.hasResizerCorner(), c.corner) << c.stored;
        EXPECT_EQ (wrapper.isResizable(), c.corner) << c.stored;

        if (c.corner)
        {
            EXPECT_EQ (wrapper.resizableCorner->getBounds(), juce::Rectangle<int> (c.width - 18, c.height - 18, 18, 18));
        }

        // The editor keeps its design size and is drawn scaled.
        EXPECT_EQ (wrapper.editor->getBounds(), juce::Rectangle<int> (0, 0, 1094, 425));
        EXPECT_NEAR (wrapper.editor->getTransform().mat00, (float) c.width / 1094.0f, 0.002f) << c.stored;
    }

    // Free resizing: the smaller ratio scales, and the wrapper never shrinks to nothing.
    Settings::settings().setValue ("uiScale", juce::var (0));
    runMessageLoopUntil ([&] { return wrapper.hasResizerCorner(); }, waitGiveUpMs);
    wrapper.setSize (2188, 500);
    EXPECT_FLOAT_EQ (wrapper.editor->getTransform().mat00, 500.0f / 425.0f);
    EXPECT_FLOAT_EQ (wrapper.editor->getTransform().mat11, 500.0f / 425.0f);
    EXPECT_GT (wrapper.getConstrainer()->getMinimumWidth(), 0);
    EXPECT_GT (wrapper.getConstrainer()->getMinimumHeight(), 0);
    EXPECT_NEAR (wrapper.getConstrainer()->getFixedAspectRatio(), 1094.0 / 425.0, 1e-9);
}

TEST (ResizableEditor, OffersAndAppliesOnlyTheUiSizesThatFitTheScreen)
{
    // Screen areas and the sizes that fit: 50 % is 547 x 212, 80 % 875 x 340, 100 % 1094 x 425,
    // 120 % 1313 x 510, 150 % 1641 x 638. The smallest stays offered on any screen.
    const struct { int width, height; const char* offered; int storedXl, stored100; } cases[] = {
        { 1920, 1080, "50 80 100 120 150", 150, 100 },
        { 1600, 900, "50 80 100 120", 120, 100 },
        { 1641, 638, "50 80 100 120 150", 150, 100 },
        { 1640, 1200, "50 80 100 120", 120, 100 },
        { 1920, 637, "50 80 100 120", 120, 100 },
        { 1280, 1024, "50 80 100", 100, 100 },
        { 1024, 768, "50 80", 80, 80 },
        { 500, 300, "50", 50, 50 },
    };

    Settings settings;
    WidgetTestProcessor processor;
    ResizableEditor<BareEditor> wrapper (processor);
    auto& editor = *wrapper.editor;
    editor.initialise();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        const juce::Rectangle<int> screen (0, 0, c.width, c.height);
        editor.screenArea = [screen] { return screen; };

        for (const auto& [stored, expected] : { std::pair { 150, c.storedXl }, std::pair { 100, c.stored100 } })
        {
            Settings::settings().setValue ("uiScale", stored);
            editor.updateUiScaleButtons();
            wrapper.applyUiScale();

            juce::StringArray offered;
            for (int i = 0; i < 5; ++i)
                if (editor.uiScaleButtons[i].isVisible())
                    offered.add (juce::String (TarmelAudioProcessorEditor::uiScaleValues[i]));

            EXPECT_EQ (offered.joinIntoString (" "), c.offered);
            EXPECT_EQ (TarmelAudioProcessorEditor::uiScaleForScreen (stored, screen), expected) << stored;
            EXPECT_EQ (wrapper.getWidth(), juce::roundToInt (1094.0f * (float) expected / 100.0f)) << stored;

            // The size in effect is the one marked.
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ (editor.uiScaleButtons[i].frames[0].row, TarmelAudioProcessorEditor::uiScaleValues[i] == expected ? 1 : 0)
                    << stored << " " << i;
        }
    }

    // Free resizing is not a size to fit; no screen known fits anything.
    EXPECT_EQ (TarmelAudioProcessorEditor::uiScaleForScreen (0, { 0, 0, 500, 300 }), 0);
    EXPECT_EQ (TarmelAudioProcessorEditor::uiScaleForScreen (150, {}), 150);
}

TEST (ResizableEditor, ASizeOfAnotherAspectGivesTheLargestSizeOfItsOwnInsideTheRequestAndTheScreen)
{
    // A 1600 x 1000 work area; the design's aspect is 1094 : 425 (2.574).
    const juce::Rectangle<int> screen (0, 0, 1600, 1000);
    const struct { int width, height; int expectedWidth, expectedHeight; } cases[] = {
        { 1400, 900, 1400, 544 },    // taller than the design: the width leads (JUCE's rule gave 2317 x 900)
        { 3000, 600, 1544, 600 },    // wider: the height leads
        { 2400, 1200, 1600, 622 },   // larger than the screen: the screen's width leads
        { 1700, 500, 1287, 500 },    // wider than the screen, the height leads
        { 2188, 850, 1600, 622 },    // the design's aspect, but larger than the screen
        { 1094, 425, 1094, 425 },    // exactly the design
        { 800, 800, 800, 311 },      // smaller
        { 100, 100, 274, 106 },      // below the smallest size: the smallest
    };

    for (const int stored : { 100, 0 })
    {
        Settings settings;
        Settings::settings().setValue ("uiScale", stored);
        WidgetTestProcessor processor;
        ResizableEditor<BareEditor> wrapper (processor);
        wrapper.editor->screenArea = [screen] { return screen; };
        juce::Component parent;
        parent.setSize (4000, 4000);
        parent.addAndMakeVisible (wrapper);
        EXPECT_EQ (wrapper.roomOnScreen(), screen);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (stored) + ": " + juce::String (c.width) + " x " + juce::String (c.height));
            wrapper.setBounds (0, 0, 1094, 425);
            // What a host's or the Standalone's window does with a size imposed on it.
            wrapper.setBoundsConstrained ({ 0, 0, c.width, c.height });
            EXPECT_EQ (wrapper.getWidth(), c.expectedWidth);
            EXPECT_EQ (wrapper.getHeight(), c.expectedHeight);
            EXPECT_EQ (wrapper.getPosition(), juce::Point<int>());
            EXPECT_NEAR ((double) wrapper.getWidth(), wrapper.getHeight() * 1094.0 / 425.0, 1094.0 / 425.0);
            EXPECT_NEAR (wrapper.editor->getTransform().mat00, (float) c.expectedWidth / 1094.0f, 0.002f);
        }
    }
}

TEST (ResizableEditor, DraggingTheCornerOrAnEdgeFollowsThePointerUpToTheScreen)
{
    Settings settings;
    Settings::settings().setValue ("uiScale", 0);
    WidgetTestProcessor processor;
    ResizableEditor<BareEditor> wrapper (processor);
    wrapper.editor->screenArea = [] { return juce::Rectangle<int> (0, 0, 1600, 1000); };
    juce::Component parent;
    parent.setSize (4000, 4000);
    parent.addAndMakeVisible (wrapper);
    auto& constrainer = wrapper.constrainer;

    // The corner dragged sideways only: the corner follows the pointer (the height follows), as
    // JUCE's rule has it; dragged past the screen, it stops at the screen's width.
    const struct { int width, height; juce::Rectangle<int> expected; } drags[] = {
        { 1300, 425, { 0, 0, 1300, 505 } },
        { 2000, 425, { 0, 0, 1600, 622 } },
        { 1094, 600, { 0, 0, 1544, 600 } },
    };

    for (const auto& d : drags)
    {
        wrapper.setBounds (0, 0, 1094, 425);
        constrainer.resizeStart();
        constrainer.setBoundsForComponent (&wrapper, { 0, 0, d.width, d.height }, false, false, true, true);
        constrainer.resizeEnd();
        EXPECT_EQ (wrapper.getBounds(), d.expected) << d.width << " x " << d.height;
    }

    // Away from the screen's top-left corner (the window at 252, 259 on 1600 x 1000), the corner
    // dragged past the screen stops at the screen's edge from there: it stays where it can be
    // taken again. A size imposed whole is not held to the place (the window moves instead).
    parent.setTopLeftPosition (252, 259);
    EXPECT_EQ (wrapper.roomWhereItIs(), juce::Rectangle<int> (0, 0, 1348, 741));

    for (const auto& d : { std::pair { juce::Point<int> (2000, 425), juce::Rectangle<int> (0, 0, 1348, 524) },
                           std::pair { juce::Point<int> (1094, 900), juce::Rectangle<int> (0, 0, 1348, 524) },
                           std::pair { juce::Point<int> (1300, 425), juce::Rectangle<int> (0, 0, 1300, 505) } })
    {
        wrapper.setBounds (0, 0, 1094, 425);
        constrainer.resizeStart();
        constrainer.setBoundsForComponent (&wrapper, { 0, 0, d.first.x, d.first.y }, false, false, true, true);
        constrainer.resizeEnd();
        EXPECT_EQ (wrapper.getBounds(), d.second) << d.first.x << " x " << d.first.y;
    }

    wrapper.setBounds (0, 0, 1094, 425);
    wrapper.setBoundsConstrained ({ 0, 0, 2000, 1000 });
    EXPECT_EQ (wrapper.getBounds(), juce::Rectangle<int> (0, 0, 1600, 622));

    // Off the screen's work area altogether, no room there: the screen's room holds.
    parent.setTopLeftPosition (1700, 259);
    EXPECT_TRUE (wrapper.roomWhereItIs().isEmpty());
    parent.setTopLeftPosition (0, 0);

    // One edge of a window dragged (the Standalone window's border asks the constrainer so): the
    // edge leads, up to the screen. The same change imposed by the window system (no drag: JUCE's
    // editor reports the edge that moved) is a size to fit inside.
    for (const auto& [width, expected] : { std::pair { 1300, juce::Rectangle<int> (0, 0, 1300, 505) },
                                           std::pair { 2000, juce::Rectangle<int> (0, 0, 1600, 622) } })
    {
        juce::Rectangle<int> bounds (0, 0, width, 425);
        constrainer.resizeStart();
        constrainer.checkBounds (bounds, { 0, 0, 1094, 425 }, { 0, 0, 1600, 1000 }, false, false, false, true);
        constrainer.resizeEnd();
        EXPECT_EQ (bounds.getWidth(), expected.getWidth()) << width;
        EXPECT_EQ (bounds.getHeight(), expected.getHeight()) << width;
    }

    // Away from the screen's top-left corner (252, 259 again), one edge of the window's border
    // dragged far (the window's constrainer asks this one while the pointer is dragged, without
    // resizeStart) grows the window to the right or down (unless that edge is the left or the
    // top) no further than the room from where it is: 1348 x 741. A left edge grows it to the
    // left, up to the screen (the window then moves onto it).
    parent.setTopLeftPosition (252, 259);
    constrainer.pointerDragged = [] { return true; };
    const struct { const char* edge; juce::Rectangle<int> asked; bool top, left, bottom, right; juce::Point<int> expected; } edges[] = {
        { "bottom", { 0, 0, 1094, 900 }, false, false, true, false, { 1348, 524 } },
        { "right", { 0, 0, 2000, 425 }, false, false, false, true, { 1348, 524 } },
        { "top", { 0, -475, 1094, 900 }, true, false, false, false, { 1348, 524 } },
        { "left", { -906, 0, 2000, 425 }, false, true, false, false, { 1600, 622 } },
    };

    for (const auto& e : edges)
    {
        auto bounds = e.asked;
        constrainer.checkBounds (bounds, { 0, 0, 1094, 425 }, { 0, 0, 1600, 1000 }, e.top, e.left, e.bottom, e.right);
        EXPECT_EQ (bounds.getWidth(), e.expected.x) << e.edge;
        EXPECT_EQ (bounds.getHeight(), e.expected.y) << e.edge;
    }

    constrainer.pointerDragged = nullptr;
    parent.setTopLeftPosition (0, 0);
    wrapper.setBounds (0, 0, 1398, 543);
    wrapper.setBoundsConstrained ({ 0, 0, 1398, 842 });
    EXPECT_EQ (wrapper.getBounds(), juce::Rectangle<int> (0, 0, 1398, 543)) << "taller only, imposed: it stays inside";
}

TEST (ResizableEditor, TheWindowAroundItStaysOnTheScreenToo)
{
    Settings settings;
    WidgetTestProcessor processor;
    ResizableEditor<BareEditor> wrapper (processor);
    const juce::Rectangle<int> screen (0, 0, 1600, 1000);
    wrapper.editor->screenArea = [screen] { return screen; };

    // A window with a title bar and a border, with a notice above the editor as the
    // Standalone's: the room is the screen less all of these.
    juce::DocumentWindow window ("Window", juce::Colours::black, juce::DocumentWindow::closeButton, false);
    juce::Component content;
    content.setSize (1094, 455);
    wrapper.setTopLeftPosition (0, 30);
    content.addAndMakeVisible (wrapper);
    window.setContentNonOwned (&content, true);
    const auto border = window.getContentComponentBorder();
    ASSERT_GT (border.getTop(), 0);

    const auto room = wrapper.roomOnScreen();
    EXPECT_EQ (room.getWidth(), 1600 - border.getLeftAndRight());
    EXPECT_EQ (room.getHeight(), 1000 - border.getTopAndBottom() - 30);

    // Asked for more than the screen, the editor and what is around it still fit on it.
    wrapper.setBoundsConstrained ({ 0, 30, 3000, 1500 });
    content.setSize (wrapper.getWidth(), wrapper.getBottom());
    EXPECT_LE (window.getWidth(), 1600);
    EXPECT_LE (window.getHeight(), 1000);
    EXPECT_EQ (window.getWidth(), 1600) << "the width leads and fills the screen";
    window.clearContentComponent();
}

TEST (ResizableEditor, ReportsTheParameterOfTheComponentUnderTheMouse)
{
    Settings settings;
    WidgetTestProcessor processor;
    ResizableEditor<BareEditor> wrapper (processor);
    SpriteParamToggleButton toggle;
    juce::Label label;
    toggle.attach (processor.toggle, &wrapper.editor->undoManagerReference);

    EXPECT_EQ (wrapper.getControlParameterIndex (toggle), processor.toggle->getParameterIndex());
    EXPECT_EQ (wrapper.getControlParameterIndex (label), -1);
    toggle.attach (nullptr, nullptr);
    EXPECT_EQ (wrapper.getControlParameterIndex (toggle), -1);
}

TEST (BaseEditor, DeletingAUserPresetFromTheBrowserAsksFirstAndPrintsOneLine)
{
    Settings settings;
    removeUserPresets();
    WidgetTestProcessor processor;
    auto& presets = *processor.presetManager;
    presets.savePreset ("Gone");
    const auto gone = presets.findPreset ({}, "Gone");
    ASSERT_TRUE (gone.isValid());
    presets.setCurrentPreset (presets.findPreset ({}, "Default").id);

    RecordingEditor editor (processor);
    editor.initialise();
    auto& dialog = *editor.deletePresetDialog;

    // Cancel deletes nothing; a second request rebuilds the two buttons.
    editor.presetBrowser->onDeletePreset (gone.id);
    ASSERT_TRUE (dialog.isVisible());
    ASSERT_EQ (dialog.buttons.size(), 2);
    click (*dialog.buttons[0]);
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_TRUE (juce::File (gone.file).existsAsFile());

    editor.presetBrowser->onDeletePreset (gone.id);
    ASSERT_EQ (dialog.buttons.size(), 2);
    EXPECT_EQ (dialog.messageEditor.getText(), "Are you sure you want to delete \"Gone\"? This cannot be undone.");

    testing::internal::CaptureStderr();
    click (*dialog.buttons[1]);
    const auto printed = testing::internal::GetCapturedStderr();

    EXPECT_EQ (printed, "Deleting " + gone.file.toStdString() + "\n");
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_FALSE (juce::File (gone.file).exists());
    EXPECT_FALSE (editor.errorAlert.isShowing());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return presets.findPreset (gone.id).id == 0
                                                && editor.presetBrowser->findItem (gone.id) == nullptr; }, waitGiveUpMs));

    removeUserPresets();
}
